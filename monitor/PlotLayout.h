#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "monitor/History.h"
#include "monitor/HostSet.h"
#include "monitor/StoredHistory.h"

namespace lunvestra {

// The contrast of two colours as the accessibility guidelines measure it: from 1 (the same
// luminance) to 21 (black on white).
double ContrastRatio(Color a, Color b);
// `colour` when it stands out from `background` by at least `ratio`; else the first colour on
// the way from it towards black or white (whichever can stand out more) that does.
Color WithContrast(Color colour, Color background, double ratio);

// 1, 2 or 5 times a power of ten, at least `raw` (which is above 0).
double NiceStep(double raw);

// The time between labels on a time axis over `spanMs`: the first round step (a second up to a
// week, then whole weeks) that needs at most `labels` labels.
int64_t TimeStep(int64_t spanMs, int labels);

// A value axis from 0 to topMs in steps of stepMs, with room for a tenth above the highest value.
struct ValueScale {
    double stepMs = 0;
    double topMs = 0;
};
ValueScale ValueScaleFor(uint32_t maxUs, int ticks);
// How many rows above the bottom row of an area `height` rows high `ms` stands.
int RowsAbove(double ms, double topMs, int height);

// Local time's offset from UTC in seconds at a wall-clock moment (milliseconds since the epoch).
using UtcOffset = std::function<int32_t(int64_t wallMs)>;

// "HH:MM:SS" or "HH:MM", and "YYYY-MM-DD", of a local time in milliseconds since the local epoch.
std::string LocalTimeText(int64_t localMs, bool seconds);
std::string LocalDateText(int64_t localMs);
// "clock set back 4 min 5 s", "clock set forward 294 days 3 h": how far a clock step went.
std::string ClockStepText(int64_t changeMs);

// One pixel column: the spread of its round trips, whether a failed cycle covers it, and whether
// any cycle stands there at all (else the set was not monitored then: a gap).
struct PlotColumn {
    bool failed = false;
    bool answered = false;
    bool covered = false;
    uint32_t minUs = 0;
    uint32_t maxUs = 0;
    uint32_t meanUs = 0;  // where cycles are consolidated: their mean
};

// Where the set's address changed: "address changed to <address>".
struct AddressMark {
    int x = 0;
    std::string address;
};

// A label of the time axis at column x; `date` is set when dates are shown and this label's
// date differs from the one before it.
struct TimeLabel {
    int x = 0;
    std::string time;
    std::string date;
};

// The wall clock (or the local time) moved against the monotonic clock between two cycles: x is
// the column between them, changeMs how far local time jumped.
struct ClockStep {
    int x = 0;
    int64_t changeMs = 0;
};

// Everything the plot draws, in columns and texts. The cycles stand in order, each as long before
// the next as it stood for, so a clock set forward or back neither squeezes nor stretches the
// curve; the labels tell the local wall-clock time of the stretch they stand in, and each step
// is marked.
struct PlotLayout {
    static constexpr int64_t kMinSpanMs = 10'000;
    // Below this, a difference between the clocks is drift or the time between the two reads.
    static constexpr int64_t kStepFromMs = 1'000;
    // The narrowest band a failed cycle gets, however short it was against the axis.
    static constexpr int kMinBandColumns = 3;

    size_t cycles = 0;          // the slice's rows: cycles, or buckets where consolidated
    bool consolidated = false;  // buckets: each column a band from minimum to maximum, and mean
    bool probed = false;        // some cycle probed the set
    bool answered = false;      // some cycle answered: there is a curve and a value axis
    std::vector<PlotColumn> columns;
    ValueScale value;
    bool seconds = false;  // labels carry seconds
    bool dates = false;    // the span passes midnight or exceeds a day
    std::vector<TimeLabel> labels;
    std::vector<ClockStep> steps;
    std::vector<AddressMark> changes;

    // Working memory, kept from one layout to the next.
    std::vector<CycleSample> scratchSamples;
    std::vector<int64_t> scratchUntilMs;
};

// Lays out a slice over `width` columns from its fromMs to its toMs, at most one label per
// `labelPixels`. `layout` keeps its memory from one call to the next.
void LayOut(PlotLayout& layout, const HistorySlice& slice, int width, int labelPixels,
            int valueTicks, const UtcOffset& offset);

}  // namespace lunvestra
