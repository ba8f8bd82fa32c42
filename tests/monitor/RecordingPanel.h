#pragma once

#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "monitor/Publication.h"

namespace lunvestra::test {

// Indicator rows that remember every colour written, in order, with the size the log had at
// that moment, so a test sees how colours and outage lines interleave.
class RecordingPanel : public IndicatorPanel {
public:
    struct Paint {
        int k;
        Color color;
        long long logSize;  // -1 when the log did not exist
    };

    explicit RecordingPanel(std::string logPath = "") : logPath_(std::move(logPath))
    {
        for (int k = 1; k <= SetCount; ++k) {
            captions[k] = std::to_string(k) + ":";
        }
    }

    void SetLedColor(int k, Color color) override
    {
        struct stat st;
        long long size = -1;
        if (!logPath_.empty() && ::stat(logPath_.c_str(), &st) == 0) {
            size = st.st_size;
        }
        paints.push_back({k, color, size});
    }
    std::string Caption(int k) const override { return captions[k]; }

    std::array<std::string, SetCount + 1> captions;
    std::vector<Paint> paints;

private:
    std::string logPath_;
};

}  // namespace lunvestra::test
