#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "config/NotifySettings.h"
#include "monitor/CycleTime.h"
#include "monitor/HostSet.h"
#include "platform/Clock.h"

namespace lunvestra {

// One set after a cycle, as the tray and the notifications tell it.
struct SetReport {
    int32_t state = ssDisabled;
    std::string caption;
    std::string address;
};
using SetReports = std::array<SetReport, SetCount + 1>;

// The local wall-clock time as HH:MM:SS.
std::string ClockText(std::time_t wall, Clock& clock = SystemClock());
// A duration in milliseconds in words, rounded down: "18 s", "4 min 5 s", "2 h 3 min" (no
// seconds from an hour on), with a lower unit of zero left out ("4 min", "2 h").
std::string DurationText(int64_t ms);
// A set's state in words, for assistive technology and the tray.
const char* StateWords(int32_t state);

// A desktop notification to send.
struct Notice {
    enum Urgency : uint8_t { Low = 0, Normal = 1, Critical = 2 };
    bool down = false;
    std::string summary;
    std::string body;
    Urgency urgency = Normal;
    uint32_t replacesId = 0;  // 0: a new notification
    uint64_t serial = 0;      // hands the service's id back through Delivered()
    std::vector<int> sets;
};

// Turns the states of consecutive poll cycles into what the operator is told: the tray lamp's
// colour and tooltip, and the notifications when a set goes down or comes back. The first cycle
// after Start only sets the baseline; a change is told once it has held for `after` cycles; more
// than three changes of one direction in a cycle make one notification.
class TransitionTracker {
public:
    static constexpr int GroupAbove = 3;
    static constexpr int ToolTipDownLines = 10;

    void SetSettings(const NotifySettings& settings) { settings_ = settings; }
    // Where the texts' times of day come from.
    void SetClock(Clock& clock) { clock_ = &clock; }
    const NotifySettings& Settings() const { return settings_; }

    void Start();
    void Stop();
    bool Monitoring() const { return monitoring_; }

    // One published cycle; returns the notifications due, the downs before the ups, none when
    // they are switched off.
    std::vector<Notice> Cycle(const SetReports& sets, CycleTime now);

    // The notification service gave `id` to the notice with `serial`; an "up again" notice
    // replaces it once every set it reported is up.
    void Delivered(uint64_t serial, uint32_t id);

    // Grey while not monitoring, before the first cycle and when no set is enabled; else red
    // when any set is down, yellow when any has another outcome, lime when all answered.
    Color LampColor() const;
    std::string ToolTip() const;

private:
    enum class Side : uint8_t { None, Up, Down };
    struct Track {
        Side told = Side::None;  // the side last told, or the baseline
        Side streakSide = Side::None;
        int32_t streak = 0;
        CycleTime streakStart;
        CycleTime downSince;  // while told down: the first cycle of that outage
        uint64_t downSerial = 0;
        uint32_t downId = 0;
    };

    static Side SideOf(int32_t state);
    uint32_t ReplacedId(const std::vector<int>& sets) const;
    Notice DownNotice(const std::vector<int>& sets);
    Notice UpNotice(const std::vector<int>& sets);
    static std::vector<std::vector<int>> Groups(const std::vector<int>& sets);
    static std::string Listing(const SetReports& sets, const std::vector<int>& ks);

    NotifySettings settings_;
    Clock* clock_ = &SystemClock();
    bool monitoring_ = false;
    bool cycled_ = false;  // a cycle has been published since Start
    uint64_t nextSerial_ = 1;
    SetReports last_{};
    std::array<Track, SetCount + 1> tracks_{};
};

}  // namespace lunvestra
