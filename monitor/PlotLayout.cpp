#include "monitor/PlotLayout.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "monitor/Transitions.h"

namespace lunvestra {

namespace {

constexpr int64_t kDayMs = 86'400'000;

using Samples = std::vector<CycleSample>;
// Local-time offsets are looked up at both ends of every stretch of at most this long: no zone
// changes its offset twice within a week.
constexpr int64_t kOffsetProbeMs = 7 * kDayMs;

int64_t FloorDiv(int64_t a, int64_t b)
{
    // Division in C++ rounds towards zero, so a negative quotient with a remainder is lowered by
    // one: FloorDiv(-1, 1000) is -1, not 0. Days and label times before the epoch depend on this.
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

double Luminance(Color c)
{
    // Undoes the sRGB curve, since the weights below apply to linear light. A channel of 0 gives 0
    // and one of 255 gives 1, so the luminance runs from 0 to 1.
    const auto linear = [](uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

Color Mix(Color from, Color to, double t)
{
    // The difference is taken in int, so it may be negative. With t from 0 to 1 the result lies
    // between the two channels and fits a byte.
    const auto channel = [t](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::lround(a + (b - a) * t));
    };
    return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue)};
}

// Consecutive held cycles [first, last] whose local time keeps one distance to the monotonic
// clock.
struct Piece {
    size_t first = 0;
    size_t last = 0;
    // Added to a monotonic time it gives local time, subtracted from a local time it gives the
    // monotonic one. It is measured at the piece's first cycle.
    int64_t localMinusSteadyMs = 0;
    int64_t changeMs = 0;  // how far local time jumped from the cycle before the first
};

class Pieces {
public:
    Pieces(const Samples& samples, const UtcOffset& offset) : samples_(samples), offset_(offset) {}

    std::vector<Piece> Find()
    {
        const size_t n = samples_.size();
        size_t first = 0;
        for (size_t i = 1; i <= n; ++i) {
            if (i == n || std::llabs(WallMinusSteady(i) - WallMinusSteady(i - 1)) >=
                              PlotLayout::kStepFromMs) {
                starts_.push_back(first);
                offsets_.push_back(OffsetMs(first));
                SplitByZone(first, i - 1, offsets_.back(), OffsetMs(i - 1));
                first = i;
            }
        }
        // Each change is measured against the cycle just before it, so that a clock slewed
        // slowly over many cycles never adds up to a step.
        std::vector<Piece> pieces;
        for (size_t b = 0; b < starts_.size(); ++b) {
            const size_t start = starts_[b];
            const int64_t distance = WallMinusSteady(start) + offsets_[b];
            if (b == 0) {
                pieces.push_back({start, n - 1, distance, 0});
                continue;
            }
            const int64_t change = distance - (WallMinusSteady(start - 1) + offsets_[b - 1]);
            if (std::llabs(change) < PlotLayout::kStepFromMs) {
                continue;
            }
            pieces.back().last = start - 1;
            pieces.push_back({start, n - 1, distance, change});
        }
        return pieces;
    }

private:
    int64_t WallMinusSteady(size_t i) const { return samples_[i].wallMs - samples_[i].steadyMs; }
    int64_t OffsetMs(size_t i) const { return int64_t{offset_(samples_[i].wallMs)} * 1000; }

    // Cycles first..last run on one wall clock; the zone's offset may still change among them.
    void SplitByZone(size_t first, size_t last, int64_t firstOffset, int64_t lastOffset)
    {
        if (last <= first) {
            return;
        }
        const int64_t spanMs = samples_[last].wallMs - samples_[first].wallMs;
        if (firstOffset == lastOffset && spanMs <= kOffsetProbeMs) {
            return;
        }
        if (last == first + 1) {
            if (firstOffset != lastOffset) {
                starts_.push_back(last);
                offsets_.push_back(lastOffset);
            }
            return;
        }
        const size_t mid = first + (last - first) / 2;
        const int64_t midOffset = OffsetMs(mid);
        SplitByZone(first, mid, firstOffset, midOffset);
        SplitByZone(mid, last, midOffset, lastOffset);
    }

    const Samples& samples_;
    const UtcOffset& offset_;
    std::vector<size_t> starts_;
    std::vector<int64_t> offsets_;
};

// The time axis: the monotonic times from firstMs to lastMs over `width` columns.
struct Axis {
    // Maps first to column 0 and last to column width - 1, so last must be greater than first.
    // From 0 to 10,000 ms over 101 columns, perMs is 0.01 and 5,000 ms falls on column 50.
    Axis(int64_t first, int64_t last, int columns)
        : firstMs(first),
          lastMs(last),
          width(columns),
          perMs(static_cast<double>(columns - 1) / static_cast<double>(last - first))
    {
    }

    int Column(int64_t steadyMs) const
    {
        const double x = static_cast<double>(steadyMs - firstMs) * perMs;
        // The clamp keeps every result usable as an index into the columns.
        return std::clamp(static_cast<int>(std::lround(x)), 0, width - 1);
    }

    int64_t firstMs;
    int64_t lastMs;
    int width;
    double perMs;
};

// Marks columns firstMs..untilMs (exclusive, at least the column of firstMs) with `mark`.
template <class Mark>
void Cover(PlotLayout& layout, const Axis& axis, int64_t firstMs, int64_t untilMs, Mark mark)
{
    const int from = axis.Column(firstMs);
    const int to = std::max(from, axis.Column(untilMs) - (untilMs > firstMs ? 1 : 0));
    for (int x = from; x <= to; ++x) {
        mark(layout.columns[static_cast<size_t>(x)]);
    }
}

// A failed stretch gets at least a band that can be seen: the latest one, still going on,
// stands at the axis's very end.
void Fail(PlotLayout& layout, const Axis& axis, int64_t firstMs, int64_t untilMs)
{
    const int column = axis.Column(firstMs);
    int end = std::max(column, axis.Column(untilMs) - (untilMs > firstMs ? 1 : 0));
    end = std::min(axis.width - 1, std::max(end, column + PlotLayout::kMinBandColumns - 1));
    const int start = std::max(0, std::min(column, end - PlotLayout::kMinBandColumns + 1));
    for (int x = start; x <= end; ++x) {
        layout.columns[static_cast<size_t>(x)].failed = true;
    }
}

// Single cycles: each stands at its place until `untilMs[i]`.
void Reduce(PlotLayout& layout, const Samples& samples, const std::vector<int64_t>& untilMs,
            const Axis& axis)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        const CycleSample& sample = samples[i];
        layout.probed = true;
        // Read from beyond the axis (a clock set back): only what stands on it is drawn.
        if (untilMs[i] < axis.firstMs || sample.steadyMs > axis.lastMs) {
            continue;
        }
        Cover(layout, axis, sample.steadyMs, untilMs[i], [](PlotColumn& c) { c.covered = true; });
        if (sample.Answered()) {
            PlotColumn& c = layout.columns[static_cast<size_t>(axis.Column(sample.steadyMs))];
            c.minUs = c.answered ? std::min(c.minUs, sample.rttUs) : sample.rttUs;
            c.maxUs = c.answered ? std::max(c.maxUs, sample.rttUs) : sample.rttUs;
            c.meanUs = c.maxUs;
            c.answered = true;
            layout.answered = true;
        } else if (IsFailure(sample.state)) {
            Fail(layout, axis, sample.steadyMs, untilMs[i]);
        }
    }
}

// Consolidated cycles: each bucket's spread and mean over the columns of its time, the outages
// as bands from their start to their end.
void ReduceBuckets(PlotLayout& layout, const HistorySlice& slice, const Axis& axis)
{
    std::vector<uint64_t> weights(layout.columns.size(), 0);
    for (const StoredBucket& b : slice.buckets) {
        layout.probed = layout.probed || b.probed > 0;
        Cover(layout, axis, b.startMs, b.endMs, [&](PlotColumn& c) {
            c.covered = true;
            if (b.answered == 0) {
                return;
            }
            const size_t x = static_cast<size_t>(&c - layout.columns.data());
            c.minUs = c.answered ? std::min(c.minUs, b.rttMinUs) : b.rttMinUs;
            c.maxUs = c.answered ? std::max(c.maxUs, b.rttMaxUs) : b.rttMaxUs;
            const uint64_t w = weights[x] + b.answered;
            c.meanUs = static_cast<uint32_t>(
                (static_cast<double>(c.meanUs) * static_cast<double>(weights[x]) +
                 static_cast<double>(b.rttMeanUs) * b.answered) /
                static_cast<double>(w));
            weights[x] = w;
            c.answered = true;
            layout.answered = true;
        });
    }
    for (const StoredOutage& outage : slice.outages) {
        const int64_t untilMs = outage.open ? slice.toMs : outage.endMs;
        if (untilMs >= slice.fromMs && outage.startMs <= slice.toMs) {
            Fail(layout, axis, std::max(outage.startMs, slice.fromMs), untilMs);
        }
    }
}

// Whether local time passes midnight among the held cycles: each piece runs on one clock, so its
// ends tell.
bool PassesMidnight(const Samples& samples, const std::vector<Piece>& pieces)
{
    const auto dayOf = [&](size_t i, const Piece& piece) {
        return FloorDiv(samples[i].steadyMs + piece.localMinusSteadyMs, kDayMs);
    };
    const int64_t firstDay = dayOf(0, pieces.front());
    for (const Piece& piece : pieces) {
        if (dayOf(piece.first, piece) != firstDay || dayOf(piece.last, piece) != firstDay) {
            return true;
        }
    }
    return false;
}

// Labels at round local times, each piece with its own clock, the clock steps between pieces.
void PlaceLabels(PlotLayout& layout, const Samples& samples, const std::vector<Piece>& pieces,
                 const Axis& axis, int labelPixels)
{
    const int64_t stepMs =
        TimeStep(axis.lastMs - axis.firstMs, axis.width / std::max(1, labelPixels));
    layout.seconds = stepMs < 60'000;
    int64_t lastLabelDay = LLONG_MIN;
    // A piece reaches halfway to its neighbours' cycles; the ends of the axis bound the outer ones.
    const auto between = [&](size_t left, size_t right) {
        return (samples[left].steadyMs + samples[right].steadyMs) / 2;
    };
    for (size_t p = 0; p < pieces.size(); ++p) {
        const Piece& piece = pieces[p];
        const int64_t from = p == 0 ? axis.firstMs : between(pieces[p - 1].last, piece.first);
        const int64_t to =
            p + 1 == pieces.size() ? axis.lastMs + 1 : between(piece.last, pieces[p + 1].first);
        if (p > 0) {
            layout.steps.push_back({axis.Column(from), piece.changeMs});
        }
        const int64_t d = piece.localMinusSteadyMs;
        for (int64_t t = (FloorDiv(from + d - 1, stepMs) + 1) * stepMs; t - d < to; t += stepMs) {
            const int x = axis.Column(t - d);
            if (!layout.labels.empty() && x - layout.labels.back().x < labelPixels - 2) {
                continue;
            }
            TimeLabel label{x, LocalTimeText(t, layout.seconds), {}};
            const int64_t day = FloorDiv(t, kDayMs);
            if (layout.dates && day != lastLabelDay) {
                label.date = LocalDateText(t);
            }
            lastLabelDay = day;
            layout.labels.push_back(std::move(label));
        }
    }
}

}  // namespace

double ContrastRatio(Color a, Color b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color WithContrast(Color colour, Color background, double ratio)
{
    if (ContrastRatio(colour, background) >= ratio) {
        return colour;
    }
    // Picks the end that contrasts more with the background. If even that end misses the ratio, it
    // is still what the function returns.
    const Color target = ContrastRatio(clBlack, background) >= ContrastRatio(clWhite, background)
                             ? clBlack
                             : clWhite;
    constexpr int kSteps = 64;
    for (int step = 1; step < kSteps; ++step) {
        const Color mixed = Mix(colour, target, static_cast<double>(step) / kSteps);
        if (ContrastRatio(mixed, background) >= ratio) {
            return mixed;
        }
    }
    return target;
}

double NiceStep(double raw)
{
    // The power of ten at or below raw: 0.03 gives 0.01, and the first multiple that reaches it is
    // 0.05. The return after the loop covers rounding that leaves even ten times the power just
    // short.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    return 10 * power;
}

int64_t TimeStep(int64_t spanMs, int labels)
{
    static const int64_t steps[] = {1'000,      2'000,      5'000,      10'000,      15'000,
                                    30'000,     60'000,     120'000,    300'000,     600'000,
                                    900'000,    1'800'000,  3'600'000,  7'200'000,   10'800'000,
                                    21'600'000, 43'200'000, 86'400'000, 172'800'000, 604'800'000};
    const int64_t most = std::max(1, labels);
    for (int64_t step : steps) {
        if (spanMs / step <= most) {
            return step;
        }
    }
    const int64_t week = steps[std::size(steps) - 1];
    // Adding one after the division puts the step above spanMs / most: 60 weeks with two labels
    // gives 30 + 1, a step of 31 weeks.
    return week * ((spanMs / most) / week + 1);
}

ValueScale ValueScaleFor(uint32_t maxUs, int ticks)
{
    // A tenth to spare above the highest round trip keeps the curve off the frame.
    const double highMs = maxUs * 1.1 / 1000.0;
    ValueScale scale;
    // For 50,000 us and 5 ticks highMs is 55, the raw step 11, the step 20 and the top 60. The
    // lower bound of 0.001 keeps NiceStep's argument above 0 when nothing answered, and at least
    // one step keeps topMs above 0 for the division in RowsAbove.
    scale.stepMs = NiceStep(std::max(0.001, highMs / std::max(1, ticks)));
    scale.topMs = scale.stepMs * std::max(1.0, std::ceil(highMs / scale.stepMs));
    return scale;
}

int RowsAbove(double ms, double topMs, int height)
{
    // The bottom row counts as 0 and topMs falls on height - 1, so 30 of 60 ms in 101 rows stands
    // 50 rows up.
    return static_cast<int>(std::lround(ms / topMs * (height - 1)));
}

std::string LocalTimeText(int64_t localMs, bool seconds)
{
    // Seconds since local midnight, from 0 to 86,399 even before the epoch: -1 ms gives -1 +
    // 86,400, which reads 23:59:59.
    const int64_t s = FloorDiv(localMs, 1000) - FloorDiv(localMs, kDayMs) * 86'400;
    char text[16];
    if (seconds) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                      static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(s / 3600),
                      static_cast<int>(s / 60 % 60));
    }
    return text;
}

std::string LocalDateText(int64_t localMs)
{
    // sys_days serves only as calendar arithmetic here; localMs already includes the zone's
    // offset, so nothing is converted.
    const std::chrono::year_month_day day{
        std::chrono::sys_days{std::chrono::days{FloorDiv(localMs, kDayMs)}}};
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

std::string ClockStepText(int64_t changeMs)
{
    const int64_t ms = std::llabs(changeMs);
    std::string amount = DurationText(ms);
    // A wrong date set right reads in days.
    if (ms >= 2 * kDayMs) {
        // Hours left over after whole days: 180,000,000 ms is 50 hours and reads "2 days 2 h".
        // Minutes are dropped at this size.
        const int64_t hours = ms / 3'600'000 % 24;
        amount = std::to_string(ms / kDayMs) + " days" +
                 (hours > 0 ? " " + std::to_string(hours) + " h" : std::string());
    }
    return (changeMs > 0 ? "clock set forward " : "clock set back ") + amount;
}

void LayOut(PlotLayout& layout, const HistorySlice& slice, int width, int labelPixels,
            int valueTicks, const UtcOffset& offset)
{
    const bool cycles = slice.tier == HistoryTier::Cycles;
    layout.cycles = cycles ? slice.cycles.size() : slice.buckets.size();
    layout.consolidated = !cycles;
    layout.probed = false;
    layout.answered = false;
    layout.seconds = false;
    layout.dates = false;
    layout.labels.clear();
    layout.steps.clear();
    layout.changes.clear();
    layout.columns.assign(static_cast<size_t>(std::max(1, width)), PlotColumn{});
    width = static_cast<int>(layout.columns.size());

    // Cycles stand in order, each as far before the next as it stood for, so that a clock set
    // forward or back neither squeezes nor stretches the curve; a gap between two keeps their
    // wall clocks' distance.
    Samples& samples = layout.scratchSamples;
    samples.clear();
    std::vector<int64_t>& untilMs = layout.scratchUntilMs;
    untilMs.clear();
    if (cycles) {
        const size_t n = slice.cycles.size();
        samples.resize(n);
        untilMs.resize(n);
        int64_t placed = 0;
        for (size_t j = n; j-- > 0;) {
            const StoredCycle& c = slice.cycles[j];
            if (j + 1 == n) {
                placed = c.wallMs;
            } else {
                const StoredCycle& next = slice.cycles[j + 1];
                const bool parted =
                    c.coveredMs <= 0 ||
                    std::any_of(slice.gaps.begin(), slice.gaps.end(), [&](const StoredGap& g) {
                        return g.startMs > c.wallMs && g.startMs <= next.wallMs;
                    });
                placed -= parted ? next.wallMs - c.wallMs : c.coveredMs;
            }
            samples[j] = {c.wallMs, placed, c.state, c.rttUs};
            untilMs[j] = placed + std::max<int64_t>(0, c.coveredMs);
        }
    }
    int64_t firstMs = slice.fromMs;
    int64_t lastMs = slice.toMs;
    if (lastMs - firstMs < PlotLayout::kMinSpanMs) {
        // A few cycles still get a readable axis of ten seconds.
        firstMs -= (PlotLayout::kMinSpanMs - (lastMs - firstMs)) / 2;
        lastMs = firstMs + PlotLayout::kMinSpanMs;
    }
    const Axis axis(firstMs, lastMs, width);
    uint32_t maxUs = 0;
    if (cycles) {
        Reduce(layout, samples, untilMs, axis);
        for (const CycleSample& sample : samples) {
            maxUs = sample.Answered() ? std::max(maxUs, sample.rttUs) : maxUs;
        }
    } else {
        ReduceBuckets(layout, slice, axis);
        for (const StoredBucket& b : slice.buckets) {
            maxUs = b.answered > 0 ? std::max(maxUs, b.rttMaxUs) : maxUs;
        }
    }
    layout.value = ValueScaleFor(maxUs, valueTicks);
    // Where a cycle's wall clock differs from its place, the address change moves with it.
    for (const AddressChange& change : slice.changes) {
        int64_t at = change.wallMs;
        for (const CycleSample& sample : samples) {
            if (sample.wallMs == change.wallMs) {
                at = sample.steadyMs;
                break;
            }
        }
        if (at >= firstMs && at <= lastMs) {
            layout.changes.push_back({axis.Column(at), change.to.written});
        }
    }
    if (!cycles || samples.empty()) {
        // The wall clock is the axis: one piece from end to end.
        samples.clear();
        samples.push_back({firstMs, firstMs, ssUp, 0});
        samples.push_back({lastMs, lastMs, ssUp, 0});
    }
    const std::vector<Piece> pieces = Pieces(samples, offset).Find();
    layout.dates = lastMs - firstMs > kDayMs || PassesMidnight(samples, pieces);
    PlaceLabels(layout, samples, pieces, axis, labelPixels);
}

}  // namespace lunvestra
