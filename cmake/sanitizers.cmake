# Sanitizers for the whole tree: OLM_SANITIZE=ON gives AddressSanitizer with
# UndefinedBehaviorSanitizer, OLM_SANITIZE=thread gives ThreadSanitizer.
if(OLM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(OLM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
