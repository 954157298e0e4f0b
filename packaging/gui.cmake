# The tovarin-gui package: the window, its desktop entry, icon, AppStream metadata and man
# page: the install component of that name (debian/control holds its description and
# dependencies). Nothing when the window is not built.
if(NOT TARGET tovarin-gui)
    return()
endif()

set(gui_data ${PROJECT_SOURCE_DIR}/gui/data)
install(FILES ${gui_data}/org.tovarin.TovarinGui.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tovarin-gui)
install(FILES ${gui_data}/org.tovarin.TovarinGui.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tovarin-gui)
install(FILES ${gui_data}/org.tovarin.TovarinGui.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tovarin-gui)

# The man page, compressed as the others are (-n: the same text gives the same file).
set(gui_man_page ${CMAKE_CURRENT_BINARY_DIR}/tovarin-gui.1)
add_custom_command(OUTPUT ${gui_man_page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/gui/man/tovarin-gui.1 ${gui_man_page}
    COMMAND ${GZIP_EXECUTABLE} -9nf ${gui_man_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/gui/man/tovarin-gui.1
    COMMENT "Compressing tovarin-gui.1"
    VERBATIM)
add_custom_target(tovarin_gui_man_page ALL DEPENDS ${gui_man_page}.gz)
install(FILES ${gui_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tovarin-gui)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovarin-gui COMPONENT tovarin-gui)
