# Install step: PREFIX/bin/NAME -> ../lib/lunvestra/NAME for each program. The links are relative,
# so a moved prefix keeps working, and recorded in the manifest like every installed file.
set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
file(MAKE_DIRECTORY "${bin}")
foreach(program IN LISTS LUNVESTRA_PROGRAMS)
    set(target "../${LUNVESTRA_LIBEXEC_DIR}/${program}")
    message(STATUS "Installing: ${bin}/${program} -> ${target}")
    file(CREATE_LINK "${target}" "${bin}/${program}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${bin}/${program}")
endforeach()
