# What the consumer checks (tests/install, tests/subproject) share; included
# by their scripts, which run with cmake -P and get WORK_DIR, KEY_ENCODINGS
# and OPENSSL from quvelora_add_consumer_check (tests/CMakeLists.txt).

# run(COMMAND <command>... [OUTPUT <var>] [ERROR <var>]): runs the command
# and stops the check with its output when it fails; OUTPUT receives its
# standard output (trailing whitespace stripped), ERROR its standard error.
function(run)
  cmake_parse_arguments(ARG "" "OUTPUT;ERROR" "COMMAND" ${ARGN})
  execute_process(COMMAND ${ARG_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARG_COMMAND}")
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  if(ARG_OUTPUT)
    set(${ARG_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
  if(ARG_ERROR)
    set(${ARG_ERROR} "${err}" PARENT_SCOPE)
  endif()
endfunction()

# key_blobs_and_openssl(KEYBLOB <command>... KEY <hex> IV <hex> MESSAGE <text>
#                       OUTPUT <var>): the key blobs of KEY for both
# directions, made with this build's key-encoding file by the key-blob
# command, as WORK_DIR/encrypt.blob and decrypt.blob; <var> receives what
# the consumer must print: openssl's AES-128-CBC of MESSAGE under KEY and IV,
# in hex.
function(key_blobs_and_openssl)
  cmake_parse_arguments(ARG "" "KEY;IV;MESSAGE;OUTPUT" "KEYBLOB" ${ARGN})
  file(WRITE "${WORK_DIR}/key.hex" "${ARG_KEY}\n")
  foreach(direction IN ITEMS encrypt decrypt)
    run(COMMAND ${ARG_KEYBLOB} --encodings "${KEY_ENCODINGS}" --direction ${direction}
                --key-file "${WORK_DIR}/key.hex" --out "${WORK_DIR}/${direction}.blob")
  endforeach()
  file(WRITE "${WORK_DIR}/message.txt" "${ARG_MESSAGE}")
  run(COMMAND "${OPENSSL}" enc -aes-128-cbc -K ${ARG_KEY} -iv ${ARG_IV}
              -in "${WORK_DIR}/message.txt" -out "${WORK_DIR}/message.openssl")
  file(READ "${WORK_DIR}/message.openssl" expected_hex HEX)
  set(${ARG_OUTPUT} "${expected_hex}" PARENT_SCOPE)
endfunction()
