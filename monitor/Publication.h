#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/ConfigStore.h"
#include "monitor/HostSet.h"
#include "monitor/OutageLog.h"

namespace lunvestra {

// The indicator rows as publication sees them; the main window implements it.
class IndicatorPanel {
public:
    virtual ~IndicatorPanel() = default;
    virtual void SetLedColor(int k, Color color) = 0;
    virtual std::string Caption(int k) const = 0;
};

// `text` with every control character (CR and LF among them) replaced by a blank, so that
// a caption cannot start a line of its own.
std::string BlankControls(std::string text);

// Publishes one cycle's states: colours rows 1..60 and appends outage lines in interleaved
// set order, then rotates the log when it has grown too large. After a failed write the
// remaining rows are still coloured but no further line is tried; the log and the store are
// closed and the error goes to the caller.
void stat(const std::array<int32_t, SetCount + 1>& states, IndicatorPanel& panel,
          ConfigStore& store, OutageLog& log);

}  // namespace lunvestra
