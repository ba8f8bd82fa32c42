# Per-user install: the programs in PREFIX/lib/lunvestra, which their user owns, because the
# configuration and the log live beside the real executable; PREFIX/bin holds symlinks to them.
# `cmake --install` records every file it writes (the links too) in install_manifest.txt, which
# the uninstall target reads back.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME lunvestra)
set(LUNVESTRA_APP_ID org.lunvestra.Lunvestra)
set(LUNVESTRA_LIBEXEC_DIR lib/lunvestra)

set(programs lunvestra-check)
if(LUNVESTRA_UI)
    list(PREPEND programs lunvestra)
endif()
install(TARGETS ${programs} RUNTIME DESTINATION ${LUNVESTRA_LIBEXEC_DIR})
# Everything install puts in place and nothing more: what make run and make install build.
add_custom_target(lunvestra-programs)
add_dependencies(lunvestra-programs ${programs})
if(LUNVESTRA_UI)
    add_dependencies(lunvestra-programs lunvestra-icons)
endif()

install(CODE "set(LUNVESTRA_PROGRAMS \"${programs}\")
set(LUNVESTRA_LIBEXEC_DIR \"${LUNVESTRA_LIBEXEC_DIR}\")
set(LUNVESTRA_APP_ID \"${LUNVESTRA_APP_ID}\")
set(LUNVESTRA_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/${LUNVESTRA_APP_ID}.desktop.in\")
set(LUNVESTRA_UI \"${LUNVESTRA_UI}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallLinks.cmake)

if(LUNVESTRA_UI)
    install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallDesktopEntry.cmake)
    install(FILES data/${LUNVESTRA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
    install(FILES ${LUNVESTRA_ICON_DIR}/scalable/apps/${LUNVESTRA_ICON_NAME}.svg
            DESTINATION share/icons/hicolor/scalable/apps)
    foreach(size IN LISTS LUNVESTRA_ICON_SIZES)
        install(FILES ${LUNVESTRA_ICON_DIR}/${size}x${size}/apps/${LUNVESTRA_ICON_NAME}.png
                DESTINATION share/icons/hicolor/${size}x${size}/apps)
    endforeach()
endif()

# Written by the lunvestra-check round-trip work; installed once it is there.
if(EXISTS ${PROJECT_SOURCE_DIR}/doc/lunvestra-check.1)
    install(FILES doc/lunvestra-check.1 DESTINATION share/man/man1)
endif()

if(LUNVESTRA_UI)
    install(FILES doc/lunvestra.1 DESTINATION share/man/man1)
endif()

install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/RefreshDesktopDatabases.cmake)

add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
            -P ${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake
    COMMENT "Removing what install put in place"
    VERBATIM)
