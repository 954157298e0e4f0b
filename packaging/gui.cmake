# The tovarin-gui package: the window, its desktop entry, icon, AppStream metadata and man
# page, on the libtovarin1 package. Included just before include(CPack), so that its install
# rules and its component are among those CPack packs; nothing when the window is not built.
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

list(APPEND CPACK_COMPONENTS_ALL tovarin-gui)
set(CPACK_DEBIAN_TOVARIN-GUI_PACKAGE_NAME tovarin-gui)
# Qt's libraries come from dpkg-shlibdeps; the library it links is named here, as for the
# tool. The udev rule that lets a user open the board is in the tovarctl package.
set(CPACK_DEBIAN_TOVARIN-GUI_PACKAGE_DEPENDS "libtovarin1 (= ${PROJECT_VERSION}), tovarctl (= ${PROJECT_VERSION})")
if(TARGET tovarin-emu)
    set(CPACK_DEBIAN_TOVARIN-GUI_PACKAGE_SUGGESTS tovarin-emu)
endif()
string(JOIN "\n" CPACK_DEBIAN_TOVARIN-GUI_DESCRIPTION
    "Window for programming the Tovarin FPGA board"
    "tovarin-gui shows the Tovarin boards attached over USB and the sixteen slots"
    "of the chosen board's flash: what each holds and how full it is. A core's"
    "bitstream and ROM dropped on a slot are programmed and verified after one"
    "confirmation, with progress and Cancel; slots can be compared, erased and"
    "started. Every write is recorded with the files' SHA-256, and a failed run"
    "names the range to program again. It works from the keyboard and with a"
    "screen reader.")
