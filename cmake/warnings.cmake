# Warnings for every target of ours; errors in development builds.
function(olm_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
  # A private implementation type holding types of its file's anonymous namespace
  # is sound in one file, but in a unity batch GCC no longer sees that file as the
  # main one and warns.
  if(OLM_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(OLM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
