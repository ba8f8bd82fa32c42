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

// Publishes one cycle's states. First every row 1..60 takes the colour of its state, so the
// lamps tell the truth whatever happens to the files; then, in set order, the outage lines of
// the failed sets whose "Logging" flag is on go into the log, and the log is rotated when it has
// grown too large. Every outage line carries the cycle's one moment, `wallMs`, the moment the
// History, the tooltips, the tray and the notifications tell. A file error ends the file work:
// no further line is tried, the log and the store are closed and the error goes to the caller;
// the next cycle starts afresh.
void stat(const std::array<int32_t, SetCount + 1>& states, IndicatorPanel& panel,
          ConfigStore& store, OutageLog& log, int64_t wallMs);

}  // namespace lunvestra
