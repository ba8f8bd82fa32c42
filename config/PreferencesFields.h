#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "config/ConfigStore.h"

namespace lunvestra {

// The values the Preferences dialog shows for one set, as its fields hold them: texts in UTF-8
// and the state of its radio buttons and check boxes.
struct PreferencesFields {
    bool view60 = false;
    bool view30 = false;
    std::string refreshSeconds;
    std::string address;
    std::string caption;
    std::string timeOutSeconds;
    bool logging = false;
    bool enabled = false;
    friend bool operator==(const PreferencesFields&, const PreferencesFields&) = default;
};

// Seconds as the dialog takes them to the file's milliseconds: the file's integer rule (whole
// seconds, also in hexadecimal), or decimal seconds ("1.5", "-0.25", ".5") rounded to the
// millisecond. Throws Error("'<text>' is not a valid integer value") for anything else, and
// Error("'<text>' seconds is out of range") when the milliseconds would leave the signed 32-bit
// range.
int32_t SecondsToMs(const std::string& text);

// Milliseconds as the dialog shows them: whole seconds as an integer ("3", "-2"), anything else
// as decimal seconds without trailing zeros ("0.5", "1.25", "-0.001").
std::string MsToSeconds(int32_t ms);

// What the Preferences dialog holds between the file and its fields while it is open: the
// values each set it showed was read as, and the edits pending on them. Moving to another set
// keeps the edits of the set left; Save writes every set with pending edits, and the shown one,
// in set order; Discard forgets them all.
//
// A field the user left as it was shown writes back what was read: an address or caption its
// very bytes (also when they are not UTF-8), a number its stored milliseconds.
class PreferencesMapping {
public:
    // Forgets every pending edit and what was read, as a new opening of the dialog does.
    void Discard();

    // The fields for set p: its pending edits when it has any, else read from appDir's file
    // ("View" 60 selects 60 and anything else 30; "Refresh" and "TimeOut" in seconds, see
    // MsToSeconds). The global fields stay as edited while they have pending edits. Before
    // that, the fields of the set shown so far are kept as `shown` holds them.
    PreferencesFields Show(ConfigStore& store, const std::string& appDir, int p,
                           const PreferencesFields& shown);

    // Takes the shown set's fields as the dialog now holds them.
    void Edit(const PreferencesFields& fields);

    // Whether any set, or the global fields, hold edits not yet saved.
    bool Pending() const;

    // Writes `fields` as the shown set's, then every set with pending edits and the shown one in
    // set order, each as the dialog's Save of that set alone: "View", "Refresh", then "IP",
    // "Caption", "TimeOut", "Logging" and "Set" of "Set"k, one store use per set. A number that
    // does not parse, or a write that fails, throws there; the sets written before it are saved
    // and `failedSet`, when given, names the set it stopped at. Nothing is read back.
    void Save(ConfigStore& store, const std::string& appDir, const PreferencesFields& fields,
              int* failedSet = nullptr);

    int ShownSet() const { return shown_; }

private:
    // One set's fields as read and as edited, with what the read fields stand for in the file.
    struct SetEdits {
        PreferencesFields read;
        PreferencesFields now;
        std::string addressBytes;
        std::string captionBytes;
        int32_t timeOutMs = 0;
        bool Pending() const;
    };

    bool GlobalsPending() const;
    void WriteSet(ConfigStore& store, const std::string& appDir, int k, SetEdits& set);

    std::map<int, SetEdits> sets_;  // the shown set and those with pending edits
    int shown_ = 0;
    // The global fields as read and as edited, and the stored interval.
    bool globalsRead_ = false;
    PreferencesFields globalsAsRead_;
    PreferencesFields globals_;
    int32_t refreshMs_ = 0;
};

}  // namespace lunvestra
