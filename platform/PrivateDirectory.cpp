/*
 * Picks a directory that only the user can reach and takes lock files by flock.
 * ChoosePrivateDirectory collects candidate paths, then checks each one's parent, creates the
 * directory and inspects the result, keeping a reason for each rejection. TakeLockFile opens the
 * file, checks its ownership, polls for the lock and confirms that the path still names the locked
 * file, starting over if not. Both judge what they find through NotOwn, which works on the
 * PathNode that NodeOf makes from a stat result.
 */
#include "platform/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/IoError.h"

namespace lunvestra {

namespace {

PathNode NodeOf(const struct stat& st)
{
    PathNode node;
    switch (st.st_mode & S_IFMT) {
        case S_IFDIR:
            node.kind = PathNode::Directory;
            break;
        case S_IFREG:
            node.kind = PathNode::Regular;
            break;
        case S_IFSOCK:
            node.kind = PathNode::Socket;
            break;
        case S_IFLNK:
            node.kind = PathNode::Link;
            break;
        default:
            node.kind = PathNode::Other;
    }
    node.uid = st.st_uid;
    node.mode = st.st_mode & 07777;
    return node;
}

class SystemCalls final : public DirectoryCalls {
public:
    std::optional<std::string> Environment(const std::string& name) override
    {
        const char* value = std::getenv(name.c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    int64_t EffectiveUid() override { return ::geteuid(); }
    PathNode Look(const std::string& path) override { return Node(path, ::lstat); }
    PathNode LookThrough(const std::string& path) override { return Node(path, ::stat); }
    int MakeDirectory(const std::string& path) override
    {
        return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
    }

private:
    static PathNode Node(const std::string& path, int (*look)(const char*, struct stat*))
    {
        struct stat st {};
        if (look(path.c_str(), &st) != 0) {
            PathNode node;
            // A name that does not exist is an answer rather than a failure: error stays 0 and
            // kind stays Missing, so NotOwn reports the wrong kind instead of an errno text.
            node.error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
            return node;
        }
        return NodeOf(st);
    }
};

// Mode 0750 gives "0750"; the mask limits the text to four digits, which fit the buffer with the
// terminator.
std::string OctalMode(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

std::string WithoutTrailingSlashes(std::string path)
{
    // The size check keeps a lone "/" from becoming empty; "/run/user/1000//" becomes
    // "/run/user/1000".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Expects a path with a slash in it and none at the end: "/tmp/lunvestra-1000" gives "/tmp", and
// "/x" gives "/" rather than an empty string.
std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Why somebody but the user and root could rename a name in `parent`; empty when nobody can. A
// link there leads to the directory that counts.
std::string UntrustedParent(DirectoryCalls& calls, const std::string& parent, int64_t uid)
{
    const PathNode node = calls.LookThrough(parent);
    if (node.error != 0) {
        return parent + ": " + SystemErrorText(node.error);
    }
    if (node.kind != PathNode::Directory) {
        return parent + " is not a directory";
    }
    if (node.uid != uid && node.uid != 0) {
        return parent + " belongs to another account (user id " + std::to_string(node.uid) + ")";
    }
    // The sticky bit stops other accounts from renaming entries they do not own, so 01777 passes
    // while 0777 and 0775 are refused, each with its own text.
    if ((node.mode & S_ISVTX) == 0 && (node.mode & 022) != 0) {
        return parent + ((node.mode & 002) != 0 ? " may be written by anyone and is not sticky"
                                                : " may be written by its group and is not sticky");
    }
    return {};
}

// "5 s" or "20 ms".
std::string WaitText(int ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The process holding a flock on the file (by /proc/locks), or 0 when the system does not say.
pid_t FlockHolder(const struct stat& file)
{
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return 0;
    }
    pid_t holder = 0;
    char line[256];
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are lines with "->".
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16], how[16], mode[16];
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // All seven fields must convert. A waiter's "->" shifts the words by one, so the number
        // expected for the pid meets a word and the line is skipped. Device numbers are
        // hexadecimal in this table.
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, how, mode, &pid, &major,
                        &minor, &inode) == 7 &&
            std::string_view(kind) == "FLOCK" && major == major(file.st_dev) &&
            minor == minor(file.st_dev) && inode == file.st_ino && pid > 0) {
            holder = static_cast<pid_t>(pid);
        }
    }
    std::fclose(locks);
    return holder;
}

std::string HolderText(const struct stat& file)
{
    const pid_t pid = FlockHolder(file);
    struct stat process;
    if (pid <= 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0) {
        return "another process";
    }
    const std::string which = " (pid " + std::to_string(pid) + ")";
    return process.st_uid == ::geteuid() ? "another process of this user" + which
                                         : "a process of another account" + which;
}

class HeldLock : public FileLock {
public:
    explicit HeldLock(int fd) : fd_(fd) {}
    ~HeldLock() override { ::close(fd_); }  // releases the flock
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

}  // namespace

DirectoryCalls& SystemDirectoryCalls()
{
    static SystemCalls calls;
    return calls;
}

std::string NotOwn(const std::string& path, const PathNode& node, PathNode::Kind kind, bool closed,
                   int64_t uid)
{
    if (node.error != 0) {
        return path + ": " + SystemErrorText(node.error);
    }
    // Missing names and, when the node comes from lstat, links fail here too, before ownership and
    // mode are considered.
    if (node.kind != kind) {
        return path + (kind == PathNode::Directory ? " is not a directory"
                       : kind == PathNode::Regular ? " is not a regular file"
                                                   : " is not a socket");
    }
    if (node.uid != uid) {
        return path + " belongs to another account (user id " + std::to_string(node.uid) + ")";
    }
    // Any bit for group or others counts: 0700 passes, 0710 does not.
    if (closed && (node.mode & 077) != 0) {
        return path + " is open to other users (mode " + OctalMode(node.mode) + ")";
    }
    return {};
}

PrivateDirectoryChoice ChoosePrivateDirectory(DirectoryCalls& calls)
{
    const int64_t uid = calls.EffectiveUid();
    // An unset, empty or relative value comes back as an empty string, which the code below treats
    // as no value.
    auto absolute = [&calls](const char* name) {
        const std::optional<std::string> value = calls.Environment(name);
        return value && !value->empty() && (*value)[0] == '/' ? WithoutTrailingSlashes(*value)
                                                              : std::string();
    };
    std::string why;
    auto passOver = [&why](const std::string& reason) {
        why += (why.empty() ? "" : "; ") + reason;
    };

    std::vector<std::string> places;
    if (const std::string runtime = absolute("XDG_RUNTIME_DIR"); !runtime.empty()) {
        if (const std::string distrust =
                NotOwn(runtime, calls.Look(runtime), PathNode::Directory, true, uid);
            distrust.empty()) {
            places.push_back(runtime + "/lunvestra");
        } else {
            passOver(distrust);
        }
    }
    const std::string tmp = absolute("TMPDIR");
    places.push_back((tmp.empty() || tmp == "/" ? std::string("/tmp") : tmp) + "/lunvestra-" +
                     std::to_string(uid));
    if (const std::string home = absolute("HOME"); !home.empty() && home != "/") {
        places.push_back(home + "/.cache/lunvestra");
    }

    for (const std::string& place : places) {
        const std::string parent = ParentOf(place);
        if (place.ends_with("/.cache/lunvestra")) {
            // The result is ignored because the parent check below reports a directory that could
            // not be made. Only this one level is created, so the home directory must exist.
            calls.MakeDirectory(parent);  // the usual place, made as the desktop would
        }
        // Checked before the place itself is created, since in an untrusted parent the new name
        // could be swapped after its own check.
        if (std::string distrust = UntrustedParent(calls, parent, uid); !distrust.empty()) {
            passOver(distrust);
            continue;
        }
        // EEXIST goes on to the check below, which decides whether what is already there can be
        // used.
        if (const int error = calls.MakeDirectory(place); error != 0 && error != EEXIST) {
            passOver(place + ": " + SystemErrorText(error));
            continue;
        }
        if (std::string distrust = NotOwn(place, calls.Look(place), PathNode::Directory, true, uid);
            !distrust.empty()) {
            passOver(distrust);
            continue;
        }
        return {place, {}};
    }
    return {{}, why};
}

std::unique_ptr<FileLock> TakeLockFile(const std::string& path, int timeoutMs)
{
    // One deadline covers all rounds: reopening the file does not start the wait anew.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // O_NOFOLLOW makes a link at the path fail, and O_NONBLOCK keeps a FIFO placed there from
        // blocking the open before its kind can be checked.
        const int fd =
            ::open(path.c_str(),
                   O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw IoError(errno);
        }
        // Owned from here on, so each throw below closes the descriptor.
        auto lock = std::make_unique<HeldLock>(fd);
        struct stat st {};
        // Inspects the opened descriptor, not the path, so the file checked is the file locked.
        if (::fstat(fd, &st) != 0) {
            throw IoError(errno);
        }
        // Another account's lock, even one only root could have put here, proves nothing.
        if (const std::string why = NotOwn(path, NodeOf(st), PathNode::Regular, false, ::geteuid());
            !why.empty()) {
            throw IoError(EPERM, why);
        }
        // Polled rather than blocking, so a holder that hangs costs a bounded wait.
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                throw IoError(errno);
            }
            // Tested only after a failed attempt, so a timeout of 0 still tries once.
            if (std::chrono::steady_clock::now() >= deadline) {
                throw IoError(EWOULDBLOCK, HolderText(st) + " has held the lock " + path +
                                               " for over " + WaitText(timeoutMs));
            }
            std::this_thread::sleep_for(pause);
            // The pause doubles from 200 microseconds to 400, 800 and on to 6400, then stays at 10
            // milliseconds.
            pause = std::min<std::chrono::microseconds>(2 * pause, std::chrono::milliseconds(10));
        }
        // Held; but when the name now leads elsewhere, the file was removed (a cleaner of the
        // runtime directory, the copy that ended) while this one waited, and the next taker
        // locks the file the name leads to: take that one.
        struct stat now {};
        // Device and inode together identify a file. On a mismatch or a missing name, lock goes
        // out of scope, which closes the old descriptor, and the loop opens the path again.
        if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
            return lock;
        }
    }
}

}  // namespace lunvestra
