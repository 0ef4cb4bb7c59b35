# olm_embed_version_resource(target [FILE_VERSION a.b.c.d] [DESCRIPTION text] [PRODUCT_NAME text])
# Embeds a VS_VERSIONINFO block in the ELF section ".olm_version" of a program or
# library, so that TFileVersionInfo reads our own binaries as it reads PE files.
#
# The block is written at build time by olm-mkversion and pulled into an object of
# its own with ".incbin". The section is allocated and marked "retain", so neither
# --gc-sections nor stripping symbols removes it. Call it in the folder that
# defines `target`.
#
# FILE_VERSION defaults to the project version (missing numbers are 0),
# DESCRIPTION to the target's name, PRODUCT_NAME to "Olm".
function(olm_embed_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FILE_VERSION;DESCRIPTION;PRODUCT_NAME" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "olm_embed_version_resource: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_FILE_VERSION)
    set(ARG_FILE_VERSION "${PROJECT_VERSION}")
  endif()
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "${target}")
  endif()
  if(NOT ARG_PRODUCT_NAME)
    set(ARG_PRODUCT_NAME "Olm")
  endif()

  # Four numbers, missing ones 0.
  string(REPLACE "." ";" version_parts "${ARG_FILE_VERSION}")
  list(LENGTH version_parts version_count)
  if(version_count GREATER 4)
    message(FATAL_ERROR "olm_embed_version_resource: '${ARG_FILE_VERSION}' has more than four numbers")
  endif()
  while(version_count LESS 4)
    list(APPEND version_parts 0)
    math(EXPR version_count "${version_count} + 1")
  endwhile()
  list(JOIN version_parts "." file_version)

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_version")
  set(block "${out_dir}/version.bin")
  set(assembly "${out_dir}/version.S")
  add_custom_command(
    OUTPUT "${block}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${out_dir}"
    COMMAND olm-mkversion
            --file-version "${file_version}"
            --description "${ARG_DESCRIPTION}"
            --product-name "${ARG_PRODUCT_NAME}"
            --original-filename "$<TARGET_FILE_NAME:${target}>"
            --out "${block}"
    DEPENDS olm-mkversion
    COMMENT "Writing the version resource ${file_version} of ${target}"
    VERBATIM)

  file(CONFIGURE OUTPUT "${assembly}" CONTENT [[
/* Generated: the version resource of @target@. */
    .section .olm_version,"aR",@progbits
    .balign 4
    .incbin "@block@"
    .section .note.GNU-stack,"",@progbits
]] @ONLY)
  set_source_files_properties("${assembly}" PROPERTIES OBJECT_DEPENDS "${block}")

  # An object library of its own keeps the target's compiler warnings off the
  # generated assembly.
  add_library(${target}_version_resource OBJECT "${assembly}" "${block}")
  target_link_libraries(${target} PRIVATE ${target}_version_resource)
endfunction()
