/*
 * Turns each cycle's set states into notices, a lamp colour and a tooltip. Cycle stores the
 * reports in last_ and advances a streak per set in tracks_; a side that has held long enough
 * becomes the told side, and DownNotice or UpNotice words the change. LampColor and ToolTip read
 * last_, so they show a change before its notice is due. Start clears the tracks and makes the
 * next cycle the baseline. Delivered hands a notice's id back, so that a later up notice can
 * replace the down one.
 */
#include "monitor/Transitions.h"

#include <algorithm>

namespace lunvestra {

std::string ClockText(std::time_t wall, Clock& clock)
{
    return clock.TimeOfDayText(wall);
}

std::string DurationText(int64_t ms)
{
    // A negative duration counts as 0 and gives "0 s".
    const int64_t seconds = std::max<int64_t>(ms, 0) / 1000;
    // Two units at most, the larger first; a lower unit of zero is left out.
    const auto two = [](int64_t high, const char* highUnit, int64_t low, const char* lowUnit) {
        std::string text = std::to_string(high) + " " + highUnit;
        if (low != 0) {
            text += " " + std::to_string(low) + " " + lowUnit;
        }
        return text;
    };
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return two(seconds / 60, "min", seconds % 60, "s");
    }
    // 7385 s gives 7385 / 3600 = 2 and 7385 / 60 % 60 = 123 % 60 = 3, so "2 h 3 min"; the last 5 s
    // are dropped.
    return two(seconds / 3600, "h", seconds / 60 % 60, "min");
}

const char* StateWords(int32_t state)
{
    switch (state) {
        case ssUp:
            return "up";
        case ssNoReply:
            return "no reply";
        case ssUnresolved:
            return "address does not resolve";
        case ssDisabled:
            return "disabled";
        default:
            return "other outcome";
    }
}

TransitionTracker::Side TransitionTracker::SideOf(int32_t state)
{
    switch (state) {
        case ssUp:
            return Side::Up;
        case ssNoReply:
        case ssUnresolved:
            return Side::Down;
        // Other outcomes take neither side: they break a streak but are never told.
        default:
            return Side::None;
    }
}

void TransitionTracker::Start()
{
    monitoring_ = true;
    cycled_ = false;
    // Without this, a set down both before Stop and after Start would keep the downSince of the
    // earlier run.
    tracks_ = {};
}

void TransitionTracker::Stop()
{
    monitoring_ = false;
    cycled_ = false;
}

std::vector<Notice> TransitionTracker::Cycle(const SetReports& sets, CycleTime now)
{
    const bool baseline = !cycled_;
    cycled_ = true;
    last_ = sets;

    std::vector<int> downs;
    std::vector<int> ups;
    for (int k = 1; k <= SetCount; ++k) {
        Track& t = tracks_[k];
        if (sets[k].state == ssDisabled) {
            // A disabled set forgets its past, so once enabled again its first up or down is
            // adopted without a notice.
            t = {};
            continue;
        }
        const Side side = SideOf(sets[k].state);
        if (side == t.streakSide) {
            // The cap keeps the counter from overflowing in a long run.
            t.streak = std::min(t.streak + 1, NotifySettings::MaxAfter);
        } else {
            t.streakSide = side;
            t.streak = 1;
            t.streakStart = now;
        }
        // `told` survives a spell of other outcomes, so up, other, up produces no notice.
        if (side == Side::None || side == t.told) {
            continue;
        }
        // A set seen for the first time (at the baseline, or after it showed only other
        // outcomes) is taken as it is: nobody was told anything else about it.
        const bool adopt = baseline || t.told == Side::None;
        // With `after` = 3, a set told up that is down in cycles 5, 6 and 7 is told down in cycle
        // 7, with cycle 5's moment as downSince.
        if (!adopt && t.streak < settings_.after) {
            continue;
        }
        if (side == Side::Down) {
            t.downSince = t.streakStart;
            // The new outage has no notice yet; an adopted one keeps serial 0, so its up notice
            // replaces nothing.
            t.downSerial = 0;
            t.downId = 0;
        }
        t.told = side;
        if (!adopt) {
            (side == Side::Down ? downs : ups).push_back(k);
        }
    }

    std::vector<Notice> notices;
    for (const std::vector<int>& group : Groups(downs)) {
        notices.push_back(DownNotice(group));
    }
    for (const std::vector<int>& group : Groups(ups)) {
        notices.push_back(UpNotice(group));
    }
    // Dropped only here, after the tracks have moved on, so switching notifications on later does
    // not announce old changes.
    if (!settings_.enabled) {
        notices.clear();
    }
    return notices;
}

// One notification per set, or a single one for them all when more than three changed alike.
std::vector<std::vector<int>> TransitionTracker::Groups(const std::vector<int>& ks)
{
    // Four sets give one group of four, three give three groups of one and none gives no group, so
    // a group is never empty and front() is valid in the callers.
    if (ks.size() > GroupAbove) {
        return {ks};
    }
    std::vector<std::vector<int>> single;
    for (int k : ks) {
        single.push_back({k});
    }
    return single;
}

Notice TransitionTracker::DownNotice(const std::vector<int>& ks)
{
    Notice n;
    n.down = true;
    n.urgency = Notice::Critical;
    n.serial = nextSerial_++;
    n.sets = ks;
    // The shared serial ties these sets together for Delivered and ReplacedId.
    for (int k : ks) {
        tracks_[k].downSerial = n.serial;
    }
    if (ks.size() == 1) {
        const int k = ks.front();
        const SetReport& s = last_[k];
        n.summary = std::to_string(k) + ": " + s.caption + " is down";
        n.body =
            s.address +
            (s.state == ssUnresolved ? " does not resolve since " : " has not answered since ") +
            ClockText(tracks_[k].downSince.wallMs / 1000, *clock_);
    } else {
        n.summary = std::to_string(ks.size()) + " sets are down";
        n.body = Listing(last_, ks);
    }
    return n;
}

Notice TransitionTracker::UpNotice(const std::vector<int>& ks)
{
    Notice n;
    n.urgency = Notice::Normal;
    n.serial = nextSerial_++;
    n.sets = ks;
    // Must come before the serials are cleared below, since ReplacedId compares them.
    n.replacesId = ReplacedId(ks);
    if (ks.size() == 1) {
        const int k = ks.front();
        const SetReport& s = last_[k];
        const Track& t = tracks_[k];
        // Runs from the first down cycle to the first up cycle, so the cycles spent confirming the
        // return add nothing: 60000 to 305000 ms is 245 s, "4 min 5 s".
        const int64_t downFor = t.streakStart.steadyMs - t.downSince.steadyMs;
        n.summary = std::to_string(k) + ": " + s.caption + " is up again";
        n.body = s.address + " answered after " + DurationText(downFor) + " down";
    } else {
        n.summary = std::to_string(ks.size()) + " sets are up again";
        n.body = Listing(last_, ks);
    }
    for (int k : ks) {
        tracks_[k].downSerial = 0;
        tracks_[k].downId = 0;
    }
    return n;
}

// The down notification that reported exactly these sets' outage, once none of the sets it
// named is still down; else 0, so that a notification still true is not taken away.
uint32_t TransitionTracker::ReplacedId(const std::vector<int>& ks) const
{
    const Track& first = tracks_[ks.front()];
    // Either the outage was never announced or the service's id has not arrived.
    if (first.downSerial == 0 || first.downId == 0) {
        return 0;
    }
    for (int k : ks) {
        if (tracks_[k].downSerial != first.downSerial) {
            return 0;
        }
    }
    // If one notice named sets 1 to 4 and set 1 returns alone, sets 2 to 4 still carry its serial
    // and the result is 0. The last of them to return finds no other holder and gets the id.
    for (int k = 1; k <= SetCount; ++k) {
        if (tracks_[k].downSerial == first.downSerial &&
            std::find(ks.begin(), ks.end(), k) == ks.end()) {
            return 0;
        }
    }
    return first.downId;
}

void TransitionTracker::Delivered(uint64_t serial, uint32_t id)
{
    // Serial 0 marks tracks without a down notice; letting it through would give the id to all of
    // those.
    if (serial == 0) {
        return;
    }
    for (int k = 1; k <= SetCount; ++k) {
        if (tracks_[k].downSerial == serial) {
            tracks_[k].downId = id;
        }
    }
}

std::string TransitionTracker::Listing(const SetReports& sets, const std::vector<int>& ks)
{
    std::string text;
    // Five sets list three captions, then "and 2 more".
    const size_t named = std::min<size_t>(ks.size(), GroupAbove);
    for (size_t i = 0; i < named; ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(ks[i]) + ": " + sets[ks[i]].caption;
    }
    if (ks.size() > named) {
        text += " and " + std::to_string(ks.size() - named) + " more";
    }
    return text;
}

Color TransitionTracker::LampColor() const
{
    if (!monitoring_ || !cycled_) {
        return clGray;
    }
    bool any = false;
    bool other = false;
    for (int k = 1; k <= SetCount; ++k) {
        const int32_t state = last_[k].state;
        if (state == ssDisabled) {
            continue;
        }
        any = true;
        if (SideOf(state) == Side::Down) {
            // Down outranks the rest, so the search can end here; yellow has to wait until every
            // set has been seen.
            return clRed;
        }
        other = other || state != ssUp;
    }
    if (!any) {
        return clGray;
    }
    return other ? clYellow : clLime;
}

std::string TransitionTracker::ToolTip() const
{
    if (!monitoring_) {
        return "Lunvestra: stopped";
    }
    if (!cycled_) {
        return "Lunvestra: waiting for the first cycle";
    }
    int up = 0;
    int other = 0;
    std::vector<int> down;
    for (int k = 1; k <= SetCount; ++k) {
        const int32_t state = last_[k].state;
        if (state == ssUp) {
            ++up;
        } else if (SideOf(state) == Side::Down) {
            down.push_back(k);
        } else if (state != ssDisabled) {
            ++other;
        }
    }
    std::string parts;
    // Zero counts are left out, and the first part brings the blank after the colon: "Lunvestra:
    // 57 up, 2 down".
    const auto add = [&parts](int count, const char* what) {
        if (count > 0) {
            parts += (parts.empty() ? " " : ", ") + std::to_string(count) + " " + what;
        }
    };
    add(up, "up");
    add(static_cast<int>(down.size()), "down");
    add(other, "other");
    std::string text = "Lunvestra:" + (parts.empty() ? std::string(" no set enabled") : parts);
    const size_t listed = std::min<size_t>(down.size(), ToolTipDownLines);
    for (size_t i = 0; i < listed; ++i) {
        const int k = down[i];
        const Track& t = tracks_[k];
        // An outage still too short to be told has no downSince of its own yet, so its streak's
        // start stands in. A told one keeps downSince even if its streak was interrupted.
        const CycleTime since = t.told == Side::Down ? t.downSince : t.streakStart;
        text += "\n" + std::to_string(k) + ": " + last_[k].caption + " (" + last_[k].address +
                "), down since " + ClockText(since.wallMs / 1000, *clock_);
    }
    if (down.size() > listed) {
        text += "\nand " + std::to_string(down.size() - listed) + " more";
    }
    return text;
}

}  // namespace lunvestra
