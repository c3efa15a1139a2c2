# Cross build of the 64-bit Windows DLL with Debian's MinGW-w64 GCC, the
# preset windows (after the preset release, whose generator it runs):
#   cmake --workflow --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUVELORA_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix thread model, because the test suites and GoogleTest use
# std::thread; its winpthread is linked statically like the rest of the
# runtime, so nothing beside the DLL needs it.
find_program(CMAKE_CXX_COMPILER NAMES ${QUVELORA_MINGW_TRIPLE}-g++-posix ${QUVELORA_MINGW_TRIPLE}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${QUVELORA_MINGW_TRIPLE}-gcc-posix ${QUVELORA_MINGW_TRIPLE}-gcc
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUVELORA_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${QUVELORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes libgcc, libstdc++ and winpthread into the image, so the DLL
# and the test programs import only system DLLs. ASLR with a high-entropy
# base and DEP for every image.
set(quvelora_pe_link_flags
    "-static -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${quvelora_pe_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${quvelora_pe_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${quvelora_pe_link_flags}")
unset(quvelora_pe_link_flags)
# The static runtime archives carry debug sections; release images ship
# without them.
foreach(kind IN ITEMS EXE SHARED MODULE)
  foreach(config IN ITEMS RELEASE MINSIZEREL)
    set(CMAKE_${kind}_LINKER_FLAGS_${config}_INIT "-s")
  endforeach()
endforeach()
