# What `cmake --install` puts where.
#
#   bin/quelbrin                          the program
#   libexec/quelbrin/quelbrin-helper      (Linux) what writes the system's hosts
#                                         file with root's rights, through pkexec
#   share/doc/quelbrin/LICENSE            its licence
# and on Linux
#   share/applications/quelbrin.desktop   the menu entry
#   share/icons/hicolor/NxN/apps/         its icon, 16 to 256 pixels
#   share/man/man1/quelbrin.1             the manual page
#   share/metainfo/                       what software centres show of it
#   lib/quelbrin/drivers/etc/hosts        a symbolic link to /etc/hosts
#   the polkit action that lets pkexec start the helper as root: in
#   /usr/share/polkit-1/actions, the only folder polkit reads, for the
#   prefixes /usr and /usr/local; under any other prefix in its
#   share/polkit-1/actions, to be copied there
#
# The program finds the hosts file in ComSpec's folder, under
# drivers\etc\hosts, on every system. On Linux lib/quelbrin/ stands in for that
# folder: the menu entry starts the program with ComSpec naming a file in it,
# so that the program reaches /etc/hosts through the link. Started from a
# terminal, without ComSpec, it still uses the current folder's
# drivers/etc/hosts.
include(GNUInstallDirs)

if(TARGET quelbrin)
  install(TARGETS quelbrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET quelbrin-helper)
  install(TARGETS quelbrin-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quelbrin)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET quelbrin AND UNIX AND NOT APPLE)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/quelbrin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/org.example.quelbrin.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # The menu entry names the installed program and folder by their full paths,
  # so it is written when the prefix is known: at install time, where
  # `cmake --install --prefix` may still change it.
  install(CODE "
    set(QUELBRIN_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/resources/quelbrin.desktop\")
    set(QUELBRIN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(QUELBRIN_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(QUELBRIN_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
    set(QUELBRIN_SYSTEM_FOLDER lib/quelbrin)
    set(QUELBRIN_SYSTEM_HOSTS /etc/hosts)
    set(QUELBRIN_POLICY_TEMPLATE \"${PROJECT_SOURCE_DIR}/resources/org.example.quelbrin.write-hosts.policy.in\")
  ")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_menu_entry.cmake)
endif()
