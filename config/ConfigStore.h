#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/FileSystem.h"

namespace lunvestra {

namespace ini {
class Index;
}

// The store over the INI file: set INIFile, Open, reads and writes, Close. A write is in the
// file when it returns and every read sees every earlier write. The first read of a use reads
// the file once and indexes it, and the use's later reads see that one version of the file.
// A later use reads the file again, whole, when it is of ordinary size (up to kCachedAboveBytes):
// a stamp cannot prove such a file unchanged, since writes through a shared mapping move no time
// after the first one. A larger file is read again unless its stamp (identity, size, change and
// modification times) shows the very version read before, and that version had settled (its
// change time lay kSettledNs before the read, beyond what a file system's coarse timestamps could
// hide); every write drops what was read.
class ConfigStore {
public:
    // Shows the "INI file does not exist !!" warning; without one it goes to the console's
    // standard error as "<title>: <text>".
    using WarningHandler = std::function<void(const std::string& title, const std::string& text)>;
    static void SetWarningHandler(WarningHandler handler);

    // Two versions written this close together may carry the same change time.
    static constexpr int64_t kSettledNs = 2'000'000'000;
    // Only a file larger than this is taken from a later use's cache.
    static constexpr uint64_t kCachedAboveBytes = 1024 * 1024;

    explicit ConfigStore(FileSystem& fs = SystemFileSystem(), Console& console = SystemConsole());
    ~ConfigStore();  // closes an open store
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    std::string INIFile;

    // Binds the store to INIFile. A path that is empty or only blanks calls the warning handler
    // ("Error", "INI file does not exist !!") and leaves the store closed and without a file:
    // reads give their defaults and writes touch nothing. On a store that is still open (an
    // error cut an earlier use short) Open goes on with the open binding.
    void Open();
    // Releases the binding; fsyncs the directories that writes renamed files in, so the writes
    // of this use survive a crash. Never throws.
    void Close();
    bool IsOpen() const { return open_; }
    FileSystem& fileSystem() const { return fs_; }

    // A missing file reads as empty. Any other failure to read it throws
    // Error("Unable to read <path>: <reason>") (see IniFile::Load).
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def);
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def);
    bool ReadBool(const std::string& section, const std::string& key, bool def);
    // Whether the entry is present at all, whatever its value; false on a store without a file.
    bool ValueExists(const std::string& section, const std::string& key);

    // Throw Error("Unable to write to <path>: <reason>") when the write cannot be made, the reason
    // in the system's words ("No space left on device"); the file then keeps its old content and
    // the store stays open. Each write replaces the file atomically (a fsynced temporary file
    // renamed over it). CR and LF in section, key or value are written as blanks so that a value
    // cannot inject entries.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

private:
    // The entry's value cut to 2,047 bytes, or nullopt.
    std::optional<std::string> Lookup(const std::string& section, const std::string& key);

    FileSystem& fs_;
    Console& console_;
    std::string path_;  // bound file; empty when Open found no usable path
    bool open_ = false;
    std::vector<std::string> dirsToSync_;   // directories renamed in since Open
    std::unique_ptr<ini::Index> snapshot_;  // the file as it was last read
    std::string snapshotPath_;              // the file it was read from
    // The settled version snapshot_ holds, for later uses to compare with; nullopt when none
    // may reuse it.
    std::optional<FileStamp> snapshotStamp_;
    bool readThisUse_ = false;
};

}  // namespace lunvestra
