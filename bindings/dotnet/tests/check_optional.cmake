# Run with cmake -P by the test dotnet_binding_is_optional, with SOURCE_DIR
# (this source tree) and WORK_DIR. Configures the tree as a user who wants
# only the C library would, `cmake -S . -B b -DCMAKE_BUILD_TYPE=Release`, on
# what looks like a machine without Mono: PATH is a directory of links to
# every program on the real PATH and in /usr/bin but mcs and mono, and
# find_program ignores the directories they came from. The configure must
# succeed and say in one line that it skipped the binding and what to
# install.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
set(bin "${WORK_DIR}/bin")
file(MAKE_DIRECTORY "${bin}")
string(REPLACE ":" ";" path "$ENV{PATH}")
set(ignored)
foreach(dir IN LISTS path ITEMS /usr/bin /bin)
  list(APPEND ignored "${dir}")
  # Not `[`, which a CMake list cannot hold on its own.
  file(GLOB programs LIST_DIRECTORIES false "${dir}/[a-zA-Z0-9_]*")
  foreach(program IN LISTS programs)
    get_filename_component(name "${program}" NAME)
    if(NOT name MATCHES "^(mcs|mono)$" AND NOT EXISTS "${bin}/${name}"
       AND NOT IS_SYMLINK "${bin}/${name}")
      file(CREATE_LINK "${program}" "${bin}/${name}" SYMBOLIC)
    endif()
  endforeach()
endforeach()

set(ENV{PATH} "${bin}")
set(build "${WORK_DIR}/b")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -DCMAKE_BUILD_TYPE=Release
          "-DCMAKE_IGNORE_PATH=${ignored}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the configure without Mono failed (${rc}):\n${out}\n${err}")
endif()
string(REGEX MATCHALL "[^\n]*\\.NET binding[^\n]*" said "${out}${err}")
list(LENGTH said lines)
if(NOT lines EQUAL 1 OR NOT said MATCHES "Skipping" OR NOT said MATCHES "mono-mcs")
  message(FATAL_ERROR "the configure without Mono must say in one line that it skipped the "
                      ".NET binding and to install mono-mcs; it said:\n${out}\n${err}")
endif()
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -N
                OUTPUT_VARIABLE tests RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR tests MATCHES "dotnet_binding" OR NOT tests MATCHES "Total Tests: [1-9]")
  message(FATAL_ERROR "the tree without Mono must list the other tests and no .NET one:\n"
                      "${tests}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
