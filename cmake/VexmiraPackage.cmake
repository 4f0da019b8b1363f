# The Debian package, made by CPack from a build in the package's layout (VEXMIRA_PACKAGE, the default
# on Linux; scripts/package): the program under /opt/vexmira with a link in /usr/bin, the desktop file,
# the icon theme, and the manual, the licence and the Debian copyright and changelog under /usr/share/doc/vexmira.

# The program's own folder; the rest of the package goes under the /usr prefix.
set(VEXMIRA_PACKAGE_ROOT /opt/vexmira)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ${VEXMIRA_PACKAGE_ROOT}/vexmira \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/vexmira\" SYMBOLIC)
")

# Debian wants a copyright file and a compressed changelog beside the documentation.
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/copyright COPYONLY)
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/changelog
  "vexmira (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- Vexmira <support@vexmira.com>  ${changelog_date}\n")
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(vexmira_package_files ALL DEPENDS ${changelog})
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The updater's helper runs through pkexec under an action of its own, whose message names the update.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.vexmira.update.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vexmira)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexmira)
set(CPACK_PACKAGE_VENDOR Vexmira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vexmira <support@vexmira.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen capture, annotation and private upload tool")
# The synopsis is the summary above; CPack indents this as the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vexmira lives in the system tray. It captures a screen region on a frozen
snapshot of the desktop, annotates or redacts it, reads its text, uploads it
privately to a Vexmira Cloud, records screen regions to MP4 and keeps an
upload history with previews and share links.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VEXMIRA_DEFAULT_SITE})
# Shared libraries are found by dpkg-shlibdeps; these are the programs, plug-ins, libraries and data
# loaded at run time (libcurl4: libcurl.so.4 is loaded on the first request, so dpkg-shlibdeps does not
# see it; qt6-qpa-plugins: Qt's platform plug-ins beyond the X11 one, which libqt6gui6 holds on Debian 12;
# ca-certificates: without the certificate store every HTTPS request fails). Qt's and curl's packages
# only recommend the last two.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libcurl4, qt6-qpa-plugins, ca-certificates, qt6-image-formats-plugins, tesseract-ocr, tesseract-ocr-eng, ffmpeg, xdg-utils, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav")
# The updater asks for the administrator through pkexec; without it the desktop installs the package.
# In a Wayland session the program runs on the toolkit's Wayland platform, takes the desktop's picture
# through the desktop portal, and records its screen cast with GStreamer (plugins-good is a dependency).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pkexec, qt6-wayland, xdg-desktop-portal, gstreamer1.0-tools, gstreamer1.0-pipewire, gstreamer1.0-plugins-ugly")
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The second package, vexmira-cloud: the server with its systemd unit, its options file and its manual
# page, made from the install component "server"; the package above holds every other component.
# scripts/package makes both; CPackServerConfig.cmake is the configuration above with the server's
# names, dependencies and maintainer scripts written over it.
set(server_doc ${CMAKE_INSTALL_DATADIR}/doc/vexmira-cloud)
set(server_changelog ${PROJECT_BINARY_DIR}/packaging/vexmira-cloud/changelog.gz)
set(server_manpage ${PROJECT_BINARY_DIR}/packaging/vexmira-cloud/vexmira-cloud.1.gz)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/vexmira-cloud/changelog
  "vexmira-cloud (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- Vexmira <support@vexmira.com>  ${changelog_date}\n")
add_custom_command(OUTPUT ${server_changelog}
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/vexmira-cloud/changelog > ${server_changelog}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/vexmira-cloud/changelog VERBATIM)
add_custom_command(OUTPUT ${server_manpage}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/vexmira-cloud/vexmira-cloud.1 > ${server_manpage}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/vexmira-cloud/vexmira-cloud.1 VERBATIM)
add_custom_target(vexmira_cloud_package_files ALL DEPENDS ${server_changelog} ${server_manpage})
if(TARGET vexmira-cloud)
  install(TARGETS vexmira-cloud RUNTIME DESTINATION bin COMPONENT server)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vexmira-cloud/vexmira-cloud.service
        DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vexmira-cloud/default DESTINATION /etc/default
        RENAME vexmira-cloud COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vexmira-cloud/copyright ${server_changelog}
              ${PROJECT_SOURCE_DIR}/docs/Vexmira-User-Manual.txt ${PROJECT_SOURCE_DIR}/docs/EULA.txt
        DESTINATION ${server_doc} COMPONENT server)
install(FILES ${server_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)

# The program's package holds the files of no named component.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)

set(server_scripts ${PROJECT_SOURCE_DIR}/packaging/vexmira-cloud)
file(READ ${PROJECT_BINARY_DIR}/CPackConfig.cmake program_config)
file(WRITE ${PROJECT_BINARY_DIR}/CPackServerConfig.cmake "${program_config}
# The server's package.
set(CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};server;/\")
set(CPACK_PACKAGE_NAME \"vexmira-cloud\")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"self-hosted Vexmira Cloud server\")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION \"The server that Vexmira uploads to, run on your own machine: accounts with
passwords and six-digit codes, private screenshots and recordings, share
links with a preview page, picture frames and published updates. It keeps
its data in SQLite and a folder of files under /var/lib/vexmira-cloud and
runs as a systemd service under a system user of its own.\")
set(CPACK_DEBIAN_PACKAGE_SECTION \"web\")
set(CPACK_DEBIAN_PACKAGE_DEPENDS \"adduser\")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS \"\")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA \"${server_scripts}/postinst;${server_scripts}/prerm;${server_scripts}/postrm;${server_scripts}/conffiles\")
")
