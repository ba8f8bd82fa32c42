/*
 * Turns the set states of each cycle into notices, a sound cue, a lamp colour and a tooltip. Cycle
 * counts in tracks_ how long each set has stayed on one side, and collects the sets whose change
 * is due to be told. Tell and Withdraw then reconcile the new notices with shown_, so that a set
 * stands in at most one notice there. The texts are built from last_ and tracks_, so both must be
 * up to date before a notice is made.
 */
#include "monitor/Transitions.h"

#include <algorithm>
#include <utility>

namespace lunvestra {

std::string ClockText(std::time_t wall, Clock& clock)
{
    return clock.TimeOfDayText(wall);
}

std::string DurationText(int64_t ms)
{
    // A negative duration counts as zero; the fraction of a second is cut off.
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
    // Minutes past the hour: 3'659 s is 60 whole minutes, 60 % 60 is 0, and the text is just "1
    // h".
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
        // None ends a streak but leaves the told side as it was, so another outcome is neither a
        // down nor a return.
        default:
            return Side::None;
    }
}

void TransitionTracker::Start()
{
    monitoring_ = true;
    cycled_ = false;
    // shown_ and the mute outlast a restart; only what was learned of the sets is forgotten.
    tracks_ = {};
}

std::vector<Notice> TransitionTracker::Stop()
{
    monitoring_ = false;
    cycled_ = false;
    std::vector<Notice> closes;
    // Up notices stay in shown_, so a later down of the same sets can still take their place.
    std::erase_if(shown_, [&closes](const Shown& m) {
        if (m.down) {
            closes.push_back(CloseNotice(m.serial));
        }
        return m.down;
    });
    return closes;
}

Alerts TransitionTracker::Cycle(const SetReports& sets, CycleTime now)
{
    // Read before cycled_ is set, or no cycle would ever count as the baseline.
    const bool baseline = !cycled_;
    cycled_ = true;
    last_ = sets;

    std::vector<int> downs;
    std::vector<int> ups;
    std::vector<int> disabled;
    for (int k = 1; k <= SetCount; ++k) {
        Track& t = tracks_[k];
        if (sets[k].state == ssDisabled) {
            if (t.told != Side::None) {
                disabled.push_back(k);
            }
            // An empty track makes the set count as first seen when it is enabled again, so its
            // state is then adopted without a notice.
            t = {};
            continue;
        }
        const Side side = SideOf(sets[k].state);
        if (side == t.streakSide) {
            // The cap keeps the count from overflowing, yet it still reaches every threshold up to
            // MaxAfter.
            t.streak = std::min(t.streak + 1, NotifySettings::MaxAfter);
        } else {
            t.streakSide = side;
            t.streak = 1;
            t.streakStart = now;
        }
        // Back on the told side before the threshold, nothing is told: with afterDown 3, two
        // failures and an answer leave the set up, and the next failure counts from 1.
        if (side == Side::None || side == t.told) {
            continue;
        }
        // A set seen for the first time (at the baseline, or after it showed only other
        // outcomes) is taken as it is: nobody was told anything else about it.
        const bool adopt = baseline || t.told == Side::None;
        const int32_t after = side == Side::Down ? settings_.afterDown : settings_.afterUp;
        if (!adopt && t.streak < after) {
            continue;
        }
        if (side == Side::Down) {
            // The outage dates from its first failure, not from the cycle that tells it: with
            // afterDown 3 and failures in cycles 5, 6 and 7, it is told in 7 as down since 5.
            t.downSince = t.streakStart;
        }
        t.told = side;
        if (adopt) {
            continue;
        }
        if (side == Side::Down) {
            t.downAnnounced = true;
            // The exchange clears the flag as it reads it, so one announced outage gives at most
            // one return.
            downs.push_back(k);
        } else if (std::exchange(t.downAnnounced, false)) {
            ups.push_back(k);
        }
    }

    Alerts alerts;
    const bool show = settings_.enabled && !muted_;
    // A set switched off is no longer told of.
    for (uint64_t serial : Withdraw(disabled, show, alerts.notices)) {
        alerts.notices.push_back(CloseNotice(serial));
    }
    for (const std::vector<int>& group : Groups(downs)) {
        Tell(DownNotice(group), show, alerts.notices);
    }
    // Each group is told in turn against the shown_ the last one left: if sets 1 and 2 return out
    // of a notice for 1 to 4, it is revised first to 2, 3, 4 and then to 3, 4.
    for (const std::vector<int>& group : Groups(ups)) {
        Tell(UpNotice(group), show, alerts.notices);
    }
    // Only a mute silences the cue; with notices switched off it is still given.
    if (!muted_) {
        alerts.cue = !downs.empty() ? Alerts::Cue::Down
                     : !ups.empty() ? Alerts::Cue::Up
                                    : Alerts::Cue::None;
    }
    return alerts;
}

std::vector<Notice> TransitionTracker::Mute(std::time_t until)
{
    // The time is kept for the tooltip alone: Cycle looks only at muted_, so the mute lasts until
    // Unmute is called.
    muted_ = true;
    mutedUntil_ = until;
    std::vector<Notice> closes;
    for (const Shown& m : shown_) {
        closes.push_back(CloseNotice(m.serial));
    }
    shown_.clear();
    return closes;
}

Alerts TransitionTracker::Unmute()
{
    Alerts alerts;
    if (!muted_) {
        return alerts;
    }
    muted_ = false;
    std::vector<int> downs;
    // Tracks go on being updated during a mute, so `told` is current here; when stopped or before
    // the first cycle the loop finds no set.
    for (int k = 1; k <= SetCount && monitoring_ && cycled_; ++k) {
        if (tracks_[k].told == Side::Down) {
            // A set adopted as down without a notice is named now, so its return becomes news too.
            tracks_[k].downAnnounced = true;
            downs.push_back(k);
        }
    }
    if (!downs.empty()) {
        Tell(DownNotice(downs), settings_.enabled, alerts.notices);
        alerts.cue = Alerts::Cue::Down;
    }
    return alerts;
}

std::vector<uint64_t> TransitionTracker::Withdraw(const std::vector<int>& ks, bool show,
                                                  std::vector<Notice>& out)
{
    std::vector<uint64_t> whole;
    if (ks.empty()) {
        return whole;
    }
    std::vector<Shown> kept;
    for (Shown& m : shown_) {
        std::vector<int> rest;
        for (int k : m.sets) {
            if (std::find(ks.begin(), ks.end(), k) == ks.end()) {
                rest.push_back(k);
            }
        }
        // Same size means no set was taken out: the notice stays under its old serial.
        if (rest.size() == m.sets.size()) {
            kept.push_back(std::move(m));
        } else if (rest.empty()) {
            whole.push_back(m.serial);
        } else if (!show) {
            // With nothing to be shown, no revision can correct the notice, so it is closed and
            // dropped from shown_.
            out.push_back(CloseNotice(m.serial));
        } else {
            Notice revised = m.down ? DownNotice(rest) : UpNotice(rest);
            revised.revision = true;
            revised.replaces = m.serial;
            // Kept under the new serial, which is the one a later notice has to replace.
            kept.push_back({revised.serial, m.down, rest});
            out.push_back(std::move(revised));
        }
    }
    shown_ = std::move(kept);
    return whole;
}

void TransitionTracker::Tell(Notice notice, bool show, std::vector<Notice>& out)
{
    // Must come before the new notice enters shown_, or its own sets would be withdrawn from it at
    // once.
    std::vector<uint64_t> whole = Withdraw(notice.sets, show, out);
    // The latest of the notices it supersedes makes room for it; the others close.
    if (show && !whole.empty()) {
        // If a return covers down notices 5, 6, 7 and 8, it replaces 8, and the loop below closes
        // 5, 6 and 7. When not showing, all four are closed.
        notice.replaces = whole.back();
        whole.pop_back();
    }
    for (uint64_t serial : whole) {
        out.push_back(CloseNotice(serial));
    }
    if (show) {
        shown_.push_back({notice.serial, notice.down, notice.sets});
        out.push_back(std::move(notice));
    }
}

// One notification per set, or a single one for them all when more than three changed alike.
std::vector<std::vector<int>> TransitionTracker::Groups(const std::vector<int>& ks)
{
    if (ks.size() > GroupAbove) {
        return {ks};
    }
    // An empty list gives no group and so no notice.
    std::vector<std::vector<int>> single;
    for (int k : ks) {
        single.push_back({k});
    }
    return single;
}

Notice TransitionTracker::CloseNotice(uint64_t serial)
{
    Notice n;
    n.close = true;
    n.replaces = serial;
    return n;
}

Notice TransitionTracker::DownNotice(const std::vector<int>& ks)
{
    Notice n;
    n.down = true;
    n.urgency = Notice::Critical;
    // Serials start at 1 and are not reset by Start, which leaves 0 free to mean "replaces
    // nothing".
    n.serial = nextSerial_++;
    n.sets = ks;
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
    if (ks.size() == 1) {
        const int k = ks.front();
        const SetReport& s = last_[k];
        const Track& t = tracks_[k];
        // Measured on the steady clock, so a changed wall clock cannot distort it, and up to the
        // first answer of the streak: failing from 10'000 and answering from 70'000 gives "1 min",
        // even if afterUp delays the notice.
        const int64_t downFor = t.streakStart.steadyMs - t.downSince.steadyMs;
        n.summary = std::to_string(k) + ": " + s.caption + " is up again";
        n.body = s.address + " answered after " + DurationText(downFor) + " down";
    } else {
        n.summary = std::to_string(ks.size()) + " sets are up again";
        n.body = Listing(last_, ks);
    }
    return n;
}

std::string TransitionTracker::Listing(const SetReports& sets, const std::vector<int>& ks)
{
    std::string text;
    // Five sets give three names "and 2 more".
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
        // Uses the latest state, not the told side, so the lamp turns red at the first failure,
        // before afterDown is reached.
        if (SideOf(state) == Side::Down) {
            return clRed;
        }
        other = other || state != ssUp;
    }
    if (!any) {
        return clGray;
    }
    return other ? clYellow : clLime;
}

std::string TransitionTracker::MuteLine() const
{
    // The line brings its own leading newline, so callers can append it whether or not a mute is
    // on.
    if (!muted_) {
        return {};
    }
    // Minutes are enough to plan by; the seconds of the mute's start mean nothing.
    return "\nalerts muted until " + ClockText(mutedUntil_, *clock_).substr(0, 5);
}

std::string TransitionTracker::ToolTip() const
{
    if (!monitoring_) {
        return "Lunvestra: stopped" + MuteLine();
    }
    if (!cycled_) {
        return "Lunvestra: waiting for the first cycle" + MuteLine();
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
    const auto add = [&parts](int count, const char* what) {
        if (count > 0) {
            parts += (parts.empty() ? " " : ", ") + std::to_string(count) + " " + what;
        }
    };
    add(up, "up");
    add(static_cast<int>(down.size()), "down");
    add(other, "other");
    // `parts` stays empty only when every set is disabled, since any other state adds to one of
    // the counts.
    std::string text = "Lunvestra:" + (parts.empty() ? std::string(" no set enabled") : parts);
    text += MuteLine();
    const size_t listed = std::min<size_t>(down.size(), ToolTipDownLines);
    for (size_t i = 0; i < listed; ++i) {
        const int k = down[i];
        const Track& t = tracks_[k];
        // A told outage keeps its start through an answer too brief for afterUp, though the streak
        // restarts; a down not yet told has only the streak's start.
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
