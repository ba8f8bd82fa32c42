// window-cycle DIR CYCLES: the main window's poll cycle without the window, over
// DIR/lunvestra.ini, in a private network namespace that the caller entered. One real cycle is
// the engine's `statshow` followed by the publication the window runs (`stat`: the rows through
// a panel that draws nothing, the "Logging" flags read from the file, the log DIR/lunvestra.log
// opened, closed and measured). After three warm-up cycles (the first one resolves) it prints,
// per cycle, the wall time and the CPU time of all the process's threads in milliseconds
// ("wall cpu"), then "maxrss" and the peak resident size in KiB. Exit status 1 when an enabled
// set did not answer.
//
// It uses only what every build of the engine has, so the benchmarks can build it against an
// earlier commit too and measure before and after in one run.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/ConfigStore.h"
#include "config/Setting.h"
#include "monitor/OutageLog.h"
#include "monitor/PollCycle.h"
#include "monitor/Publication.h"

namespace {

using namespace lunvestra;

class Sink : public SettingSink {
public:
    explicit Sink(Monitor& monitor) : monitor_(monitor) {}
    void ApplyView(int32_t) override {}
    void SetEnabled(int k, int32_t enabled) override { monitor_.SetEnabled[k] = enabled; }
    void SetTimerInterval(int32_t) override {}
    void SetHostName(int k, const std::string& address) override
    {
        monitor_.icmp(k).SetHostName(address);
    }
    void SetTimeOut(int k, int32_t ms) override { monitor_.icmp(k).TimeOut = ms; }
    void SetCaption(int k, const std::string& caption) override { captions[k] = caption; }

    std::string captions[SetCount + 1];

private:
    Monitor& monitor_;
};

class Panel : public IndicatorPanel {
public:
    explicit Panel(const Sink& sink) : sink_(sink) {}
    void SetLedColor(int, Color) override {}
    std::string Caption(int k) const override { return sink_.captions[k]; }

private:
    const Sink& sink_;
};

// The window's publication as this engine's `stat` takes it: with the cycle's moment where the
// cycle has one, so that the same source builds against earlier commits.
template <class M>
void Publish(M& monitor, IndicatorPanel& panel, ConfigStore& store, OutageLog& log)
{
    if constexpr (requires { monitor.LastCycleTime(); }) {
        stat(monitor.States, panel, store, log, monitor.LastCycleTime().wallMs);
    } else {
        stat(monitor.States, panel, store, log);
    }
}

double Ms(const timespec& from, const timespec& to)
{
    return static_cast<double>(to.tv_sec - from.tv_sec) * 1e3 +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-cycle DIR CYCLES\n");
        return 2;
    }
    std::string dir = argv[1];
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    const int cycles = std::atoi(argv[2]);
    int status = 0;
    {
        Monitor monitor;
        Sink sink(monitor);
        Panel panel(sink);
        ConfigStore store;
        OutageLog log(dir);
        log.EnsureExists();
        setting(store, dir, sink);
        auto cycle = [&] { monitor.statshow([] {}, [&] { Publish(monitor, panel, store, log); }); };
        for (int i = 0; i < 3; ++i) {
            cycle();
        }
        std::vector<double> wall, cpu;
        for (int i = 0; i < cycles; ++i) {
            timespec w0, c0, w1, c1;
            clock_gettime(CLOCK_MONOTONIC, &w0);
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
            cycle();
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
            clock_gettime(CLOCK_MONOTONIC, &w1);
            wall.push_back(Ms(w0, w1));
            cpu.push_back(Ms(c0, c1));
            for (int k = 1; k <= SetCount; ++k) {
                if (monitor.SetEnabled[k] != 0 && monitor.States[k] != ssUp) {
                    status = 1;
                }
            }
        }
        for (size_t i = 0; i < wall.size(); ++i) {
            std::printf("%.4f %.4f\n", wall[i], cpu[i]);
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("maxrss %ld\n", usage.ru_maxrss);
    return status;
}
