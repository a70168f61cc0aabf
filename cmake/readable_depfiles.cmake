# ninja (1.11 and earlier) cannot read a dependency file path that holds
# "'", "&" or "`": with such a character in the clone's or the build folder's
# path every object would be rebuilt on every build. Each compile then goes
# through cmake/readable_depfile.py, which writes those paths relative to the
# build folder. Other paths compile as they are, without the extra step.
if(CMAKE_GENERATOR MATCHES "Ninja")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(readable_depfile ${CMAKE_CURRENT_LIST_DIR}/readable_depfile.py)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${readable_depfile} --needed ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
    OUTPUT_VARIABLE needed OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(needed STREQUAL "yes")
    # The interpreter itself, not a version manager's shim in front of it,
    # and without the site packages: it runs once per compile.
    execute_process(
      COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
      OUTPUT_VARIABLE interpreter OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    foreach(lang C CXX)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${interpreter} -I -S ${readable_depfile} ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endforeach()
  endif()
endif()
