# Building only the programs needs no GoogleTest: configure a fresh tree with it hidden.
add_test(NAME ConfiguresWithoutGoogleTest
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${PROJECT_BINARY_DIR}/without-gtest
            -G ${CMAKE_GENERATOR} -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
            -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})

# Hardening as Debian's packages have it, read off both programs. Sanitizer builds leave
# _FORTIFY_SOURCE out, and it needs an optimising build.
if(LUNVESTRA_UI AND NOT LUNVESTRA_SANITIZE AND CMAKE_BUILD_TYPE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_test(NAME ProgramsAreHardened
        COMMAND ${PROJECT_SOURCE_DIR}/tests/install/hardened
                $<TARGET_FILE:lunvestra> $<TARGET_FILE:lunvestra-check>)
endif()
# No system call outside platform/: the other parts reach the system only through its seams.
add_test(NAME SystemCallsOnlyInPlatform
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/layout/system-calls ${PROJECT_SOURCE_DIR})
