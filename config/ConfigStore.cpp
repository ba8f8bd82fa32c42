/*
 * Keeps one INI file bound between Open and Close and turns typed reads and writes into text
 * lookups and whole-file replacements. Typed reads and ValueExists go through Lookup, which loads
 * and indexes the file on the first read of a use and answers later reads from that snapshot.
 * Writes end in WriteString, which drops the snapshot and notes the directory that Close must
 * sync. The bound path, not the open flag, decides whether reads and writes reach a file.
 */
#include "config/ConfigStore.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "config/IniFile.h"
#include "config/IniValue.h"

namespace lunvestra {

namespace {

std::mutex& HandlerMutex()
{
    // Built on the first call, so a handler can be set even from another file's static
    // initialiser.
    static std::mutex m;
    return m;
}

ConfigStore::WarningHandler& Handler()
{
    static ConfigStore::WarningHandler handler;
    return handler;
}

void Warn(Console& console, const std::string& title, const std::string& text)
{
    // The handler is copied under the lock and called after its release. A handler that itself
    // calls SetWarningHandler would otherwise deadlock on this non-recursive mutex.
    ConfigStore::WarningHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlerMutex());
        handler = Handler();
    }
    if (handler) {
        handler(title, text);
    } else {
        console.ErrorLine(title + ": " + text);
    }
}

bool IsBlankPath(const std::string& path)
{
    // An empty path counts as blank too, since all_of is true for an empty range.
    return std::all_of(path.begin(), path.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

void ConfigStore::SetWarningHandler(WarningHandler handler)
{
    std::lock_guard<std::mutex> lock(HandlerMutex());
    Handler() = std::move(handler);
}

ConfigStore::ConfigStore(FileSystem& fs, Console& console) : fs_(fs), console_(console) {}

ConfigStore::~ConfigStore()
{
    Close();
}

void ConfigStore::Open()
{
    if (open_) {
        return;  // goes on with the open binding
    }
    if (IsBlankPath(INIFile)) {
        path_.clear();
        Warn(console_, "Error", "INI file does not exist !!");
        return;
    }
    path_ = INIFile;
    open_ = true;
    readThisUse_ = false;
}

void ConfigStore::Close()
{
    // The list is taken out first, so the store holds none of it for the next use. Each directory
    // has its own try, so one failed sync does not keep the others from being synced.
    std::vector<std::string> dirs;
    dirs.swap(dirsToSync_);
    for (const std::string& dir : dirs) {
        try {
            fs_.SyncDir(dir);
        } catch (...) {
            // Close never reports an error; the renames themselves are done.
        }
    }
    path_.clear();
    open_ = false;
    readThisUse_ = false;
    // A snapshot without a stamp could never pass the comparison in Lookup, so its memory is freed
    // here; a stamped one stays for the next use.
    if (!snapshotStamp_) {
        snapshot_.reset();  // no later use may take it
    }
}

std::optional<std::string> ConfigStore::Lookup(const std::string& section, const std::string& key)
{
    if (path_.empty()) {
        return std::nullopt;
    }
    if (!readThisUse_) {
        // Taken before the read: a change during the read shows as a new stamp next time.
        const std::optional<FileStamp> stamp = fs_.Stamp(path_);
        // Both stamps must exist: a missing stamp on either side forces a new read, as does a
        // different path.
        const bool unchanged = snapshot_ && snapshotStamp_ && stamp && snapshotPath_ == path_ &&
                               stamp->size > kCachedAboveBytes &&
                               stamp->SameVersion(*snapshotStamp_);
        if (!unchanged) {
            snapshot_.reset();
            snapshotStamp_.reset();
            std::optional<std::string> text = IniFile(fs_, path_).Load();
            snapshot_ = std::make_unique<ini::Index>(text ? std::move(*text) : std::string());
            snapshotPath_ = path_;
            // With the 2 s margin, a stamp taken at 10 s keeps a change made at 7.9 s but not one
            // made at 8 s, because the comparison is strict. A file of exactly 1,048,576 bytes is
            // not kept either.
            if (stamp && stamp->size > kCachedAboveBytes &&
                stamp->changeNs < stamp->takenNs - kSettledNs) {
                snapshotStamp_ = stamp;
            }
        }
        // Set only after a successful load, so if Load throws, the next read tries again.
        readThisUse_ = true;
    }
    std::optional<std::string_view> v = snapshot_->Find(section, key);
    if (!v) {
        return std::nullopt;
    }
    return std::string(ini::Truncate(*v));
}

std::string ConfigStore::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def)
{
    std::optional<std::string> v = Lookup(section, key);
    return v ? *v : std::string(ini::Truncate(def));
}

int32_t ConfigStore::ReadInteger(const std::string& section, const std::string& key, int32_t def)
{
    std::optional<std::string> v = Lookup(section, key);
    return v ? IniIntegerOr(*v, def) : def;
}

bool ConfigStore::ReadBool(const std::string& section, const std::string& key, bool def)
{
    std::optional<std::string> v = Lookup(section, key);
    return v ? IniBoolOr(*v, def) : def;
}

bool ConfigStore::ValueExists(const std::string& section, const std::string& key)
{
    return Lookup(section, key).has_value();
}

void ConfigStore::WriteString(const std::string& section, const std::string& key,
                              const std::string& value)
{
    if (path_.empty()) {
        return;  // no file bound: touch nothing
    }
    // Whatever happens, the next read sees the file as it now is.
    snapshot_.reset();
    snapshotStamp_.reset();
    readThisUse_ = false;
    std::string dir = IniFile(fs_, path_).WriteEntry(section, key, value);
    // WriteEntry returns an empty name when the text came out unchanged and nothing was renamed.
    // Repeated writes in one directory list it once, so Close syncs it once.
    if (!dir.empty() &&
        std::find(dirsToSync_.begin(), dirsToSync_.end(), dir) == dirsToSync_.end()) {
        dirsToSync_.push_back(std::move(dir));
    }
}

void ConfigStore::WriteInteger(const std::string& section, const std::string& key, int32_t value)
{
    WriteString(section, key, FormatIniInteger(value));
}

void ConfigStore::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, FormatIniBool(value));
}

}  // namespace lunvestra
