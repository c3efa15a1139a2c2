# Configures SOURCE_DIR for Windows with TOOLCHAIN_FILE in scratch trees under
# WORK_DIR, once without a table generator for the build machine and once
# with one that does not exist: both must stop at configure time, before any
# build, with a message that says what to pass.
cmake_minimum_required(VERSION 3.25)
set(cases "without" "-DQUVELORA_HOST_TABLEGEN=${WORK_DIR}/no-such-tablegen")
set(n 0)
foreach(args IN LISTS cases)
  math(EXPR n "${n} + 1")
  set(tree "${WORK_DIR}/tree-${n}")
  file(REMOVE_RECURSE "${tree}")
  if(args STREQUAL "without")
    set(args "")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${tree}"
            "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" -DQUVELORA_BUILD_TESTS=OFF ${args}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${err}")
  if(rc EQUAL 0)
    message(SEND_ERROR "configure '${args}' succeeded")
  elseif(NOT said MATCHES "-DQUVELORA_HOST_TABLEGEN=")
    message(SEND_ERROR "configure '${args}' failed without saying what to pass:\n${err}")
  elseif(EXISTS "${tree}/Makefile" OR EXISTS "${tree}/build.ninja")
    message(SEND_ERROR "configure '${args}' wrote a build system")
  else()
    message(STATUS "configure '${args}' stops: ${said}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
