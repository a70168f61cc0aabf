# Stand-in programs for the end-to-end tests, each built under the real
# program's name into a folder of its own: powershell.exe (records what it
# was handed; can fail, talk a lot, or never end and leave a copy of itself
# behind), reg.exe (records that it ran; can never end) and node.exe (a print
# bridge that outlives its port).
set(MOLVERA_STAND_IN_DIR ${CMAKE_CURRENT_BINARY_DIR}/stand_ins)
foreach(name powershell reg)
  add_executable(fake_${name} ${CMAKE_CURRENT_SOURCE_DIR}/fake_${name}.cpp)
  target_include_directories(fake_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(fake_${name} PRIVATE -municode)
  target_link_libraries(fake_${name} PRIVATE shell32)
  set_target_properties(fake_${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY
                                                ${MOLVERA_STAND_IN_DIR}/${name})
  add_dependencies(molvera_e2e_tests fake_${name})
endforeach()
target_compile_definitions(molvera_e2e_tests PRIVATE
  MOLVERA_FAKE_POWERSHELL_EXE="$<TARGET_FILE:fake_powershell>"
  MOLVERA_FAKE_REG_EXE="$<TARGET_FILE:fake_reg>")
# The tests compare with the shortcut script and uninstall values the installer holds.
target_link_libraries(molvera_e2e_tests PRIVATE molvera_installer_core)

# A stand-in print bridge that lives on after its port closed (node.exe).
add_executable(fake_node ${CMAKE_CURRENT_SOURCE_DIR}/fake_node.cpp ${PROJECT_SOURCE_DIR}/tests/support/fake_bridge_server.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/test_socket_windows.cpp)
target_include_directories(fake_node PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fake_node PRIVATE molvera_common ws2_32)
set_target_properties(fake_node PROPERTIES OUTPUT_NAME node RUNTIME_OUTPUT_DIRECTORY ${MOLVERA_STAND_IN_DIR}/node)
add_dependencies(molvera_e2e_tests fake_node)
target_compile_definitions(molvera_e2e_tests PRIVATE MOLVERA_FAKE_NODE_EXE="$<TARGET_FILE:fake_node>")
