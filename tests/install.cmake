# The per-user install from this build: into a temporary prefix, checked by the real
# validators, the installed check run in a private network namespace, and uninstalled again.
lunvestra_netns_test(InstallTest install/InstallTest.cpp platform/TestNetwork.cpp)
add_dependencies(InstallTest lunvestra lunvestra-check lunvestra-icons)
if(EXISTS ${PROJECT_SOURCE_DIR}/doc/lunvestra-check.1)
    set(man_page 1)
else()
    set(man_page 0)
endif()
target_compile_definitions(InstallTest PRIVATE
    LUNVESTRA_BUILD_DIR="${PROJECT_BINARY_DIR}"
    LUNVESTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LUNVESTRA_CMAKE="${CMAKE_COMMAND}"
    LUNVESTRA_MAN_PAGE=${man_page})
# The documented systemd user timer (doc/metrics.md), pasted into a fresh account after an
# install, its units verified by systemd-analyze and its command run.
add_test(NAME ReadmeTimerWorksAsPasted
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/readme-timer ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(ReadmeTimerWorksAsPasted PROPERTIES SKIP_RETURN_CODE 77)
# make install with a stand-in apt that records what it is asked: no daemon and no test tool
# among it, and no test built. A build of its own, so not repeated under the sanitizers.
if(NOT LUNVESTRA_SANITIZE)
    add_test(NAME MakeInstallAsksForTheProgramsPackagesOnly
        COMMAND ${PROJECT_SOURCE_DIR}/tests/install/make-install-apt ${PROJECT_SOURCE_DIR})
    set_tests_properties(MakeInstallAsksForTheProgramsPackagesOnly PROPERTIES
        SKIP_RETURN_CODE 77 TIMEOUT 3000)
endif()
# Package installs leave no service enabled that was not before them.
add_test(NAME InstallLeavesNoNewServiceEnabled
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/service-guard ${PROJECT_SOURCE_DIR})
# The window's X11 class and Wayland app_id, read under Xvfb and headless sway, match the entry.
add_test(NAME WindowMatchesTheDesktopEntry
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/window-class $<TARGET_FILE:lunvestra>
            ${PROJECT_SOURCE_DIR}/data/org.lunvestra.Lunvestra.desktop.in)
set_tests_properties(WindowMatchesTheDesktopEntry PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
