# What `cmake --install` adds beside the two programs, and the .deb that CPack builds from it.
# The menu entry, its icon and the metadata are named after the component id, as the desktops
# look them up by it (the window's Wayland app_id is the same, see main.cpp).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/net.screenpair.Client.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/shell/icons/client.xpm DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps
  RENAME net.screenpair.Client.xpm)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/net.screenpair.Client.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual pages and the changelog, compressed as Debian installs them (-n: the same bytes on every build).
set(manual_pages)
foreach(page client.1 client-server.1 changelog)
  set(compressed ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/${page} ${CMAKE_BINARY_DIR}/packaging/${page}
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page} VERBATIM)
  list(APPEND manual_pages ${compressed})
endforeach()
list(POP_BACK manual_pages changelog)
add_custom_target(manual_pages ALL DEPENDS ${manual_pages} ${changelog})
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# What Debian wants beside every package: its changelog and its copyright.
install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/client)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME client)
set(CPACK_PACKAGE_VENDOR "The Client developers")
set(CPACK_PACKAGE_CONTACT "The Client developers <client@screenpair.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UDP screen sharing client for X11 and Wayland, with a stand-in server")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Client shows the screen of a server, or sends this machine's screen to it,\n over UDP. client-server is a stand-in server to try it with.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the binaries really link decide the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library link names them: Qt's Wayland platform for a native window
# on a Wayland desktop, and the portal through which the screen is shared there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-desktop-portal, pipewire")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
