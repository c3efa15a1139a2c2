# Run with cmake -P by windows_shares_the_linux_table_set: PAIRS is a list
# of "LINUX_FILE|WINDOWS_FILE", each pair of which must be equal.
cmake_minimum_required(VERSION 3.25)
foreach(pair IN LISTS PAIRS)
  string(REPLACE "|" ";" files "${pair}")
  list(GET files 0 linux)
  list(GET files 1 windows)
  foreach(f IN ITEMS "${linux}" "${windows}")
    if(NOT EXISTS "${f}")
      message(FATAL_ERROR "missing: ${f}")
    endif()
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${linux}" "${windows}"
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${linux} and ${windows} differ: the Linux and the Windows build have other tables")
  endif()
endforeach()
message(STATUS "the Linux and the Windows build share one table set")
