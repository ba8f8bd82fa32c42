// first-paint RUNS PROGRAM [ARG...]: starts PROGRAM on the X display of $DISPLAY, RUNS times,
// and times each run from the start of the process to the first drawing into a window it
// created (the X server's DAMAGE report), then ends it. Prints one results-table row.
// first-paint goal RUNS PROGRAM HELLO [BEFORE]: the same for PROGRAM, for Qt's hello-world
// window HELLO and for an earlier build BEFORE, taken in turn run by run; prints the goal row
// of PROGRAM (and BEFORE) against HELLO.
#include <signal.h>
#include <sys/wait.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace lunvestra::bench {
namespace {

// One run: milliseconds to the first damage, or a negative value when the program ended first.
double OneRun(xcb_connection_t* x, xcb_window_t root, uint8_t damageEvent,
              const std::vector<std::string>& argv)
{
    // Everything the X server said about earlier runs is read before this one starts.
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    while (xcb_generic_event_t* stale = xcb_poll_for_event(x)) {
        free(stale);
    }
    const auto start = Clock::now();
    const pid_t pid = SpawnQuiet(argv);
    if (pid < 0) {
        Fatal("cannot start " + argv[0]);
    }
    double ms = -1;
    std::vector<xcb_damage_damage_t> damages;
    while (ms < 0) {
        std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(xcb_wait_for_event(x), free);
        if (!event) {
            Fatal("lost the X server");
        }
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_CREATE_NOTIFY) {
            auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event.get());
            if (created->parent == root) {
                xcb_damage_damage_t damage = xcb_generate_id(x);
                xcb_damage_create(x, damage, created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                damages.push_back(damage);
                xcb_flush(x);
            }
        } else if (type == damageEvent + XCB_DAMAGE_NOTIFY) {
            ms = MsSince(start);
        }
        int status = 0;
        if (ms < 0 && waitpid(pid, &status, WNOHANG) == pid) {
            return -1;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    for (xcb_damage_damage_t damage : damages) {
        xcb_damage_destroy(x, damage);
    }
    xcb_flush(x);
    return ms;
}

}  // namespace
}  // namespace lunvestra::bench

int main(int argc, char** argv)
{
    using namespace lunvestra::bench;
    const bool goal = argc > 1 && std::string(argv[1]) == "goal";
    if (argc < 3 || (goal && argc < 5)) {
        Fatal(
            "usage: first-paint RUNS PROGRAM [ARG...] | first-paint goal RUNS PROGRAM HELLO "
            "[BEFORE]");
    }
    const int runs = std::atoi(argv[goal ? 2 : 1]);
    // The programs taken in turn in each run: one with its arguments, or the goal's.
    std::vector<std::vector<std::string>> programs;
    if (goal) {
        for (int i = 3; i < argc; ++i) {
            programs.push_back({argv[i]});
        }
    } else {
        programs.emplace_back(argv + 2, argv + argc);
    }
    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x) != 0) {
        Fatal("no X server on $DISPLAY");
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x, &xcb_damage_id);
    if (extension == nullptr || extension->present == 0) {
        Fatal("the X server has no DAMAGE extension");
    }
    free(xcb_damage_query_version_reply(
        x, xcb_damage_query_version(x, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);
    std::vector<std::vector<double>> samples(programs.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t p = 0; p < programs.size(); ++p) {
            const double ms = OneRun(x, screen->root, extension->first_event, programs[p]);
            if (ms < 0) {
                Fatal(programs[p][0] + " ended before it painted a window");
            }
            samples[p].push_back(ms);
        }
    }
    xcb_disconnect(x);
    if (!goal) {
        Row("full program: start to the first painted window, ms", Summarize(samples[0]), "",
            nullptr, "-", "-");
        return 0;
    }
    const bool before = samples.size() > 2;
    GoalRow("first painted window vs a Qt hello-world window", Summarize(samples[0]),
            before ? std::optional<Summary>(Summarize(samples[2])) : std::nullopt,
            "Qt hello-world window", Summarize(samples[1]), PairedRatio(samples[0], samples[1]),
            before ? PairedRatio(samples[2], samples[1]) : -1, 1.15);
    return 0;
}
