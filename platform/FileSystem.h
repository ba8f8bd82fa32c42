#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lunvestra {

// The errnum of IoError for a path that names something other than a regular file.
inline constexpr int kNotRegularFile = EINVAL;

// A file open for writing. Every operation throws IoError on failure.
class OutFile {
public:
    virtual ~OutFile() = default;
    virtual void Write(std::string_view bytes) = 0;  // all bytes, or IoError
    virtual void Sync() = 0;                         // fsync
    virtual void Close() = 0;                        // reports the close's own error
    virtual uint64_t Size() = 0;                     // fstat
    virtual void Truncate(uint64_t size) = 0;        // ftruncate
};

// The file operations the engine makes, so tests can make any one of them fail.
// Every operation throws IoError (with the system's errno) on failure unless it says otherwise.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool Exists(const std::string& path) = 0;
    // False when the file does not exist.
    virtual bool ReadFile(const std::string& path, std::string& content) = 0;
    // An existing regular file for appending; a missing file is IoError(ENOENT). Anything else
    // in its place (a FIFO, a device, a directory, a link to one) is refused without blocking or
    // writing: IoError(kNotRegularFile).
    virtual std::unique_ptr<OutFile> OpenAppend(const std::string& path) = 0;
    // A new file; IoError(EEXIST) when the name is taken, whatever by.
    virtual std::unique_ptr<OutFile> Create(const std::string& path) = 0;
    // A new, uniquely named file in `dir` (which ends with "/") with permission bits `mode`.
    virtual std::unique_ptr<OutFile> CreateTemp(const std::string& dir, unsigned mode,
                                                std::string& path) = 0;
    // The permission bits of an existing file, or -1 when it is missing.
    virtual int Mode(const std::string& path) = 0;
    virtual uint64_t Size(const std::string& path) = 0;
    // Replaces `to` if it exists.
    virtual void Rename(const std::string& from, const std::string& to) = 0;
    // Never replaces: IoError(EEXIST) when `to` exists.
    virtual void RenameNoReplace(const std::string& from, const std::string& to) = 0;
    virtual void Remove(const std::string& path) = 0;  // never throws
    // fsync of the directory, so a rename in it survives a crash.
    virtual void SyncDir(const std::string& dir) = 0;
    // The path with every symbolic link of its last component followed (relative link targets
    // taken from the link's directory), up to 40 links; the path itself when it is no link or is
    // missing. A dangling link yields its (missing) target. Never throws.
    virtual std::string ResolveLinks(const std::string& path);
};

FileSystem& SystemFileSystem();

}  // namespace lunvestra
