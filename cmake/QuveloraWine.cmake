# Runs the cross-built Windows programs of a build tree under Wine: test
# discovery, CTest and the build-time checks all go through one wrapper that
# gives Wine a prefix of its own in the build tree, no display and no debug
# chatter. A CMAKE_CROSSCOMPILING_EMULATOR given on the command line wins.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
find_program(QUVELORA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH
             DOC "Wine loader for running the Windows test programs")
if(NOT QUVELORA_WINE)
  message(WARNING "Wine not found: the Windows test programs are built but cannot run here")
  return()
endif()
find_program(QUVELORA_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH DOC "Wine server, kept running across a test run")
set(QUVELORA_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh"
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
# Every test that runs a program under Wine needs the tree's Wine server
# (the fixture in tests/windows).
set(QUVELORA_WINE_TEST_PROPERTIES FIXTURES_REQUIRED wine)
