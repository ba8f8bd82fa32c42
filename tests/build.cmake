# Building only the programs needs no GoogleTest: configure a fresh tree with it hidden.
add_test(NAME ConfiguresWithoutGoogleTest
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${PROJECT_BINARY_DIR}/without-gtest
            -G ${CMAKE_GENERATOR} -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
            -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
