# Test support shared by every engine test: the namespace sandbox (tests/support).
add_library(lunvestra_test_support STATIC support/Sandbox.cpp)
target_include_directories(lunvestra_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lunvestra_test_support PUBLIC lunvestra_core GTest::gtest)

# The configuration subsystem.
lunvestra_test(IniValueTest config/IniValueTest.cpp)
lunvestra_test(IniFileTest config/IniFileTest.cpp)
lunvestra_test(ConfigStoreTest config/ConfigStoreTest.cpp)
target_link_libraries(ConfigStoreTest PRIVATE lunvestra_test_support)
lunvestra_test(FirstRunTest config/FirstRunTest.cpp)
lunvestra_test(SettingTest config/SettingTest.cpp)
lunvestra_test(AppPathTest config/AppPathTest.cpp)
lunvestra_test(NotifySettingsTest config/NotifySettingsTest.cpp)
lunvestra_test(ConfigFileFaultTest config/ConfigFileFaultTest.cpp)
target_link_libraries(ConfigFileFaultTest PRIVATE lunvestra_test_support)
lunvestra_test(ConcurrentWriteTest config/ConcurrentWriteTest.cpp)
target_link_libraries(ConcurrentWriteTest PRIVATE lunvestra_test_support)
lunvestra_test(ValueTextTest config/ValueTextTest.cpp)
