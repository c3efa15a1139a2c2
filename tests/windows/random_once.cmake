# The Windows DLL's randomness under Wine (cmake -P, from tests/windows):
# over 1,000 calls no library is loaded more than once (Wine's loader log),
# and, for the hardened DLL, a call without advapi32 aborts the process.
#   EMULATOR  the tree's wine-run.sh     PROBE  random_probe.exe
#   HARDENED  ON for the hardened DLL
cmake_policy(SET CMP0057 NEW)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env QUVELORA_WINEDEBUG=+loaddll "${EMULATOR}" "${PROBE}" 1000
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "random_probe failed (${status}):\n${out}${log}")
endif()
message(STATUS "${out}")
# Library names only: the paths' backslashes would read as escapes.
string(REGEX MATCHALL "Loaded L\"[^\"]*\"" lines "${log}")
set(loads "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*[\\/]([^\\/\"]+)\"$" "\\1" name "${line}")
  list(APPEND loads "${name}")
endforeach()
list(LENGTH loads total)
set(seen "")
foreach(load IN LISTS loads)
  string(TOLOWER "${load}" load)
  if(load IN_LIST seen)
    message(FATAL_ERROR "loaded again during 1,000 calls: ${load}")
  endif()
  list(APPEND seen "${load}")
endforeach()
message(STATUS "${total} loads, each library once")

if(HARDENED)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env QUVELORA_WINEDLLOVERRIDES=advapi32=d "${EMULATOR}" "${PROBE}" 1
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE log)
  # abort() ends a Windows process with exit code 3.
  if(NOT status EQUAL 3)
    message(FATAL_ERROR "without advapi32 the call did not abort (${status}):\n${out}${log}")
  endif()
endif()
