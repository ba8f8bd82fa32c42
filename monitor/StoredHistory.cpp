/*
 * Maps a history tier to its display name and its bucket length: Minute gives "1-minute" and
 * 60'000 ms.
 */
#include "monitor/StoredHistory.h"

namespace lunvestra {

const char* TierName(HistoryTier tier)
{
    switch (tier) {
        case HistoryTier::Cycles:
            return "every cycle";
        case HistoryTier::Minute:
            return "1-minute";
        case HistoryTier::TenMinutes:
            return "10-minute";
        case HistoryTier::Hour:
            return "1-hour";
    }
    // Reached only by a value outside the enumerators; a new tier needs its own case in both
    // switches.
    return "";
}

int64_t TierStepMs(HistoryTier tier)
{
    switch (tier) {
        case HistoryTier::Cycles:
            return 0;
        case HistoryTier::Minute:
            return 60'000;
        case HistoryTier::TenMinutes:
            return 600'000;
        case HistoryTier::Hour:
            return 3'600'000;
    }
    return 0;
}

}  // namespace lunvestra
