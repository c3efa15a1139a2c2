# quvelora_target_defaults(target): the language standard of the project's
# own code, set on `target` alone so that a parent project's standard and
# flags stay its own.
function(quvelora_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()

# quvelora_warnings(target): the project's warnings for `target` (and its
# defaults), errors when QUVELORA_WARNINGS_AS_ERRORS is on: a parent project
# with other compilers or flags sees our warnings but is not stopped by them.
function(quvelora_warnings target)
  quvelora_target_defaults(${target})
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QUVELORA_WARNINGS_AS_ERRORS}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion
                                             $<$<BOOL:${QUVELORA_WARNINGS_AS_ERRORS}>:-Werror>)
  endif()
endfunction()
