# Fuzzing build (OLM_FUZZ=ON, clang only): every library is compiled with the
# coverage hooks of libFuzzer and with AddressSanitizer and
# UndefinedBehaviorSanitizer; the targets in tests/fuzz link libFuzzer's driver.
option(OLM_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)
if(OLM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OLM_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
