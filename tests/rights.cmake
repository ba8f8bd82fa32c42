# Both programs with the raw-socket file capability, run as nobody in private network
# namespaces without ping sockets, and a style plugin that tries to reach their raw sockets.
add_library(lunvestratrap MODULE rights/TrapStylePlugin.cpp)
set_target_properties(lunvestratrap PROPERTIES AUTOMOC ON)
target_link_libraries(lunvestratrap PRIVATE Qt6::Widgets)

lunvestra_test(RightsTest rights/RightsTest.cpp)
target_link_libraries(RightsTest PRIVATE lunvestra_netns_support)
add_dependencies(RightsTest lunvestra lunvestra-check lunvestratrap)
target_compile_definitions(RightsTest PRIVATE
    LUNVESTRA_CHECK="$<TARGET_FILE:lunvestra-check>"
    LUNVESTRA_PROGRAM="$<TARGET_FILE:lunvestra>"
    LUNVESTRA_TRAP_PLUGIN="$<TARGET_FILE:lunvestratrap>")
