# Install step: the desktop entry, whose Exec names the installed link by its full path: a
# desktop session's PATH often lacks PREFIX/bin until the next login.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/lunvestra")
if(exec MATCHES "[^A-Za-z0-9/._+-]")
    # Quoted as the desktop entry format asks: \ " ` $ escaped inside the quotes, then every
    # backslash escaped once more as the key's string value.
    foreach(special "\\" "\"" "`" "$")
        string(REPLACE "${special}" "\\${special}" exec "${exec}")
    endforeach()
    set(exec "\"${exec}\"")
    string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
string(REPLACE "%" "%%" LUNVESTRA_EXEC "${exec}")

file(READ "${LUNVESTRA_DESKTOP_TEMPLATE}" entry)
string(CONFIGURE "${entry}" entry @ONLY)
set(desktop "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/${LUNVESTRA_APP_ID}.desktop")
message(STATUS "Installing: ${desktop}")
file(WRITE "${desktop}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${desktop}")
