# Run with cmake -P by the subproject test; see CMakeLists.txt for the inputs.
# Configures and builds a project that adds this source tree with
# add_subdirectory, with this build's seed, and runs its program with key
# blobs made by this build: the ciphertext must be openssl's.
cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(ARG "" "OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${ARG_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARG_COMMAND}")
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  if(ARG_OUTPUT)
    set(${ARG_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(build "${WORK_DIR}/build")
run(COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${build}" -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
            "-DQUVELORA_SOURCE_DIR=${SOURCE_DIR}" "-DCONSUMER_SOURCE=${CONSUMER_SOURCE}"
            "-DQUVELORA_TABLE_SEED_FILE=${SEED_FILE}" "-DQUVELORA_HOST_TABLEGEN=${TABLEGEN}")
run(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target consumer --parallel 2)

set(key 2b7e151628aed2a6abf7158809cf4f3c)
set(iv 000102030405060708090a0b0c0d0e0f)
file(WRITE "${WORK_DIR}/key.hex" "${key}\n")
foreach(direction IN ITEMS encrypt decrypt)
  run(COMMAND "${KEYBLOB}" --encodings "${KEY_ENCODINGS}" --direction ${direction}
              --key-file "${WORK_DIR}/key.hex" --out "${WORK_DIR}/${direction}.blob")
endforeach()
set(message "a message for the library built as a subproject")
file(WRITE "${WORK_DIR}/message.txt" "${message}")
run(COMMAND "${OPENSSL}" enc -aes-128-cbc -K ${key} -iv ${iv} -in "${WORK_DIR}/message.txt"
            -out "${WORK_DIR}/message.openssl")
file(READ "${WORK_DIR}/message.openssl" expected_hex HEX)
run(COMMAND "${build}/consumer" "${WORK_DIR}/encrypt.blob" "${WORK_DIR}/decrypt.blob" ${iv}
            "${message}" OUTPUT hex)
if(NOT hex STREQUAL expected_hex)
  message(FATAL_ERROR "subproject consumer: ${hex}, openssl enc: ${expected_hex}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "subproject build OK: ${hex}")
