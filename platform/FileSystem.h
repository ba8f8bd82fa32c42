#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// An exclusive lock, held until the object is destroyed.
class FileLock {
public:
    virtual ~FileLock() = default;
};

// What a replacement of a file keeps of the file it replaces.
struct FileAttributes {
    unsigned mode = 0644;  // permission bits
    int64_t uid = -1;      // owner; -1 leaves the creator's
    int64_t gid = -1;      // group; -1 leaves the creator's
};

// What a name in a directory is, seen without following a symbolic link (lstat).
struct Entry {
    enum Type { Missing, Regular, Directory, Link, Other } type = Missing;
    bool mine = false;       // owned by this process's effective user
    int64_t ageSeconds = 0;  // since its last modification, by the wall clock
};

// What tells one version of a file from another without reading it.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t changeNs = 0;  // status change time, which every write and rename moves
    int64_t modifyNs = 0;
    int64_t takenNs = 0;  // when the stamp was taken, on the clock of the two times above

    bool SameVersion(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               changeNs == other.changeNs && modifyNs == other.modifyNs;
    }
};

// The file operations the engine makes, so tests can make any one of them fail.
// Every operation throws IoError (with the system's errno) on failure unless it says otherwise.
//
// Files are opened without blocking and must be regular files: anything else in their place
// (a FIFO, which would block its reader or writer, a device such as /dev/zero that never ends,
// a directory, a link to one) is refused before a byte moves, with
// IoError(kNotRegularFile, "Not a regular file"), or IoError(EISDIR) for a directory read.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // False when the file is missing (ENOENT); any other failure to look (a directory that may
    // not be entered, a file where a directory should be) is IoError.
    virtual bool Exists(const std::string& path) = 0;
    // The whole regular file into `content`. False when the file is missing (ENOENT); a file of
    // more than `maxBytes` bytes is IoError(EFBIG, "File larger than ...") and is not read.
    virtual bool ReadFile(const std::string& path, std::string& content, uint64_t maxBytes) = 0;
    // An existing regular file for appending; a missing file is IoError(ENOENT).
    virtual std::unique_ptr<OutFile> OpenAppend(const std::string& path) = 0;
    // A new regular file; IoError(EEXIST) when the name is taken, whatever by.
    virtual std::unique_ptr<OutFile> Create(const std::string& path) = 0;
    // A new file named `prefix` followed by six random characters, with the permission bits of
    // `attributes` and, where the process may set them, its owner and group.
    virtual std::unique_ptr<OutFile> CreateTemp(const std::string& prefix,
                                                const FileAttributes& attributes,
                                                std::string& path) = 0;
    // What `path` itself is: a symbolic link there is a Link, never followed. A missing name
    // (ENOENT, ENOTDIR) is Missing; any other failure to look is IoError.
    virtual Entry Inspect(const std::string& path) = 0;
    // What a replacement should keep of an existing file; nullopt when it is missing.
    virtual std::optional<FileAttributes> Attributes(const std::string& path) = 0;
    // Why this process may not change the existing file, as an errno: EACCES when it has no
    // write permission bit at all (read-only to everyone, root included, as a read-only file is
    // elsewhere), else what the system says of its write access (EACCES, EPERM, EROFS, ETXTBSY).
    // 0 when it may, and for a missing file.
    virtual int WriteRefusal(const std::string& path) = 0;
    virtual uint64_t Size(const std::string& path) = 0;
    // Replaces `to` if it exists.
    virtual void Rename(const std::string& from, const std::string& to) = 0;
    // Never replaces: IoError(EEXIST) when `to` exists.
    virtual void RenameNoReplace(const std::string& from, const std::string& to) = 0;
    virtual void Remove(const std::string& path) = 0;  // never throws
    // fsync of the directory, so a rename in it survives a crash.
    virtual void SyncDir(const std::string& dir) = 0;
    // The names in the directory, "." and ".." left out, in no particular order.
    virtual std::vector<std::string> List(const std::string& dir) = 0;
    // An exclusive lock for the writers of the file at `path` that no other account can hold:
    // TakeLockFile on a lock file in the user's private directory (ChoosePrivateDirectory),
    // named by the identity of the file's directory and its name, so every path to the file
    // meets the same lock. The lock file is never removed. Waits up to `timeoutMs` for another
    // holder, then fails with IoError(EWOULDBLOCK, why), `why` naming the holder where the system
    // tells it; IoError(EPERM, why) when no private place can be trusted.
    virtual std::unique_ptr<FileLock> LockForWriting(const std::string& path, int timeoutMs) = 0;
    // The stamp of the regular file at `path`, symbolic links followed; nullopt when there is
    // none to take (a missing file, anything but a regular file, any failure) or when this file
    // system cannot tell. Never throws.
    virtual std::optional<FileStamp> Stamp(const std::string& path);
    // The path with every symbolic link of its last component followed (relative link targets
    // taken from the link's directory), up to 40 links; the path itself when it is no link or is
    // missing. A dangling link yields its (missing) target. Never throws.
    virtual std::string ResolveLinks(const std::string& path);
    // The running executable's path as the kernel tells it (/proc/self/exe); empty when it
    // cannot. Never throws.
    virtual std::string ExecutablePath() = 0;
    // The longest file name, in bytes, that the directory takes (pathconf's _PC_NAME_MAX);
    // kNameMax when the system cannot tell. Never throws.
    virtual size_t NameMax(const std::string& dir);
};

FileSystem& SystemFileSystem();

// The directory part of `path` with its trailing "/", or "./" for a bare name.
std::string DirOf(const std::string& path);
// The last component of `path`.
std::string BaseOf(const std::string& path);

// The longest file name Linux file systems take.
inline constexpr size_t kNameMax = 255;

// The names of the temporary files that replace the file at `path` begin with "." and its name,
// followed by ".lunvestra-": a writer then recognises the ones that a killed writer of this file
// left behind, and no other file. When that would not leave room for the six random characters
// within `nameMax` bytes, the name is cut (at a whole UTF-8 character) and followed by "~" and a
// hash of the whole name, so every writer of one file still makes the same prefix.
std::string TempNamePrefix(const std::string& path, size_t nameMax = kNameMax);
// Whether `name` is one that CreateTemp makes from a prefix ending in `namePrefix`.
bool IsTempName(std::string_view name, std::string_view namePrefix);

// A writer killed between creating its temporary file and renaming it leaves the file behind.
// One unchanged for this long is no live writer's: a write takes milliseconds.
inline constexpr int64_t kStaleTemporarySeconds = 60;

// Removes what killed writers left in `dir` under this file's temporary names (`namePrefix` from
// TempNamePrefix): regular files of this process's user unchanged for kStaleTemporarySeconds.
// A live writer's file, whatever lock it holds, another account's and anything but a regular
// file stay. Never throws: a file it cannot look at waits for the next write.
void RemoveStaleTemporaries(FileSystem& fs, const std::string& dir, const std::string& namePrefix);

// Puts `content` in place of `target` whole or not at all: a new temporary file named from
// `tempPrefix` is written, synced, closed and renamed over `target`. On any failure the
// temporary file is removed and the error goes on to the caller.
void ReplaceFile(FileSystem& fs, const std::string& tempPrefix, const FileAttributes& attributes,
                 const std::string& target, const std::string& content);

}  // namespace lunvestra
