# Generation of the table sources that are compiled into a library.
#
# quvelora_generate_tables(<out-var> DIR <dir> ENCODINGS <file>
#                          [SEED_FILE <file> | IDENTITY])
# runs quvelora-tablegen at build time and sets <out-var> to the two
# generated sources.
function(quvelora_generate_tables out_var)
  cmake_parse_arguments(ARG "IDENTITY" "DIR;ENCODINGS;SEED_FILE" "" ${ARGN})
  if(QUVELORA_HOST_TABLEGEN)
    set(tablegen "${QUVELORA_HOST_TABLEGEN}")
    set(tablegen_dep "${QUVELORA_HOST_TABLEGEN}")
  else()
    set(tablegen $<TARGET_FILE:quvelora-tablegen>)
    set(tablegen_dep quvelora-tablegen)
  endif()
  if(ARG_IDENTITY)
    set(source_args --identity)
    set(seed_dep "")
  else()
    set(source_args --seed-file "${ARG_SEED_FILE}")
    set(seed_dep "${ARG_SEED_FILE}")
  endif()
  set(sources "${ARG_DIR}/encrypt_tables.cpp" "${ARG_DIR}/decrypt_tables.cpp")
  get_filename_component(encodings_dir "${ARG_ENCODINGS}" DIRECTORY)
  add_custom_command(
    OUTPUT ${sources} "${ARG_ENCODINGS}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${ARG_DIR}" "${encodings_dir}"
    COMMAND ${tablegen} ${source_args} --out-dir "${ARG_DIR}" --encodings "${ARG_ENCODINGS}"
    DEPENDS ${tablegen_dep} ${seed_dep}
    COMMENT "Generating table set in ${ARG_DIR}"
    VERBATIM)
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

# quvelora_table_seed(<out-var>): the seed file of this build. Without
# QUVELORA_TABLE_SEED_FILE the first configure draws 32 bytes from the
# system's CSPRNG into a file that only its owner can read, and later
# configures reuse it, so a build tree keeps one table set.
function(quvelora_table_seed out_var)
  if(QUVELORA_TABLE_SEED_FILE)
    if(NOT EXISTS "${QUVELORA_TABLE_SEED_FILE}")
      message(FATAL_ERROR "QUVELORA_TABLE_SEED_FILE ${QUVELORA_TABLE_SEED_FILE} does not exist")
    endif()
    set(${out_var} "${QUVELORA_TABLE_SEED_FILE}" PARENT_SCOPE)
    return()
  endif()
  set(seed "${CMAKE_BINARY_DIR}/secrets/table-seed.hex")
  if(NOT EXISTS "${seed}")
    find_program(QUVELORA_SH sh REQUIRED)
    execute_process(
      COMMAND "${QUVELORA_SH}" -c
              "umask 077 && mkdir -p \"$(dirname \"$1\")\" && od -An -N32 -tx1 /dev/urandom | tr -d ' \\n' > \"$1.tmp\" && echo >> \"$1.tmp\" && mv \"$1.tmp\" \"$1\""
              sh "${seed}"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not draw a table seed; pass -DQUVELORA_TABLE_SEED_FILE=<file>")
    endif()
    message(STATUS "Drew a new table seed into ${seed}")
  endif()
  set(${out_var} "${seed}" PARENT_SCOPE)
endfunction()

# quvelora_add_table_objects(<name> <sources>...): the object library of one
# generated table set. In a hardened build its sources also define the set's
# hardened layout, which the compiler derives from the same tables.
function(quvelora_add_table_objects name)
  add_library(${name} OBJECT ${ARGN})
  quvelora_target_defaults(${name})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE quvelora_layout)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  if(QUVELORA_HARDENED)
    target_compile_definitions(${name} PRIVATE QUVELORA_HARDENED)
  endif()
endfunction()
