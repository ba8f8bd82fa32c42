# Fault and bad-input suite: hostile files, stray ICMP traffic, a long soak, full and read-only
# disks. Every test here runs in `make test`.

# The fuzz target's seeds, replayed through the same checks in the ordinary build.
add_executable(IniFuzzCorpusTest fuzz/IniFuzz.cpp fuzz/ReplayMain.cpp)
target_link_libraries(IniFuzzCorpusTest PRIVATE lunvestra_core)
add_test(NAME IniFuzzCorpusTest COMMAND IniFuzzCorpusTest ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)

lunvestra_test(HandEditedConfigTest fault/HandEditedConfigTest.cpp)
lunvestra_test(FileFaultTest fault/FileFaultTest.cpp)
target_link_libraries(FileFaultTest PRIVATE lunvestra_test_support)

# Real ICMP inside a private network namespace, loopback only.
lunvestra_netns_test(StrayTrafficTest fault/StrayTrafficTest.cpp fault/FaultNetwork.cpp)
lunvestra_netns_test(SoakTest fault/SoakTest.cpp fault/FaultNetwork.cpp)
