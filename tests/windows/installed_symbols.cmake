# Installs BUILD_DIR into WORK_DIR/prefix and checks that the installed DLL
# names nothing of its insides: OBJDUMP -t shows no COFF symbol, and no
# mangled name of the library is anywhere in the file.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}): ${err}")
endif()
set(dll "${WORK_DIR}/prefix/${BINDIR}/quvelora_dynamic.dll")
execute_process(COMMAND "${OBJDUMP}" -t "${dll}" RESULT_VARIABLE rc OUTPUT_VARIABLE symbols
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t failed (${rc}): ${err}")
endif()
if(NOT symbols MATCHES "SYMBOL TABLE:[ \n]*no symbols")
  message(FATAL_ERROR "the installed DLL has COFF symbols:\n${symbols}")
endif()
file(STRINGS "${dll}" mangled REGEX "_ZN8quvelora|quvelora::")
if(mangled)
  message(FATAL_ERROR "the installed DLL names ${mangled}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
