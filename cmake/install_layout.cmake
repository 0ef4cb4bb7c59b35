# Where the installed files go (relative to the prefix, /usr for the packages) and
# a helper for the /usr/bin links to programs that live in folders of their own.
include(GNUInstallDirs)

# Programs that find their companions in their own folder (quill its crypto adapter,
# the updater the client folder it updates) get a folder under lib/olm.
set(OLM_INSTALL_LIBDIR "lib/olm")

# olm_install_program_link(name target_path component): installs bin/<name> as a
# relative symbolic link to <target_path> (relative to the prefix). The programs
# read /proc/self/exe, which names the real file, so they still find their folder.
function(olm_install_program_link name target_path component)
  file(RELATIVE_PATH relative "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${target_path}")
  set(link "${CMAKE_CURRENT_BINARY_DIR}/bin-links/${name}")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/bin-links")
  file(CREATE_LINK "${relative}" "${link}" SYMBOLIC)
  install(FILES "${link}" DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endfunction()
