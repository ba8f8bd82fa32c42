# cmake -DMANIFEST=BUILD/install_manifest.txt -P Uninstall.cmake
# Removes every file and link the install recorded, then the directories under the prefix that
# this leaves empty. The user's lunvestra.ini and lunvestra.log are never in the manifest, and
# are kept even if they were.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/DesktopDatabases.cmake)

if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (install from this build "
                        "first).")
endif()
file(STRINGS "${MANIFEST}" installed)

# The prefix is where the link to lunvestra-check lives; nothing at or above it is pruned.
set(prefix "")
foreach(path IN LISTS installed)
    if(path MATCHES "^(.*)/bin/lunvestra-check$")
        set(prefix "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(prefix STREQUAL "")
    message(FATAL_ERROR "${MANIFEST} names no bin/lunvestra-check: not a Lunvestra install.")
endif()

set(directories "")
foreach(path IN LISTS installed)
    get_filename_component(name "${path}" NAME)
    if(name STREQUAL "lunvestra.ini" OR name STREQUAL "lunvestra.log")
        continue()
    endif()
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
        message(STATUS "Removing: ${path}")
        file(REMOVE "${path}")
        if(IS_SYMLINK "${path}" OR EXISTS "${path}")
            message(FATAL_ERROR "Cannot remove ${path}")
        endif()
    else()
        message(STATUS "Already gone: ${path}")
    endif()
    get_filename_component(directory "${path}" DIRECTORY)
    list(APPEND directories "${directory}")
endforeach()

lunvestra_refresh_desktop_databases("${prefix}")

# A cache the refresh left in a directory that now holds nothing else indexes nothing.
foreach(cache "share/applications/mimeinfo.cache" "share/icons/hicolor/icon-theme.cache")
    get_filename_component(directory "${prefix}/${cache}" DIRECTORY)
    file(GLOB_RECURSE others LIST_DIRECTORIES false "${directory}/*")
    if(others STREQUAL "${prefix}/${cache}")
        message(STATUS "Removing: ${prefix}/${cache}")
        file(REMOVE "${prefix}/${cache}")
    endif()
endforeach()

# Deepest first, so a parent is looked at after its children.
list(REMOVE_DUPLICATES directories)
list(SORT directories ORDER DESCENDING)
foreach(directory IN LISTS directories)
    while(IS_DIRECTORY "${directory}" AND NOT directory STREQUAL prefix)
        cmake_path(IS_PREFIX prefix "${directory}" NORMALIZE below)
        file(GLOB entries LIST_DIRECTORIES true "${directory}/*" "${directory}/.*")
        if(NOT below OR entries)
            break()
        endif()
        file(REMOVE_RECURSE "${directory}")
        get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
endforeach()
