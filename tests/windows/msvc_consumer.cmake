# A consumer with MSVC-style tools, against an installed tree: installs
# BUILD_DIR into WORK_DIR/prefix, compiles msvc_consumer/consumer.c for
# x86_64-pc-windows-msvc with CLANG against the installed header alone, links
# it with LLD_LINK against the installed quvelora_dynamic.lib (kernel32 through
# an import library DLLTOOL makes from msvc_consumer/kernel32.def, no C
# runtime), runs it through EMULATOR beside the installed DLL with key blobs
# that KEYBLOB provisions from ENCODINGS, and compares every line it prints
# with what OPENSSL computes with the same key. The same program is built a
# second time as a CMake project with clang-cl through the installed package
# (msvc_consumer/CMakeLists.txt), which must link quvelora_dynamic.lib.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Keys and blobs go here; Windows programs under Wine write files with the
# default mode.
file(CHMOD "${WORK_DIR}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The key and the blobs are secrets even in a test: gone however it ends.
function(remove_secrets)
  file(REMOVE "${WORK_DIR}/key.hex" "${WORK_DIR}/encrypt.blob" "${WORK_DIR}/decrypt.blob")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    remove_secrets()
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
set(implib "${prefix}/${LIBDIR}/quvelora_dynamic.lib")
foreach(f IN ITEMS "${implib}" "${prefix}/${BINDIR}/quvelora_dynamic.dll"
                   "${prefix}/${INCLUDEDIR}/quvelora_dynamic.h")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The package names the import library for consumers that link it by hand.
include("${prefix}/${LIBDIR}/cmake/quvelora_dynamic/quvelora_dynamicMsvc.cmake")
if(NOT quvelora_dynamic_MSVC_IMPORT_LIBRARY STREQUAL implib)
  message(FATAL_ERROR "the package names '${quvelora_dynamic_MSVC_IMPORT_LIBRARY}', not ${implib}")
endif()

# Only clang's own freestanding headers and the installed header.
set(exe "${prefix}/${BINDIR}/msvc_consumer.exe")
run("${CLANG}" --target=x86_64-pc-windows-msvc -ffreestanding -nostdlibinc -fno-stack-protector
    -O2 -std=c99 -Wall -Wextra -pedantic -Werror "-I${prefix}/${INCLUDEDIR}"
    -c "${SOURCE_DIR}/consumer.c" -o "${WORK_DIR}/consumer.obj")
run("${DLLTOOL}" -m i386:x86-64 -d "${SOURCE_DIR}/kernel32.def" -l "${WORK_DIR}/kernel32.lib")
run("${LLD_LINK}" /nologo /entry:consumer_start /subsystem:console /nodefaultlib "/out:${exe}"
    "${WORK_DIR}/consumer.obj" "${implib}" "${WORK_DIR}/kernel32.lib")

# The same program as an MSVC user's CMake project with clang-cl, through the
# installed package, beside the DLL as well.
set(project "${WORK_DIR}/cmake-consumer")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${project}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/clang-cl.cmake" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DKERNEL32_LIBRARY=${WORK_DIR}/kernel32.lib")
run("${CMAKE_COMMAND}" --build "${project}")
set(cmake_exe "${prefix}/${BINDIR}/msvc_consumer_cmake.exe")
file(COPY_FILE "${project}/msvc_consumer.exe" "${cmake_exe}")

# hex_of(<var> <file>): the file's bytes in lower-case hex.
function(hex_of var file)
  file(READ "${file}" hex HEX)
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()

# openssl_hex(<var> <cipher> <iv or ""> <nopad or pad> <input file>)
function(openssl_hex var cipher iv padding input)
  set(args enc "-${cipher}" -K "${key}" -in "${input}" -out "${WORK_DIR}/openssl.out")
  if(iv)
    list(APPEND args -iv "${iv}")
  endif()
  if(padding STREQUAL "nopad")
    list(APPEND args -nopad)
  endif()
  run("${OPENSSL}" ${args})
  hex_of(hex "${WORK_DIR}/openssl.out")
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()

# Key sizes with message lengths: a partial last block, whole blocks (PKCS#7
# adds one) and nothing at all.
set(cases "128 45" "192 32" "256 0" "256 77")
set(failed FALSE)
foreach(c IN LISTS cases)
  separate_arguments(c)
  list(GET c 0 bits)
  list(GET c 1 plain_len)
  math(EXPR key_digits "${bits} / 4")
  string(RANDOM LENGTH ${key_digits} ALPHABET 0123456789abcdef key)
  string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef iv)
  file(WRITE "${WORK_DIR}/key.hex" "${key}\n")
  foreach(direction IN ITEMS encrypt decrypt)
    run(${EMULATOR} "${KEYBLOB}" --encodings "${ENCODINGS}" --direction ${direction}
        --key-file "${WORK_DIR}/key.hex" --out "${WORK_DIR}/${direction}.blob")
  endforeach()

  # The message: printable bytes, so that CMake can write them.
  set(plain "")
  if(plain_len GREATER 0)
    string(RANDOM LENGTH ${plain_len} plain)
  endif()
  file(WRITE "${WORK_DIR}/plain.bin" "${plain}")
  string(HEX "${plain}" plain_hex)
  math(EXPR fill "(16 - ${plain_len} % 16) % 16")
  # The zero fill, which CMake cannot write itself.
  execute_process(COMMAND head -c ${fill} /dev/zero
                  COMMAND cat "${WORK_DIR}/plain.bin" -
                  OUTPUT_FILE "${WORK_DIR}/filled.bin" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    remove_secrets()
    message(FATAL_ERROR "cannot write ${WORK_DIR}/filled.bin")
  endif()
  hex_of(filled_hex "${WORK_DIR}/filled.bin")

  openssl_hex(ecb_zero "aes-${bits}-ecb" "" nopad "${WORK_DIR}/filled.bin")
  openssl_hex(cbc_zero "aes-${bits}-cbc" "${iv}" nopad "${WORK_DIR}/filled.bin")
  openssl_hex(ecb_pkcs7 "aes-${bits}-ecb" "" pad "${WORK_DIR}/plain.bin")
  openssl_hex(cbc_pkcs7 "aes-${bits}-cbc" "${iv}" pad "${WORK_DIR}/plain.bin")
  set(expected
    "ecb_encrypt ${ecb_zero}\necb_decrypt ${filled_hex}\n"
    "cbc_encrypt ${cbc_zero}\ncbc_decrypt ${filled_hex}\n"
    "ecb_encrypt_pkcs7 ${ecb_pkcs7}\necb_decrypt_pkcs7 ${plain_hex}\n"
    "cbc_encrypt_pkcs7 ${cbc_pkcs7}\ncbc_decrypt_pkcs7 ${plain_hex}\n")
  string(CONCAT expected ${expected})

  foreach(program IN ITEMS "${exe}" "${cmake_exe}")
    get_filename_component(name "${program}" NAME)
    execute_process(
      COMMAND ${EMULATOR} "${program}" ${bits} "${WORK_DIR}/encrypt.blob"
              "${WORK_DIR}/decrypt.blob" ${iv} "${plain_hex}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REPLACE "\r\n" "\n" out "${out}")
    if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
      message(SEND_ERROR "${name}, AES-${bits}, ${plain_len} bytes: exit ${rc}\n${err}"
                         "it printed:\n${out}OpenSSL computed:\n${expected}")
      set(failed TRUE)
    else()
      message(STATUS "${name}, AES-${bits}, ${plain_len} bytes: the eight functions agree with OpenSSL")
    endif()
  endforeach()
endforeach()

remove_secrets()
if(failed)
  message(FATAL_ERROR "the MSVC-style consumer disagrees with OpenSSL")
endif()
