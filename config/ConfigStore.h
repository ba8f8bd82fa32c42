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
// the file once and indexes it, and the use's later reads see that one version of the file;
// every write and Close drop it, so nothing carries from one use to the next.
class ConfigStore {
public:
    // Shows the "INI file does not exist !!" warning; without one it goes to the console's
    // standard error as "<title>: <text>".
    using WarningHandler = std::function<void(const std::string& title, const std::string& text)>;
    static void SetWarningHandler(WarningHandler handler);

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

    // Throw Error("Unable to write to <path>") when the write cannot be made; the file then keeps
    // its old content and the store stays open. Each write replaces the file atomically (a
    // fsynced temporary file renamed over it). CR and LF in section, key or value are written
    // as blanks so that a value cannot inject entries.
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
    std::unique_ptr<ini::Index> snapshot_;  // the file as this use first read it
};

}  // namespace lunvestra
