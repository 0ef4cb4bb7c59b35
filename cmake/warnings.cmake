# Warnings for every target of ours; errors in development builds.
function(olm_set_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
  if(OLM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
