lunvestra_test(TicmpTest monitor/TicmpTest.cpp)
lunvestra_test(PollCycleTest monitor/PollCycleTest.cpp)
lunvestra_test(OneShotCycleTest monitor/OneShotCycleTest.cpp)
lunvestra_test(PreparedEchoTest monitor/PreparedEchoTest.cpp)
lunvestra_test(WorkerStacksTest monitor/WorkerStacksTest.cpp)
lunvestra_test(OutageLogTest monitor/OutageLogTest.cpp)
lunvestra_test(PublicationTest monitor/PublicationTest.cpp)
target_link_libraries(PublicationTest PRIVATE lunvestra_test_support)
lunvestra_test(CheckMainTest monitor/CheckMainTest.cpp)
target_compile_definitions(CheckMainTest PRIVATE LUNVESTRA_CHECK="$<TARGET_FILE:lunvestra-check>")
add_dependencies(CheckMainTest lunvestra-check)
target_link_libraries(CheckMainTest PRIVATE lunvestra_test_support)
# Real ICMP inside a private network namespace, loopback only.
lunvestra_netns_test(PollCycleNetTest monitor/PollCycleNetTest.cpp platform/TestNetwork.cpp)
target_compile_definitions(PollCycleNetTest PRIVATE LUNVESTRA_CHECK="$<TARGET_FILE:lunvestra-check>")
add_dependencies(PollCycleNetTest lunvestra-check)
lunvestra_test(TransitionsTest monitor/TransitionsTest.cpp)
lunvestra_test(SoundCuesTest monitor/SoundCuesTest.cpp)
lunvestra_test(RowWordsTest monitor/RowWordsTest.cpp)
lunvestra_test(HistoryTest monitor/HistoryTest.cpp)
lunvestra_test(HistoryStoreTest monitor/HistoryStoreTest.cpp)
lunvestra_test(HistoryExportTest monitor/HistoryExportTest.cpp)
lunvestra_test(RangeFiguresTest monitor/RangeFiguresTest.cpp)
lunvestra_test(CheckOutputTest monitor/CheckOutputTest.cpp)
# The check's metrics and JSON read by the real readers, in a private network namespace.
lunvestra_netns_test(CheckFormatsNetTest monitor/CheckFormatsNetTest.cpp platform/TestNetwork.cpp)
# promtool and node_exporter come unpacked, not installed, by scripts/install-deps test.
set(LUNVESTRA_TOOLS_DIR ${PROJECT_BINARY_DIR}/tools CACHE PATH
    "Where scripts/install-deps unpacked promtool and node_exporter")
target_compile_definitions(CheckFormatsNetTest PRIVATE LUNVESTRA_CHECK="$<TARGET_FILE:lunvestra-check>"
                                                       LUNVESTRA_TOOLS_DIR="${LUNVESTRA_TOOLS_DIR}"
                                                       LUNVESTRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(CheckFormatsNetTest lunvestra-check)
# The manual pages, formatted by groff with every warning on: any warning fails.
foreach(page IN ITEMS Check:lunvestra-check Program:lunvestra)
    string(REPLACE ":" ";" page ${page})
    list(GET page 0 test)
    list(GET page 1 file)
    add_test(NAME ${test}ManPageFormatsCleanly
        COMMAND sh -c "out=$(groff -man -ww -z -Tutf8 \"$0\" 2>&1) && [ -z \"$out\" ] || { echo \"$out\"; exit 1; }"
            ${PROJECT_SOURCE_DIR}/doc/${file}.1)
endforeach()
lunvestra_test(PlotLayoutTest monitor/PlotLayoutTest.cpp)
lunvestra_test(HistoryRecorderTest monitor/HistoryRecorderTest.cpp)
target_link_libraries(HistoryRecorderTest PRIVATE lunvestra_test_support)
# The History windows' reader thread and the halves of a read; also under ThreadSanitizer.
lunvestra_test(ReadThreadTest monitor/ReadThreadTest.cpp)
