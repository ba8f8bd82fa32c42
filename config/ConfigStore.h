#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/FileSystem.h"

namespace lunvestra {

// The store over the INI file: set INIFile, Open, reads and writes, Close. Nothing is buffered:
// a write is in the file when it returns and every read sees every earlier write.
class ConfigStore {
public:
    // Shows the "INI file does not exist !!" warning; the default prints to standard error.
    using WarningHandler = std::function<void(const std::string& title, const std::string& text)>;
    static void SetWarningHandler(WarningHandler handler);

    explicit ConfigStore(FileSystem& fs = SystemFileSystem());

    std::string INIFile;

    void Open();
    void Close();  // never throws
    bool IsOpen() const { return open_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def);
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def);
    bool ReadBool(const std::string& section, const std::string& key, bool def);

    // Throw Error("Unable to write to <path>") when the write cannot be made.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

private:
    FileSystem& fs_;
    std::string path_;  // bound file; empty when Open found no usable path
    bool open_ = false;
};

}  // namespace lunvestra
