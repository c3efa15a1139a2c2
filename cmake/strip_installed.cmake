# Run by the install rule of the shared library (QuveloraInstall.cmake) on
# the installed file: every symbol but the dynamic ones (ELF) or the export
# table (PE) goes, so that the installed library does not name its tables or
# its internal functions. A debug-information file made beside the built
# library (DEBUG_FILE, when it exists) is named in a .gnu_debuglink section,
# so that a debugger finds it where the debug component installs it.
#   cmake -DOBJCOPY=... -DLIBRARY=installed file [-DDEBUG_FILE=...] -P strip_installed.cmake
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "strip_installed: ${LIBRARY} is not installed")
endif()
set(link "")
if(DEBUG_FILE AND EXISTS "${DEBUG_FILE}")
  set(link "--add-gnu-debuglink=${DEBUG_FILE}")
endif()
execute_process(COMMAND "${OBJCOPY}" --strip-all ${link} "${LIBRARY}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "strip_installed: ${OBJCOPY} --strip-all ${LIBRARY} failed (${status})")
endif()
