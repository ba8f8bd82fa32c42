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
# The README's systemd user timer, pasted into a fresh account after an install, its units
# verified by systemd-analyze and its command run.
add_test(NAME ReadmeTimerWorksAsPasted
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/readme-timer ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(ReadmeTimerWorksAsPasted PROPERTIES SKIP_RETURN_CODE 77)
