# Install step. A staged install (DESTDIR) leaves the caches to whoever installs the stage.
include(${CMAKE_CURRENT_LIST_DIR}/DesktopDatabases.cmake)
if("$ENV{DESTDIR}" STREQUAL "")
    lunvestra_refresh_desktop_databases("${CMAKE_INSTALL_PREFIX}")
endif()
