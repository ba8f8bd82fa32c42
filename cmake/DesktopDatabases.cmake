# The desktop's caches of menu entries and icons under PREFIX, refreshed after an install or an
# uninstall when their tools exist; a desktop without them reads the directories directly.
function(lunvestra_refresh_desktop_databases prefix)
    find_program(update_desktop_database update-desktop-database)
    if(update_desktop_database AND IS_DIRECTORY "${prefix}/share/applications")
        execute_process(COMMAND "${update_desktop_database}" -q "${prefix}/share/applications")
    endif()
    find_program(gtk_update_icon_cache gtk-update-icon-cache)
    if(gtk_update_icon_cache AND IS_DIRECTORY "${prefix}/share/icons/hicolor")
        # -t: a per-user hicolor tree has no index.theme of its own.
        execute_process(COMMAND "${gtk_update_icon_cache}" -q -t -f
                                "${prefix}/share/icons/hicolor")
    endif()
endfunction()
