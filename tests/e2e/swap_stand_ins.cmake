# Stand-ins that meet the copy from outside while it stages and swaps: a
# scanner that queues its scans, a scanner that quarantines one fresh file,
# a program that opens a later file in the middle of the swap, and the
# running product reading one of its files.
foreach(name queueing_scanner quarantine late_opener product_reader)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${name} PRIVATE -municode)
  add_dependencies(molvera_e2e_tests ${name})
  string(TOUPPER ${name} upper)
  target_compile_definitions(molvera_e2e_tests PRIVATE MOLVERA_${upper}_EXE="$<TARGET_FILE:${name}>")
endforeach()
