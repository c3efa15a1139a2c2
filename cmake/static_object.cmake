# Links the static library's one object (src/CMakeLists.txt) so that it names
# nothing but the header's functions: a partial link with section groups
# dissolved and sections merged by kind (static_object.ld), every symbol but
# the exports made local, the locals that no relocation needs dropped, and
# the ones relocations need renamed to numbers.
#   cmake -DCXX=... -DOBJCOPY=... -DNM=... -DOUTPUT=... -DINPUTS=a.o|b.o
#         -DLINKER_SCRIPT=... -P static_object.cmake
string(REPLACE "|" ";" INPUTS "${INPUTS}")
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "static_object: ${command} failed (${status}):\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("${CXX}" -r -nostdlib -Wl,--force-group-allocation "-Wl,-T,${LINKER_SCRIPT}" -o "${OUTPUT}"
    ${INPUTS})
run("${OBJCOPY}" --wildcard "--keep-global-symbol=quvelora_dynamic_*" --strip-unneeded "${OUTPUT}")
run("${NM}" "${OUTPUT}")
string(REGEX MATCHALL "[^\n]+" lines "${run_output}")
set(map "")
set(n 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]* *[a-z] ([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^\\.L")
      string(APPEND map "${name} .Lqv${n}\n")
      math(EXPR n "${n} + 1")
    endif()
  endif()
endforeach()
file(WRITE "${OUTPUT}.names" "${map}")
run("${OBJCOPY}" "--redefine-syms=${OUTPUT}.names" "${OUTPUT}")
file(REMOVE "${OUTPUT}.names")
