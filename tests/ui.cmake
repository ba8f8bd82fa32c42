# The Qt program's widgets and forms, driven for real on the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test Widgets)

function(lunvestra_ui_test name)
    add_executable(${name} ${ARGN})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE lunvestra_ui Qt6::Test)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT 120)
endfunction()

lunvestra_ui_test(KrLedTest ui/KrLedTest.cpp)
lunvestra_ui_test(LampIconTest ui/LampIconTest.cpp)
lunvestra_ui_test(ErrorBoxTest ui/ErrorBoxTest.cpp)
lunvestra_ui_test(IntervalTimerTest ui/IntervalTimerTest.cpp)
lunvestra_ui_test(Unit1Test ui/Unit1Test.cpp)
lunvestra_ui_test(Unit3Test ui/Unit3Test.cpp)
lunvestra_ui_test(MenuMachineTest ui/MenuMachineTest.cpp)
lunvestra_ui_test(Unit2Test ui/Unit2Test.cpp)
lunvestra_ui_test(TitleBarRoomTest ui/TitleBarRoomTest.cpp)
lunvestra_ui_test(HistoryWindowTest ui/HistoryWindowTest.cpp)
lunvestra_ui_test(PlainTextTest ui/PlainTextTest.cpp)
lunvestra_ui_test(KeyboardTest ui/KeyboardTest.cpp)
lunvestra_ui_test(AwarenessTest ui/AwarenessTest.cpp)
lunvestra_ui_test(NotifierTest ui/NotifierTest.cpp ui/FakeNotificationService.h)
target_link_libraries(NotifierTest PRIVATE Qt6::DBus)
# The alerts of the window program: the sounds through the real libcanberra, its ALSA driver
# playing into a file, and the notices a fake service gets.
lunvestra_ui_test(AlertsTest ui/AlertsTest.cpp ui/FakeNotificationService.h)
target_link_libraries(AlertsTest PRIVATE Qt6::DBus)
lunvestra_ui_test(StatusNotifierItemTest ui/StatusNotifierItemTest.cpp)
target_link_libraries(StatusNotifierItemTest PRIVATE Qt6::DBus)
lunvestra_ui_test(SingleCopyTest ui/SingleCopyTest.cpp)
# The real program is started where another account took the guard's names.
add_dependencies(SingleCopyTest lunvestra)
target_compile_definitions(SingleCopyTest PRIVATE LUNVESTRA_PROGRAM="$<TARGET_FILE:lunvestra>")

# The built program itself, started in a private network namespace from a copy beside which
# it writes its files.
lunvestra_ui_test(LunvestraEndToEndTest ui/LunvestraEndToEndTest.cpp)
add_dependencies(LunvestraEndToEndTest lunvestra)
target_compile_definitions(LunvestraEndToEndTest PRIVATE LUNVESTRA_PROGRAM="$<TARGET_FILE:lunvestra>"
    LUNVESTRA_PRIVATE_X11="${CMAKE_CURRENT_SOURCE_DIR}/support/private-x11")

# Not a test: grabs the windows under an X server for scripts/screenshots.
add_executable(lunvestra-screenshots ui/ScreenshotMain.cpp)
target_link_libraries(lunvestra-screenshots PRIVATE lunvestra_ui Qt6::Test)
target_include_directories(lunvestra-screenshots PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# Start-up before the application object: descriptors, echo channels, capabilities, and the
# toolkit's inputs under raised rights.
lunvestra_ui_test(StartupTest ui/StartupTest.cpp)
target_compile_definitions(StartupTest PRIVATE LUNVESTRA_SECURITY_DOC="${PROJECT_SOURCE_DIR}/doc/security.md")

# The real program on a real desktop: openbox, the trayer tray and dunst on a private bus.
add_test(NAME DesktopEndToEnd
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/desktop-end-to-end $<TARGET_FILE:lunvestra>)
set_tests_properties(DesktopEndToEnd PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# The lamp as a StatusNotifierItem with xfce4-panel's tray started after the program, then again.
add_test(NAME TrayComesAndGoes
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/tray-comes-and-goes $<TARGET_FILE:lunvestra>)
set_tests_properties(TrayComesAndGoes PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# A compositor's close on Wayland under headless sway, refused while monitoring.
add_test(NAME WaylandClose
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/wayland-close $<TARGET_FILE:lunvestra>)
set_tests_properties(WaylandClose PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# A window minimised from Qt's own title bar on weston comes back through the lamp and a second copy.
add_test(NAME WestonMinimised
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/weston-minimised $<TARGET_FILE:lunvestra>)
set_tests_properties(WestonMinimised PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# Maximise and restore on weston (Qt's title bar, weston's keys) do not end the program.
add_test(NAME WestonMaximise
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/weston-maximise $<TARGET_FILE:lunvestra>)
set_tests_properties(WestonMaximise PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
# Qt's own title bar on weston shows every fixed-size window's whole title.
add_test(NAME WestonTitles
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/weston-titles $<TARGET_FILE:lunvestra>)
set_tests_properties(WestonTitles PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
# A signal while a box runs before the main loop ends the program, not only the box.
add_test(NAME SignalAtStart
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/signal-at-start $<TARGET_FILE:lunvestra>)
set_tests_properties(SignalAtStart PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
lunvestra_ui_test(MainStackTest ui/MainStackTest.cpp)
lunvestra_ui_test(QuitOnSignalTest ui/QuitOnSignalTest.cpp)

# The real program with no session bus: notifications off, and no bus started for it.
add_test(NAME NoSessionBus
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/no-session-bus $<TARGET_FILE:lunvestra>)
set_tests_properties(NoSessionBus PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# A screen reader's view of the real program: the accessibility tree read with pyatspi.
add_test(NAME AccessibilityTree
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/accessibility-tree $<TARGET_FILE:lunvestra>)
set_tests_properties(AccessibilityTree PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# The real program and dunst: thresholds, notices replaced and closed, the mute through the
# lamp's D-Bus menu.
add_test(NAME AlertsEndToEnd
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/alerts-end-to-end $<TARGET_FILE:lunvestra>)
set_tests_properties(AlertsEndToEnd PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
# The real program and dunst: bodies as escaped markup only for a service that reads markup.
add_test(NAME NotificationMarkup
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/notification-markup $<TARGET_FILE:lunvestra>)
set_tests_properties(NotificationMarkup PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# A small screen at a scale of 2: the window fits and its rows scroll.
lunvestra_ui_test(SmallScreenTest ui/SmallScreenTest.cpp)
set_tests_properties(SmallScreenTest PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/ui/screen-1280x800.json;QT_SCALE_FACTOR=2")

# History windows on openbox through the accessibility tree: announced as windows, placed beside.
add_test(NAME HistoryWindowDesktop
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/history-window $<TARGET_FILE:lunvestra>)
set_tests_properties(HistoryWindowDesktop PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# The history store under kill -9 at random points of the real program's cycles, read back by the
# sqlite3 tool.
add_test(NAME HistoryStoreSurvivesKills
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/history-kills $<TARGET_FILE:lunvestra> 30)
set_tests_properties(HistoryStoreSurvivesKills PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)

# The window's cycles in lunvestra.db, and a store another process holds, said in the History window.
lunvestra_ui_test(HistoryStoreUiTest ui/HistoryStoreUiTest.cpp)

# Both programs with libsqlite3, libcanberra or ALSA's library unloadable: each names the library
# and why, the check still probes and the window keeps monitoring.
add_test(NAME MissingLibraries
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop/missing-libraries $<TARGET_FILE:lunvestra>
                 $<TARGET_FILE:lunvestra-check>)
set_tests_properties(MissingLibraries PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
