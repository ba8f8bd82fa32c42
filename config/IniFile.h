#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace lunvestra {

// The INI text engine that stands in for the Windows profile-string functions.
//
// Lines end in "\n" or "\r\n". A line whose first non-blank character is "[" and that holds a
// "]" opens a section named by the text between the "[" and the last "]", trimmed. A line with
// an "=" whose first non-blank character is neither ";" nor "[" is an entry: the key is the text
// before the first "=", the value the text after it, both trimmed of blanks (space, tab); a
// value wrapped in double quotes loses that one pair, which is how a value with blanks of its own
// at either end (or wrapped in quotes itself) is written.
// Every other line (comments, blank lines, lines before the first section, lines without "=")
// is kept as it is and never read. A UTF-8 byte-order mark before the first line is skipped.
//
// Names (sections and keys) compare without regard to case by ASCII rules, never the locale,
// and are trimmed of blanks before comparing. Only the first section of a name counts (as in
// Windows), and in it only the first entry of a key: reads take it, writes replace it.
namespace ini {

inline constexpr size_t kMaxValueBytes = 2047;

bool NamesEqual(std::string_view a, std::string_view b);

// The value of the entry, untruncated; nullopt when the section or the entry is missing.
std::optional<std::string_view> Find(std::string_view text, std::string_view section,
                                     std::string_view key);

// `text` with the entry set: a present entry gets the new value in place (its key's spelling,
// the blanks around "=" and its line ending stay); a new entry goes right after the last entry of
// the section (or its header), a new section at the end of the file. Every other byte is kept.
// CR and LF in section, key or value become blanks, so a value cannot inject lines.
std::string Set(std::string_view text, std::string_view section, std::string_view key,
                std::string_view value);

// At most kMaxValueBytes bytes, cut back to the end of the last complete UTF-8 sequence.
std::string_view Truncate(std::string_view value, size_t maxBytes = kMaxValueBytes);

// CR and LF replaced by blanks.
std::string Sanitize(std::string_view s);

}  // namespace ini

// One INI file on a FileSystem: reads never fail, writes replace the file atomically.
class IniFile {
public:
    IniFile(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // The entry's value cut to 2,047 bytes; nullopt when the file, section or entry is missing
    // or the file cannot be read.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;

    // Re-reads the file, sets the entry and replaces the file by a temporary file in the same
    // directory (the old file's mode, or 0644 for a new file), written, checked and fsynced, then
    // renamed over the target (a symlink is followed to its target). Returns the directory the
    // rename happened in, which the caller fsyncs later (ConfigStore does so at Close); returns
    // an empty string when the file already held exactly this text and nothing was written.
    // Throws Error("Unable to write to " + path) on any failure; then the old file is unchanged
    // and the temporary file is removed.
    std::string Write(std::string_view section, std::string_view key, std::string_view value);

    // Replaces the whole file by `text` in the same way as Write.
    std::string WriteWhole(const std::string& text);

private:
    std::string Replace(const std::function<std::string(const std::string&)>& edit);

    FileSystem& fs_;
    std::string path_;
};

}  // namespace lunvestra
