# Debian packages, one per install component, made by `cpack -G DEB` in a build
# folder (scripts/package.sh). The programs' own install() rules sit next to their
# targets; this file adds the files that belong to no target, the copyright and
# changelog of each package, and the package fields.
#
#   olm-quill           quill, its systemd user unit, the starter for sessions without
#                       one and its desktop autostart entry, the browser trust helper,
#                       the example Local Network Access policy (documentation only)
#                       and the reference of its JSON interface
#   olm-crypto-standin  the stand-in crypto adapter library, its provisioning script
#                       and the stand-in time-stamp authority and OCSP responder
#   olm-tools           olm-reg and olm-mkversion
#   olm-appserver       the stand-in application server, a local update server for tests
#   olm-updater         the updater and a template connection file for new client folders

set(OLM_PACKAGE_MAINTAINER "Olm developers <olm-dev@example.org>"
    CACHE STRING "The Maintainer field of the Debian packages")

# The packages install under /usr whatever CMAKE_INSTALL_PREFIX says; the unit file
# names the program by this path.
set(OLM_PACKAGE_PREFIX "/usr")
set(OLM_DEB_RELEASE 1)
set(OLM_DEB_VERSION "${PROJECT_VERSION}-${OLM_DEB_RELEASE}")

# component:package, in the order the packages are described below.
set(OLM_DEB_COMPONENTS
    quill:olm-quill crypto_standin:olm-crypto-standin tools:olm-tools
    appserver:olm-appserver updater:olm-updater)

# --- Files that belong to no target -------------------------------------------------

# The user unit of the home-folder installation, pointed at the packaged program and
# at a certificate folder of the user's own: the program folder is not the user's
# to write, so the first start makes the key and certificate there.
file(READ "${PROJECT_SOURCE_DIR}/install/quill.service" olm_unit)
set(olm_unit_from "# install/install-quill.sh puts it in ~/.config/systemd/user/ with ExecStart set to\n# the installed program.\n")
set(olm_unit_to "# Installed by the olm-quill package; its first start makes the user's key and\n# certificate (srvcert.pem, srvkey.pem) in ~/.local/share/olm/quill/.\n")
string(FIND "${olm_unit}" "${olm_unit_from}" olm_found)
string(REGEX MATCH "\nExecStart=[^\n]*" olm_exec "${olm_unit}")
if(olm_found EQUAL -1 OR NOT olm_exec)
  message(FATAL_ERROR "install/quill.service changed: update cmake/packaging.cmake to match")
endif()
string(REPLACE "${olm_unit_from}" "${olm_unit_to}" olm_unit "${olm_unit}")
string(REPLACE "${olm_exec}"
       "\nExecStart=${OLM_PACKAGE_PREFIX}/bin/quill --certificate-folder=%h/.local/share/olm/quill"
       olm_unit "${olm_unit}")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/packaging/quill.service" CONTENT "${olm_unit}")
install(FILES "${CMAKE_BINARY_DIR}/packaging/quill.service"
        DESTINATION lib/systemd/user COMPONENT quill)
install(PROGRAMS "${PROJECT_SOURCE_DIR}/install/trust-quill-certificate.sh"
                 "${PROJECT_SOURCE_DIR}/install/start-quill.sh"
        DESTINATION ${OLM_INSTALL_LIBDIR}/quill COMPONENT quill)
# Desktop sessions start the service through this entry, with or without a systemd
# user manager (start-quill.sh starts the unit when there is one). A conffile: an
# administrator may add Hidden=true to turn it off for everyone.
install(FILES "${PROJECT_SOURCE_DIR}/install/olm-quill.desktop"
        DESTINATION /etc/xdg/autostart COMPONENT quill)
install(FILES "${PROJECT_SOURCE_DIR}/docs/api.md"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/olm-quill COMPONENT quill)
# An example for administrators, not in force: a browser reads policies only from
# its managed-policy folder.
install(FILES "${PROJECT_SOURCE_DIR}/install/local-network-access-policy.json"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/olm-quill COMPONENT quill)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/Olm2Clnt.ini"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/olm-updater COMPONENT updater)

# Every package: its copyright file and its Debian changelog.
string(TIMESTAMP OLM_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(pair ${OLM_DEB_COMPONENTS})
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 OLM_DEB_PACKAGE)
  set(doc_dir "${CMAKE_BINARY_DIR}/packaging/${OLM_DEB_PACKAGE}")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in" "${doc_dir}/changelog.Debian" @ONLY)
  execute_process(COMMAND gzip -n -9 -c "${doc_dir}/changelog.Debian"
                  OUTPUT_FILE "${doc_dir}/changelog.Debian.gz" COMMAND_ERROR_IS_FATAL ANY)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${doc_dir}/changelog.Debian.gz"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${OLM_DEB_PACKAGE} COMPONENT ${component})
  string(TOUPPER "${component}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${OLM_DEB_PACKAGE}")
  list(APPEND olm_components "${component}")
endforeach()

# --- Package fields -----------------------------------------------------------------

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "olm")
set(CPACK_PACKAGE_VENDOR "Olm")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Olm workstation programs")
set(CPACK_PACKAGE_CONTACT "${OLM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${OLM_PACKAGE_PREFIX}")
set(CPACK_COMPONENTS_ALL ${olm_components})
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${OLM_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OLM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_QUILL_PACKAGE_SECTION utils)
# certutil (libnss3-tools) for the browser trust script.
set(CPACK_DEBIAN_QUILL_PACKAGE_RECOMMENDS "olm-crypto-standin, libnss3-tools")
set(CPACK_DEBIAN_QUILL_PACKAGE_SUGGESTS "olm-tools")
# prerm stops the users' running services on removal; conffiles names the autostart
# entry in /etc.
set(CPACK_DEBIAN_QUILL_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/olm-quill/prerm" "${PROJECT_SOURCE_DIR}/packaging/olm-quill/conffiles")
set(CPACK_DEBIAN_QUILL_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_QUILL_DESCRIPTION "signing service of the Olm web client
quill listens on 127.0.0.1 (HTTP 50003, HTTPS 50004) for JSON requests from
the pages of the Olm web client: it signs data and hashes, lists the user's
certificates and makes keys and certificate requests through the crypto adapter
library in /usr/lib/olm/quill.
Desktop sessions start it for each user (an autostart entry; through the
systemd user unit quill.service where a user manager runs);
/usr/lib/olm/quill/start-quill.sh starts it by hand. Its first start makes the
user's own key and certificate for 127.0.0.1;
/usr/lib/olm/quill/trust-quill-certificate.sh makes the user's browsers trust
that certificate. The reference of the JSON interface (api.md) and an example
browser policy for web clients on public addresses are in
/usr/share/doc/olm-quill. Removing the package stops the users' running
services.")

set(CPACK_DEBIAN_CRYPTO_STANDIN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_CRYPTO_STANDIN_PACKAGE_DEPENDS "libengine-gost-openssl, openssl")
set(CPACK_DEBIAN_CRYPTO_STANDIN_PACKAGE_RECOMMENDS "olm-tools")
set(CPACK_DEBIAN_CRYPTO_STANDIN_PACKAGE_ENHANCES "olm-quill")
set(CPACK_DEBIAN_CRYPTO_STANDIN_DESCRIPTION "stand-in crypto adapter for the Olm signing service
A crypto adapter library for quill with real GOST R 34.10-2012 signatures, key
pairs and certificate requests through OpenSSL and its GOST engine, for tests
and demonstrations in place of a certified cryptographic provider.
olm-crypto-provision OUTDIR makes a test certification authority and user
certificates and fills the user's certificate store and key containers (as
root it also registers the provider names with olm-reg). olm-tsa answers time
stamps, OCSP and the revocation list of that test authority on 127.0.0.1:50005,
for long-term (CAdES-X Long Type 1) signatures.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "registry and version resource tools of the Olm programs
olm-reg reads and writes the settings hives of the Olm programs (SQLite files
in place of the Windows registry) in the manner of reg.exe: add, query,
delete, export and import of .reg files.
olm-mkversion writes a version resource block, or a minimal PE executable
carrying one, for giving test files of a client folder their versions.")

set(CPACK_DEBIAN_APPSERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_APPSERVER_DESCRIPTION "local stand-in of the Olm application server for update tests
olm-appserver plays the Olm application server on 127.0.0.1 for the updater:
it publishes a reference client folder (--reference DIR), so that an
administrator can test client folders and their updates without the real
server. Logins, jobs, data sets and fault injection are configurable.")

set(CPACK_DEBIAN_UPDATER_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_UPDATER_PACKAGE_SUGGESTS "olm-appserver")
# The windows travel inside the program file as a module loaded at run time, which
# the library scan of the package does not see: what it needs, as that scan gives it
# for the module.
set(CPACK_DEBIAN_UPDATER_PACKAGE_DEPENDS "libqt6core6 (>= 6.4.0), libqt6gui6 (>= 6.1.2), libqt6widgets6 (>= 6.1.2)")
set(CPACK_DEBIAN_UPDATER_DESCRIPTION "updater of the Olm client program folder
The updater keeps the folder of the Olm client program in step with a reference
copy published by the application server or on a shared folder, staging every
change and committing or rolling back the whole update, then restarts the
client.
A client folder holds a copy of /usr/lib/olm/updater/updater, the connection
file Olm2Clnt.ini (a template is in /usr/share/olm-updater) and the client.")

include(CPack)
