# Run with cmake -P by the install test; see CMakeLists.txt for the inputs.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/consumer_check.cmake")

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# What a user needs is there.
set(expected
  "${BINDIR}/quvelora"
  "${INCLUDEDIR}/quvelora_dynamic.h"
  "${LIBDIR}/${LIBRARY_FILE}"
  "${LIBDIR}/${LIBRARY_SONAME}"
  "${LIBDIR}/libquvelora_dynamic.so"
  "${LIBDIR}/cmake/quvelora_dynamic/quvelora_dynamicConfig.cmake"
  "${LIBDIR}/cmake/quvelora_dynamic/quvelora_dynamicConfigVersion.cmake"
  "${LIBDIR}/pkgconfig/quvelora_dynamic.pc")
foreach(f IN LISTS expected)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(STATIC_LIBRARY AND NOT EXISTS "${prefix}/${LIBDIR}/libquvelora_dynamic.a")
  message(FATAL_ERROR "not installed: ${LIBDIR}/libquvelora_dynamic.a")
endif()
if(LIBRARY_FILE STREQUAL LIBRARY_SONAME)
  message(FATAL_ERROR "the library file ${LIBRARY_FILE} carries no version beyond its SONAME")
endif()
run(COMMAND "${READELF}" -d "${prefix}/${LIBDIR}/${LIBRARY_FILE}" OUTPUT dynamic)
if(NOT dynamic MATCHES "SONAME[^\n]*\\[${LIBRARY_SONAME}\\]")
  message(FATAL_ERROR "the installed library's SONAME is not ${LIBRARY_SONAME}:\n${dynamic}")
endif()

# The installed library names nothing but the eight exports: no symbol
# table beside the dynamic one, and no table or internal function in either.
run(COMMAND "${READELF}" -sW "${prefix}/${LIBDIR}/${LIBRARY_FILE}" OUTPUT symbols)
if(symbols MATCHES "'\\.symtab'")
  message(FATAL_ERROR "the installed library keeps a symbol table:\n${symbols}")
endif()
string(REGEX MATCHALL "[^\n ]*quvelora[^\n ]*" named "${symbols}")
list(FILTER named EXCLUDE REGEX "^quvelora_dynamic_[a-z0-9_]+(@[A-Za-z0-9_.]+)?$")
list(LENGTH named named_count)
string(REGEX MATCHALL "FUNC +GLOBAL +DEFAULT +[0-9]+ quvelora_dynamic_" exports "${symbols}")
list(LENGTH exports export_count)
if(named_count GREATER 0 OR NOT export_count EQUAL 8)
  message(FATAL_ERROR "the installed library names ${named} and ${export_count} of the eight exports")
endif()

# The installed header carries the project's version, filled in.
file(READ "${prefix}/${INCLUDEDIR}/quvelora_dynamic.h" header)
string(REGEX MATCH "\n#define QUVELORA_DYNAMIC_VERSION_STRING \"([^\"]*)\"" found "${header}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION OR header MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "the installed header's version is '${CMAKE_MATCH_1}', not ${VERSION}")
endif()

# The licence travels with the package: its text beside the docs, its name
# in the .pc file that pkg-config users see.
file(SHA256 "${LICENSE_FILE}" license_digest)
if(NOT EXISTS "${prefix}/${DOCDIR}/LICENSE")
  message(FATAL_ERROR "not installed: ${DOCDIR}/LICENSE")
endif()
file(SHA256 "${prefix}/${DOCDIR}/LICENSE" installed_license_digest)
if(NOT installed_license_digest STREQUAL license_digest)
  message(FATAL_ERROR "${DOCDIR}/LICENSE is not the project's licence")
endif()
file(READ "${prefix}/${LIBDIR}/pkgconfig/quvelora_dynamic.pc" pc_file)
if(NOT pc_file MATCHES "\nDescription: [^\n]*${LICENSE}" OR
   NOT pc_file MATCHES "SPDX-License-Identifier: ${LICENSE}\n")
  message(FATAL_ERROR "the .pc file does not name the licence ${LICENSE}:\n${pc_file}")
endif()

# No secret of the build is: neither by name nor by content.
foreach(secret IN ITEMS "${KEY_ENCODINGS}" "${IDENTITY_KEY_ENCODINGS}" "${SEED_FILE}")
  if(NOT EXISTS "${secret}")
    message(FATAL_ERROR "missing build secret ${secret}: the check below would prove nothing")
  endif()
  file(SHA256 "${secret}" digest)
  list(APPEND secret_digests "${digest}")
endforeach()
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${prefix}/*")
foreach(f IN LISTS installed)
  if(f MATCHES "key-encodings|seed|secrets")
    message(FATAL_ERROR "installed a secret: ${f}")
  endif()
  file(SHA256 "${f}" digest)
  if(digest IN_LIST secret_digests)
    message(FATAL_ERROR "installed a copy of a build secret: ${f}")
  endif()
endforeach()

# The installed command finds the installed library on its own and agrees
# with this build's key-encoding file; a test key makes the blobs.
set(quvelora "${prefix}/${BINDIR}/quvelora")
run(COMMAND "${quvelora}" selftest --encodings "${KEY_ENCODINGS}" OUTPUT selftest)
if(NOT selftest MATCHES "PASS")
  message(FATAL_ERROR "the installed command's selftest did not pass: ${selftest}")
endif()
# Its version, and on a second line that of the library it finds: the
# installed one, by its file's name.
run(COMMAND "${quvelora}" --version OUTPUT version_text)
string(REPLACE "\n" ";" version_lines "${version_text}")
list(LENGTH version_lines version_count)
list(GET version_lines 0 version_line)
list(GET version_lines -1 library_line)
string(FIND "${library_line}" "library ${VERSION} (${prefix}/" library_at)
if(NOT version_count EQUAL 2 OR NOT version_line STREQUAL "quvelora ${VERSION}"
   OR NOT library_at EQUAL 0)
  message(FATAL_ERROR "the installed command's --version: '${version_text}'")
endif()
set(iv 0f0e0d0c0b0a09080706050403020100)
set(message "a message for the installed library")
key_blobs_and_openssl(KEYBLOB "${quvelora}" keyblob KEY 000102030405060708090a0b0c0d0e0f
                      IV ${iv} MESSAGE "${message}" OUTPUT expected_hex)

# A CMake user.
run(COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/cmake-consumer"
            -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}")
run(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake-consumer")
run(COMMAND "${WORK_DIR}/cmake-consumer/consumer" "${WORK_DIR}/encrypt.blob"
            "${WORK_DIR}/decrypt.blob" ${iv} "${message}" OUTPUT cmake_hex)
if(NOT cmake_hex STREQUAL expected_hex)
  message(FATAL_ERROR "CMake consumer: ${cmake_hex}, openssl enc: ${expected_hex}")
endif()

# A pkg-config user.
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
run(COMMAND "${PKG_CONFIG}" --cflags --libs quvelora_dynamic OUTPUT flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(COMMAND "${C_COMPILER}" -Wall -Werror "${CONSUMER_DIR}/consumer.c" -o
            "${WORK_DIR}/pc-consumer" ${flags})
set(ENV{LD_LIBRARY_PATH} "${prefix}/${LIBDIR}")
run(COMMAND "${WORK_DIR}/pc-consumer" "${WORK_DIR}/encrypt.blob" "${WORK_DIR}/decrypt.blob"
            ${iv} "${message}" OUTPUT pc_hex)
if(NOT pc_hex STREQUAL expected_hex)
  message(FATAL_ERROR "pkg-config consumer: ${pc_hex}, openssl enc: ${expected_hex}")
endif()
unset(ENV{LD_LIBRARY_PATH})

# static_consumer(<name> <program>): the program links no shared quvelora
# library and, without one on its search path, gives openssl's ciphertext.
function(static_consumer name program)
  run(COMMAND "${READELF}" -d "${program}" OUTPUT dynamic)
  if(dynamic MATCHES "libquvelora_dynamic")
    message(FATAL_ERROR "${name} needs the shared library:\n${dynamic}")
  endif()
  run(COMMAND "${program}" "${WORK_DIR}/encrypt.blob" "${WORK_DIR}/decrypt.blob" ${iv}
              "${message}" OUTPUT hex)
  if(NOT hex STREQUAL expected_hex)
    message(FATAL_ERROR "${name}: ${hex}, openssl enc: ${expected_hex}")
  endif()
endfunction()

if(STATIC_LIBRARY)
  # The archive defines the header's functions and no other global symbol.
  run(COMMAND "${NM}" -g --defined-only "${prefix}/${LIBDIR}/libquvelora_dynamic.a"
      OUTPUT archive_symbols)
  string(REGEX MATCHALL " [A-Za-z] [^\n]+" defined "${archive_symbols}")
  list(LENGTH defined defined_count)
  foreach(symbol IN LISTS defined)
    if(NOT symbol MATCHES "^ T quvelora_dynamic_[a-z0-9_]+$")
      message(FATAL_ERROR "the static library defines '${symbol}'")
    endif()
  endforeach()
  if(NOT defined_count EQUAL 8)
    message(FATAL_ERROR "the static library defines ${defined_count} symbols, not the eight functions")
  endif()
  # Nor does it name a table or an internal function among its local
  # symbols or its sections.
  run(COMMAND "${READELF}" -sSW "${prefix}/${LIBDIR}/libquvelora_dynamic.a" OUTPUT archive_names)
  string(REGEX MATCHALL "[^\n ]*(quvelora|_ZN)[^\n ]*" named "${archive_names}")
  list(FILTER named EXCLUDE REGEX "(^quvelora_dynamic_[a-z0-9_]+|libquvelora_dynamic\\.a\\(quvelora_dynamic_static\\.o\\))$")
  if(named)
    message(FATAL_ERROR "the static library names ${named}")
  endif()

  run(COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/cmake-static-consumer"
              -DCMAKE_BUILD_TYPE=Release -DCONSUMER_STATIC=ON "-DCMAKE_PREFIX_PATH=${prefix}")
  run(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/cmake-static-consumer")
  static_consumer("CMake static consumer" "${WORK_DIR}/cmake-static-consumer/consumer")

  # pkg-config --static adds Libs.private; -Bstatic picks the archive over
  # the shared library beside it.
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
  run(COMMAND "${PKG_CONFIG}" --static --libs-only-L quvelora_dynamic OUTPUT dirs)
  run(COMMAND "${PKG_CONFIG}" --static --libs-only-l quvelora_dynamic OUTPUT libs)
  if(NOT libs MATCHES "-lquvelora_dynamic .*-l")
    message(FATAL_ERROR "pkg-config --static gives no Libs.private: ${libs}")
  endif()
  run(COMMAND "${PKG_CONFIG}" --cflags quvelora_dynamic OUTPUT cflags)
  separate_arguments(dirs UNIX_COMMAND "${dirs}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  run(COMMAND "${C_COMPILER}" -Wall -Werror -DQUVELORA_DYNAMIC_STATIC ${cflags}
              "${CONSUMER_DIR}/consumer.c" -o "${WORK_DIR}/pc-static-consumer" ${dirs}
              -Wl,-Bstatic ${libs} -Wl,-Bdynamic)
  static_consumer("pkg-config static consumer" "${WORK_DIR}/pc-static-consumer")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "installed tree OK: ${cmake_hex}")
