/*
 * Carries out file operations with POSIX calls and turns failures that matter to the caller into
 * IoError holding the errno value. Opening by path to read, append or create goes through one
 * opener that admits regular files alone, and the descriptor then belongs to an object whose
 * destructor closes it. The free functions at the end work through the FileSystem interface: one
 * builds a prefix for temporary names, one sweeps up old temporaries that match such a prefix, and
 * one replaces a file by writing, syncing and renaming a temporary. Creating and sweeping must
 * agree on the number of random characters after the prefix.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/IoError.h"
#include "platform/PrivateDirectory.h"

namespace lunvestra {

namespace {

// Owns its descriptor: the destructor closes it without reporting an error, so a caller that needs
// to know about a failed close must call Close first.
class PosixFile : public OutFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    void Write(std::string_view bytes) override
    {
        const char* p = bytes.data();
        size_t left = bytes.size();
        // write may take fewer bytes than it was offered, so the loop goes on from where it
        // stopped: if 4096 of 10000 bytes are taken, the next call offers the remaining 5904.
        // EINTR means that nothing was written, and the same bytes are offered again.
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw IoError(errno);
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

    void Sync() override
    {
        if (::fsync(fd_) != 0) {
            throw IoError(errno);
        }
    }

    uint64_t Size() override
    {
        struct stat st;
        if (::fstat(fd_, &st) != 0) {
            throw IoError(errno);
        }
        return static_cast<uint64_t>(st.st_size);
    }

    void Truncate(uint64_t size) override
    {
        int rc;
        do {
            rc = ::ftruncate(fd_, static_cast<off_t>(size));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            throw IoError(errno);
        }
    }

    void Close() override
    {
        int fd = fd_;
        // Forgotten before the close, so that neither a second Close nor the destructor closes the
        // number again; by then it may belong to a file another thread has opened.
        fd_ = -1;
        // Linux releases the descriptor even when close reports an error; never retry.
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
            throw IoError(errno);
        }
    }

private:
    int fd_;
};

// Opens without blocking, so a FIFO or a device cannot hold the caller, and keeps only regular
// files: anything else is IoError(kNotRegularFile), but a directory opened for reading, which is
// IoError(EISDIR). The descriptor then blocks as usual.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0666)
{
    const IoError notRegular(kNotRegularFile, "Not a regular file");
    int fd;
    do {
        // O_NOCTTY keeps a terminal from becoming the process's controlling one. The mode counts
        // only with O_CREAT, and the umask is taken off it.
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int e = errno;
        struct stat st;
        // EISDIR: a directory opened for writing. ENXIO: a FIFO without a reader, or a socket.
        if (e == EISDIR || (e == ENXIO && ::stat(path.c_str(), &st) == 0)) {
            throw notRegular;
        }
        throw IoError(e);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        ::close(fd);
        throw IoError(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) {
            throw IoError(EISDIR);
        }
        throw notRegular;
    }
    // The flags are read and written back with only O_NONBLOCK taken out; setting them from
    // scratch would also drop O_APPEND, on which OpenAppend and Create rely.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        int e = errno;
        ::close(fd);
        throw IoError(e);
    }
    return fd;
}

// Whole multiples of a MiB are given in MiB, the rest in exact bytes: 2097152 becomes "2 MiB",
// 1500000 stays "1500000 bytes". The first test keeps 0 from reading "0 MiB".
std::string SizeText(uint64_t bytes)
{
    constexpr uint64_t kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

// A descriptor closed at the end of its scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// FNV-1a: the same on every build, so every copy of the program names a lock alike.
uint64_t StableHash(std::string_view text)
{
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed,
        // and the hash would differ between platforms.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

class PosixFileSystem : public FileSystem {
public:
    std::string ExecutablePath() override
    {
        std::vector<char> buffer(4096);
        for (;;) {
            ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) {
                return std::string();
            }
            // readlink neither terminates the text nor says that it cut it. A result that fills
            // the buffer may be incomplete, so it is read again with twice the room, 4096 bytes
            // becoming 8192.
            if (static_cast<size_t>(n) < buffer.size()) {
                return std::string(buffer.data(), static_cast<size_t>(n));
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    // stat follows links, so a link whose target is missing counts as absent. Errors other than
    // ENOENT, such as a directory that may not be searched, are thrown rather than taken for
    // absence.
    bool Exists(const std::string& path) override
    {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            return true;
        }
        if (errno == ENOENT) {
            return false;
        }
        throw IoError(errno);
    }

    // Returns false only for a missing file. `content` is emptied at the start and filled only
    // after the whole file has been read, so a failure never leaves part of a file in it.
    bool ReadFile(const std::string& path, std::string& content, uint64_t maxBytes) override
    {
        content.clear();
        int raw;
        try {
            raw = OpenRegular(path, O_RDONLY);
        } catch (const IoError& e) {
            if (e.errnum() == ENOENT) {
                return false;
            }
            throw;
        }
        Descriptor fd(raw);
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) {
            throw IoError(errno);
        }
        const IoError tooLarge(EFBIG, "File larger than " + SizeText(maxBytes));
        if (static_cast<uint64_t>(st.st_size) > maxBytes) {
            throw tooLarge;
        }
        // The file may grow while it is read: at most one byte past the limit is read, which
        // is enough to refuse it. The buffer lives on the heap, sized from the file.
        const uint64_t limit = std::min<uint64_t>(maxBytes, SIZE_MAX / 2);
        std::string data;
        // One byte more than the reported size lets the read that finds the end happen without
        // growing the buffer: a file of 10000 bytes gets 10001. The floor of 4096 serves files
        // that report size 0 yet have content, as many under /proc do.
        data.resize(static_cast<size_t>(
            std::min<uint64_t>(limit + 1, std::max<uint64_t>(st.st_size + 1, 4096))));
        size_t length = 0;
        for (;;) {
            // A full buffer must grow before the next read, since a read of zero bytes would look
            // like the end of the file. With maxBytes 5000 and a reported size of 0, it grows from
            // 4096 to 5001, not 8192; filling all 5001 proves the file too large.
            if (length == data.size()) {
                if (length > limit) {
                    throw tooLarge;
                }
                data.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, 2 * length)));
            }
            ssize_t n = ::read(fd.get(), data.data() + length, data.size() - length);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw IoError(errno);
            }
            if (n == 0) {
                break;
            }
            length += static_cast<size_t>(n);
        }
        if (length > limit) {
            throw tooLarge;
        }
        data.resize(length);
        content = std::move(data);
        return true;
    }

    // Without O_CREAT a missing file is IoError(ENOENT). O_APPEND makes each write land at the
    // file's current end, even after a Truncate.
    std::unique_ptr<OutFile> OpenAppend(const std::string& path) override
    {
        return std::make_unique<PosixFile>(OpenRegular(path, O_WRONLY | O_APPEND));
    }

    // O_EXCL makes an existing name fail with EEXIST, a dangling link included, so an existing
    // file is never opened here.
    std::unique_ptr<OutFile> Create(const std::string& path) override
    {
        return std::make_unique<PosixFile>(
            OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL));
    }

    std::unique_ptr<OutFile> CreateTemp(const std::string& prefix, const FileAttributes& attributes,
                                        std::string& path) override
    {
        // mkostemp replaces the six X's in place, so the pattern holds the real name afterwards.
        std::string pattern = prefix + "XXXXXX";
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            throw IoError(errno);
        }
        // Set only once the file exists: ReplaceFile takes a non-empty path to mean that there is
        // something to remove.
        path = pattern;
        // A negative id means "leave as it is": cast to uid_t or gid_t, -1 is the value fchown
        // takes for no change.
        if (attributes.uid >= 0 || attributes.gid >= 0) {
            const auto uid = static_cast<uid_t>(attributes.uid);
            const auto gid = static_cast<gid_t>(attributes.gid);
            // Owner and group where this process may set them, else the group alone (a member
            // of the file's group may give it that group); otherwise the creator's stay.
            if (::fchown(fd, uid, gid) != 0) {
                [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), gid);
            }
        }
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(fd, static_cast<mode_t>(attributes.mode & 07777)) != 0) {
            int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw IoError(e);
        }
        return std::make_unique<PosixFile>(fd);
    }

    std::optional<FileStamp> Stamp(const std::string& path) override
    {
        struct stat st;
        // Failures and non-regular files give no stamp instead of an exception.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return std::nullopt;
        }
        // File times on local file systems come from the real-time clock too, so takenNs can be
        // compared with changeNs and modifyNs.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto ns = [](const timespec& t) {
            return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        };
        FileStamp stamp;
        stamp.device = static_cast<uint64_t>(st.st_dev);
        stamp.inode = static_cast<uint64_t>(st.st_ino);
        stamp.size = static_cast<uint64_t>(st.st_size);
        stamp.changeNs = ns(st.st_ctim);
        stamp.modifyNs = ns(st.st_mtim);
        stamp.takenNs = ns(now);
        return stamp;
    }

    // lstat describes a link itself, not what it points to. A missing path, or one that runs
    // through something that is no directory, gives a default Entry.
    Entry Inspect(const std::string& path) override
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                return Entry{};
            }
            throw IoError(errno);
        }
        Entry entry;
        if (S_ISREG(st.st_mode)) {
            entry.type = Entry::Regular;
        } else if (S_ISDIR(st.st_mode)) {
            entry.type = Entry::Directory;
        } else if (S_ISLNK(st.st_mode)) {
            entry.type = Entry::Link;
        } else {
            entry.type = Entry::Other;
        }
        entry.mine = st.st_uid == ::geteuid();
        // Negative when the file's modification time lies in the future.
        entry.ageSeconds = static_cast<int64_t>(::time(nullptr)) - st.st_mtim.tv_sec;
        return entry;
    }

    std::optional<FileAttributes> Attributes(const std::string& path) override
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return std::nullopt;
            }
            throw IoError(errno);
        }
        FileAttributes a;
        // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes
        // 0644.
        a.mode = static_cast<unsigned>(st.st_mode & 07777);
        a.uid = static_cast<int64_t>(st.st_uid);
        a.gid = static_cast<int64_t>(st.st_gid);
        return a;
    }

    // Returns 0 when the file may be written or does not exist, otherwise the error number that
    // explains the refusal. Failures that say nothing about permission are thrown.
    int WriteRefusal(const std::string& path) override
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return 0;
            }
            throw IoError(errno);
        }
        // A file without a single write bit, such as 0444, is refused to everyone. The access
        // check below would let root through, since root is not bound by those bits.
        if ((st.st_mode & 0222) == 0) {
            return EACCES;
        }
        // AT_EACCESS asks for the effective ids, the ones an open would be judged by; without it
        // the real ids are checked.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) {
            return 0;
        }
        // The file vanished after the stat above, which counts as missing there too.
        if (errno == ENOENT) {
            return 0;
        }
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) {
            return errno;
        }
        throw IoError(errno);
    }

    uint64_t Size(const std::string& path) override
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            throw IoError(errno);
        }
        return static_cast<uint64_t>(st.st_size);
    }

    // An existing target is replaced in one step. Both paths must be on the same file system,
    // otherwise the call fails with EXDEV.
    void Rename(const std::string& from, const std::string& to) override
    {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            throw IoError(errno);
        }
    }

    // The kernel's no-replace rename checks and renames in one step, which a separate test for the
    // target could not do. In the fallback, the file briefly has both names between link and
    // unlink.
    void RenameNoReplace(const std::string& from, const std::string& to) override
    {
        if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                      RENAME_NOREPLACE) == 0) {
            return;
        }
        // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call.
        // Other errors, EEXIST for a taken target among them, are final.
        if (errno != EINVAL && errno != ENOSYS) {
            throw IoError(errno);
        }
        // File systems without RENAME_NOREPLACE: link() refuses an existing target too.
        if (::link(from.c_str(), to.c_str()) != 0) {
            throw IoError(errno);
        }
        ::unlink(from.c_str());
    }

    // The result is dropped, so removing a missing file is no error and cleanup code can call this
    // while handling another failure.
    void Remove(const std::string& path) override { ::unlink(path.c_str()); }

    // A rename or a new name is only sure to survive a power loss once its directory is synced;
    // syncing the file itself does not cover its name.
    void SyncDir(const std::string& dir) override
    {
        int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            throw IoError(errno);
        }
        int rc = ::fsync(fd);
        int e = errno;
        ::close(fd);
        // EINVAL comes from file systems that cannot sync a directory, and is accepted.
        if (rc != 0 && e != EINVAL) {
            throw IoError(e);
        }
    }

    std::vector<std::string> List(const std::string& dir) override
    {
        DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
        if (!d) {
            throw IoError(errno);
        }
        std::vector<std::string> names;
        for (;;) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It is cleared before each call because the work in the loop may have set it.
            errno = 0;
            const dirent* entry = ::readdir(d);
            if (!entry) {
                break;
            }
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(name);
            }
        }
        int e = errno;
        ::closedir(d);
        if (e != 0) {
            throw IoError(e);
        }
        return names;
    }

    // "a/x" and "./a/x" lead to the same lock. The last part of the path is hashed as written, so
    // a link there is not followed.
    std::unique_ptr<FileLock> LockForWriting(const std::string& path, int timeoutMs) override
    {
        // Named by the directory's identity, which every path to it shares, and the file's name.
        struct stat dir;
        if (::stat(DirOf(path).c_str(), &dir) != 0) {
            throw IoError(errno);
        }
        // The longest name takes 62 bytes with its terminator: three numbers of up to 16 hex
        // digits plus 13 fixed characters.
        char name[96];
        std::snprintf(name, sizeof name, "store-%llx-%llx-%016llx.lock",
                      static_cast<unsigned long long>(dir.st_dev),
                      static_cast<unsigned long long>(dir.st_ino),
                      static_cast<unsigned long long>(StableHash(BaseOf(path))));
        const PrivateDirectoryChoice place = ChoosePrivateDirectory();
        if (place.directory.empty()) {
            throw IoError(EPERM, "no private directory for the lock: " + place.why);
        }
        return TakeLockFile(place.directory + "/" + name, timeoutMs);
    }
};

}  // namespace

// The default for file systems that offer no stamps; callers must be ready for an empty result.
std::optional<FileStamp> FileSystem::Stamp(const std::string&)
{
    return std::nullopt;
}

// Follows links in the last part of the path only, and never throws: on trouble it returns the
// path reached so far. A dangling link therefore gives its missing target's path. The limit of 40
// hops ends a chain that runs in a circle.
std::string FileSystem::ResolveLinks(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        // A link's size is the length of its target, and the extra byte shows whether the target
        // grew in between: a full buffer below means it may be cut. Links that report 0, as those
        // in /proc do, get 4096 bytes.
        std::vector<char> buffer(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
        ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<size_t>(n) >= buffer.size()) {
            return current;
        }
        std::string target(buffer.data(), static_cast<size_t>(n));
        if (target.empty()) {
            return current;
        }
        // A relative target counts from the link's own directory: /etc/a.conf pointing to ../srv/a
        // gives /etc/../srv/a. If the link's path has no slash, the target already counts from the
        // current directory.
        if (target[0] != '/') {
            size_t slash = current.rfind('/');
            if (slash != std::string::npos) {
                target = current.substr(0, slash + 1) + target;
            }
        }
        current = target;
    }
    return current;
}

FileSystem& SystemFileSystem()
{
    static PosixFileSystem fs;
    return fs;
}

// Keeps the slash, so that DirOf and BaseOf joined name the same file: "a/b" gives "a/" and "b",
// "/x" gives "/" and "x", and a bare "b" gives "./" and "b".
std::string DirOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Must equal the number of X's that CreateTemp appends, or IsTempName would no longer recognise
// its files.
constexpr size_t kRandomChars = 6;  // mkostemp's XXXXXX
constexpr std::string_view kTempMark = ".lunvestra-";

}  // namespace

size_t FileSystem::NameMax(const std::string& dir)
{
    errno = 0;
    const long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 both on failure and when there is no fixed limit; kNameMax then stands
    // in.
    return max > 0 ? static_cast<size_t>(max) : kNameMax;
}

// Gives the name up to the random characters, without a directory. "report.txt" becomes
// ".report.txt.lunvestra-", 22 bytes, or 28 with the random part.
std::string TempNamePrefix(const std::string& path, size_t nameMax)
{
    const std::string base = BaseOf(path);
    std::string prefix = "." + base + std::string(kTempMark);
    if (prefix.size() + kRandomChars <= nameMax) {
        return prefix;
    }
    // Once the name is shortened, the hash of the whole name tells apart long names that begin
    // alike.
    char hash[16];
    std::snprintf(hash, sizeof hash, "~%08llx",
                  static_cast<unsigned long long>(StableHash(base) & 0xffffffffull));
    // The parts around the kept text take 1 + 9 + 11 + 6 = 27 bytes. With a limit of 255 a name of
    // 240 bytes keeps at most its first 228, and the finished name is exactly 255 long.
    const size_t fixed = 1 + std::strlen(hash) + kTempMark.size() + kRandomChars;
    size_t keep = nameMax > fixed ? std::min(nameMax - fixed, base.size()) : 0;
    // Never half a character: the name stays readable in a file manager.
    while (keep > 0 && keep < base.size() &&
           (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) {
        // base[keep] is the first byte to be dropped. While it is a UTF-8 continuation byte
        // (binary 10xxxxxx), the cut lies inside a character and moves back.
        --keep;
    }
    return "." + base.substr(0, keep) + hash + std::string(kTempMark);
}

bool IsTempName(std::string_view name, std::string_view namePrefix)
{
    // The length must match exactly, so a longer name that merely starts with the prefix is not
    // taken for a temporary.
    return name.size() == namePrefix.size() + kRandomChars &&
           name.substr(0, namePrefix.size()) == namePrefix;
}

// Removes leftovers as far as it can: a directory that cannot be listed ends the sweep quietly,
// and an entry that cannot be inspected is passed over. `dir` is put directly before each name, so
// it must end in a slash, as DirOf's result does.
void RemoveStaleTemporaries(FileSystem& fs, const std::string& dir, const std::string& namePrefix)
{
    std::vector<std::string> names;
    try {
        names = fs.List(dir);
    } catch (const std::exception&) {
        return;
    }
    for (const std::string& name : names) {
        if (!IsTempName(name, namePrefix)) {
            continue;
        }
        try {
            const Entry entry = fs.Inspect(dir + name);
            // The age test spares a temporary that another process may still be writing. Inspect
            // does not follow links, so a link with a matching name is left alone.
            if (entry.type == Entry::Regular && entry.mine &&
                entry.ageSeconds >= kStaleTemporarySeconds) {
                fs.Remove(dir + name);
            }
        } catch (const std::exception&) {
        }
    }
}

// Readers of `target` see the old content or the new, never a part. The temporary must lie on the
// target's file system for the rename to work. The directory is not synced here; a caller that
// needs the rename itself to last calls SyncDir.
void ReplaceFile(FileSystem& fs, const std::string& tempPrefix, const FileAttributes& attributes,
                 const std::string& target, const std::string& content)
{
    std::string tempPath;
    std::unique_ptr<OutFile> out;
    try {
        out = fs.CreateTemp(tempPrefix, attributes, tempPath);
        out->Write(content);
        // Synced before the rename: otherwise a power loss could leave the target's name on a file
        // whose content never reached the disk.
        out->Sync();
        // Closed before the rename, so that an error reported only by close still leaves the old
        // target in place.
        std::unique_ptr<OutFile> closing = std::move(out);
        closing->Close();
        fs.Rename(tempPath, target);
    } catch (...) {
        out.reset();  // closes the descriptor if Close was not reached
        if (!tempPath.empty()) {
            fs.Remove(tempPath);
        }
        throw;
    }
}

}  // namespace lunvestra
