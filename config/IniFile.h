#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The entries of one text, found as Find finds them but without a walk of the text per lookup.
// Holds the text and, per entry that a lookup can reach, sixteen bytes: where its line and its
// section's header start, and a hash of both names, sorted by hash; a lookup checks the names
// against the text itself. Neither copied nor moved, since it points into its text.
class Index {
public:
    explicit Index(std::string text);
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

private:
    struct Slot {
        uint64_t hash;         // of the section's and the key's names, as compared
        uint32_t line;         // where the entry's line starts in the text
        uint32_t sectionLine;  // where its section's header line starts
    };
    std::string text_;
    std::vector<Slot> slots_;  // by hash, then by position: the first entry of a key first
};

}  // namespace ini

// One INI file on a FileSystem. Only a missing file reads as empty; writes replace the file
// atomically, one writer at a time.
class IniFile {
public:
    // A configuration file beyond this size is refused rather than read.
    static constexpr uint64_t kMaxFileBytes = 16 * 1024 * 1024;
    // How long a write waits for another writer of the same file.
    static constexpr int kLockTimeoutMs = 5000;

    IniFile(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    void SetLockTimeout(int ms) { lockTimeoutMs_ = ms; }

    // False when the file is missing. Throws Error("Unable to read <path>: <reason>") when it
    // cannot tell (a directory on the way that may not be entered, for one).
    bool Exists() const;

    // The whole text; nullopt when the file is missing (ENOENT). Any other failure, a file that
    // is not a regular file and one larger than kMaxFileBytes throw
    // Error("Unable to read <path>: <reason>"), the reason in the system's words.
    std::optional<std::string> Load() const;

    // Sets the entry and replaces the file. Under an exclusive lock (held across the read, the
    // edit and the rename, so no writer undoes another's finished write) that no other account
    // can hold (see FileSystem::LockForWriting), it removes temporary files that killed writers of
    // this file left (see RemoveStaleTemporaries), re-reads the file, and writes the new text to a
    // temporary file in the same directory (the old file's mode, owner and group where this
    // process may set them, or 0644 for a new file), checked and fsynced, then renamed over the
    // target (a symlink is followed to its target). Returns the directory the rename happened in,
    // which the caller fsyncs later (ConfigStore does so at Close); returns an empty string when
    // the file already held exactly this text and nothing was written. Throws
    // Error("Unable to write to <path>: <reason>") on any failure, the reason in the system's
    // words, a file that this process may not write included (see FileSystem::WriteRefusal); then
    // the old file is unchanged and the temporary file is removed. A lock held for longer than the
    // wait names its holder: "Unable to write to <path>: another process of this user (pid 1234)
    // has held the lock <lock> for over 5 s".
    std::string WriteEntry(std::string_view section, std::string_view key, std::string_view value);

    // Writes `text` as the whole file in the same way, unless the file exists by the time the
    // lock is held; then nothing is written and the result is empty.
    std::string CreateWhole(const std::string& text);

private:
    // Returns the new text, or nullopt to leave the file as it is.
    using Edit = std::function<std::optional<std::string>(const std::string& old, bool existed)>;
    std::string Replace(const Edit& edit);
    [[noreturn]] void ThrowReadError(const std::exception& e) const;

    FileSystem& fs_;
    std::string path_;
    int lockTimeoutMs_ = kLockTimeoutMs;
};

}  // namespace lunvestra
