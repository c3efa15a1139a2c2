# Runs TABLEGEN (the generator built for Windows) through EMULATOR with
# SEED_FILE, or the identity set without it, and requires the table sources
# and the key-encoding file to be byte for byte those in EXPECTED_DIR and
# EXPECTED_ENCODINGS, which the build machine's generator wrote. The copy of
# the key-encoding file is removed again: it is as secret as the original.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Windows programs under Wine write files with the default mode.
file(CHMOD "${WORK_DIR}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
if(SEED_FILE)
  set(source --seed-file "${SEED_FILE}")
else()
  set(source --identity)
endif()
set(encodings "${WORK_DIR}/key-encodings.bin")
execute_process(
  COMMAND ${EMULATOR} "${TABLEGEN}" ${source} --out-dir "${WORK_DIR}" --encodings "${encodings}"
  RESULT_VARIABLE rc)
set(failed FALSE)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "${TABLEGEN} failed: ${rc}")
  set(failed TRUE)
else()
  foreach(name IN ITEMS encrypt_tables.cpp decrypt_tables.cpp)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK_DIR}/${name}"
                            "${EXPECTED_DIR}/${name}" RESULT_VARIABLE diff)
    if(NOT diff EQUAL 0)
      message(SEND_ERROR "${name} differs from the build machine's")
      set(failed TRUE)
    endif()
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${encodings}" "${EXPECTED_ENCODINGS}"
                  RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(SEND_ERROR "the key-encoding file differs from the build machine's")
    set(failed TRUE)
  endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT failed)
  message(STATUS "same tables and key encodings as the build machine's generator")
endif()
