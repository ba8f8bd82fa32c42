#pragma once

#include <array>
#include <string>

#include "config/Setting.h"
#include "monitor/PollCycle.h"

namespace lunvestra {

// `setting` applied to a monitor without a window: the enabled flags and the probes' hosts and
// timeouts go to the monitor, the addresses and captions are kept as the file gave them.
class MonitorSettings : public SettingSink {
public:
    explicit MonitorSettings(Monitor& monitor) : monitor_(monitor) {}

    void ApplyView(int32_t) override {}
    void SetEnabled(int k, int32_t enabled) override { monitor_.SetEnabled[k] = enabled; }
    void SetTimerInterval(int32_t) override {}
    void SetHostName(int k, const std::string& address) override
    {
        monitor_.icmp(k).SetHostName(address);
        addresses[k] = address;
    }
    void SetTimeOut(int k, int32_t ms) override { monitor_.icmp(k).TimeOut = ms; }
    void SetCaption(int k, const std::string& caption) override { captions[k] = caption; }

    std::array<std::string, SetCount + 1> captions;
    std::array<std::string, SetCount + 1> addresses;

private:
    Monitor& monitor_;
};

}  // namespace lunvestra
