# Private network namespaces for tests that send ICMP or need fixed name lookups; also used by
# the poll-cycle tests and the benchmarks.
add_library(lunvestra_netns_support STATIC support/NetNamespace.cpp)
target_include_directories(lunvestra_netns_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

# A test binary whose main enters a private namespace before anything else runs.
function(lunvestra_netns_test name)
    add_executable(${name} ${ARGN} ${CMAKE_CURRENT_SOURCE_DIR}/platform/NamespaceMain.cpp)
    target_link_libraries(${name} PRIVATE lunvestra_core lunvestra_netns_support GTest::gtest)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

lunvestra_test(IcmpPacketTest platform/IcmpPacketTest.cpp)
lunvestra_test(IpAddressTest platform/IpAddressTest.cpp)
lunvestra_test(ClockTest platform/ClockTest.cpp)
lunvestra_test(ThreadsTest platform/ThreadsTest.cpp)
lunvestra_test(MemoryMapsTest platform/MemoryMapsTest.cpp)
lunvestra_test(ProcessRightsTest platform/ProcessRightsTest.cpp)
lunvestra_netns_test(ResolverTest platform/ResolverTest.cpp platform/TestNetwork.cpp)
lunvestra_netns_test(LinuxEchoTest platform/LinuxEchoTest.cpp platform/TestNetwork.cpp)
lunvestra_netns_test(Icmp6NetTest platform/Icmp6NetTest.cpp platform/TestNetwork.cpp)
lunvestra_netns_test(RoundTripNetTest platform/RoundTripNetTest.cpp platform/DelayedResponder.cpp
    platform/TestNetwork.cpp)
lunvestra_test(SessionBusTest platform/SessionBusTest.cpp)
lunvestra_test(PrivateDirectoryTest platform/PrivateDirectoryTest.cpp)
# libcanberra's ALSA driver playing into a file.
if(TARGET lunvestra_sound)
    lunvestra_test(CanberraSoundTest platform/CanberraSoundTest.cpp)
    target_link_libraries(CanberraSoundTest PRIVATE lunvestra_sound)
endif()
