# What `cmake --install` adds beside the two programs, and the .deb that CPack builds from it.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/client.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/shell/icons/client.xpm DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME client)
set(CPACK_PACKAGE_VENDOR "The Client developers")
set(CPACK_PACKAGE_CONTACT "The Client developers <client@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UDP screen sharing client for X11 and Wayland, with a stand-in server")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Client shows the screen of a server, or sends this machine's screen to it, over UDP.\n client-server is a stand-in server to try it with.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the binaries really link decide the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library link names them: Qt's Wayland platform for a native window
# on a Wayland desktop, and the portal through which the screen is shared there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-desktop-portal, pipewire")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
