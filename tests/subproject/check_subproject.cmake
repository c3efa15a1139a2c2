# Run with cmake -P by the subproject test; see CMakeLists.txt for the inputs.
# Configures and builds a project that adds this source tree with
# add_subdirectory, with this build's seed, and runs its program with key
# blobs made by this build: the ciphertext must be openssl's. With
# WARNING_FLAG, a warning flag of the parent that our code trips, that build
# warns and succeeds, and the same build with QUVELORA_WARNINGS_AS_ERRORS
# forced on fails: a parent's compiler or flags never stop its build on our
# warnings.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/consumer_check.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(build "${WORK_DIR}/build")
set(configure "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${WARNING_FLAG}"
    "-DQUVELORA_SOURCE_DIR=${SOURCE_DIR}" "-DCONSUMER_SOURCE=${CONSUMER_SOURCE}"
    "-DQUVELORA_TABLE_SEED_FILE=${SEED_FILE}" "-DQUVELORA_HOST_TABLEGEN=${TABLEGEN}")
run(COMMAND ${configure} -B "${build}")
# The library and the tools' support code, which the flag trips.
run(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target consumer quvelora_toolsupport
            --parallel 2 OUTPUT out ERROR err)
if(WARNING_FLAG)
  if(NOT "${out}${err}" MATCHES "warning: [^\n]*\\[${WARNING_FLAG}\\]")
    message(FATAL_ERROR "${WARNING_FLAG} no longer trips our code, so this check shows "
                        "nothing; give it a flag that does:\n${out}\n${err}")
  endif()
  set(werror "${WORK_DIR}/build-werror")
  run(COMMAND ${configure} -B "${werror}" -DQUVELORA_WARNINGS_AS_ERRORS=ON)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${werror}" --target quvelora_toolsupport
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "^-W" "-Werror=" as_error "${WARNING_FLAG}")
  if(rc EQUAL 0 OR NOT "${out}${err}" MATCHES "error: [^\n]*\\[${as_error}\\]")
    message(FATAL_ERROR "with QUVELORA_WARNINGS_AS_ERRORS=ON, ${WARNING_FLAG} did not fail "
                        "the build (${rc}):\n${out}\n${err}")
  endif()
endif()

set(iv 000102030405060708090a0b0c0d0e0f)
set(message "a message for the library built as a subproject")
key_blobs_and_openssl(KEYBLOB "${KEYBLOB}" KEY 2b7e151628aed2a6abf7158809cf4f3c
                      IV ${iv} MESSAGE "${message}" OUTPUT expected_hex)
run(COMMAND "${build}/consumer" "${WORK_DIR}/encrypt.blob" "${WORK_DIR}/decrypt.blob" ${iv}
            "${message}" OUTPUT hex)
if(NOT hex STREQUAL expected_hex)
  message(FATAL_ERROR "subproject consumer: ${hex}, openssl enc: ${expected_hex}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "subproject build OK: ${hex}")
