/*
 * Runs a caller's function in a forked child and brings its outcome back over a pipe as one tagged
 * message. Run and RunInChild share Fork and differ in whether the child enters new namespaces and
 * whether it gets an alarm. Helpers used in the child report failure by throwing, which Fork turns
 * into error text for the parent. Available learns whether namespaces work by putting a trivial
 * body through Run. The mount helpers and DropFileOverrides change the calling process itself, so
 * they belong inside a body.
 */
#include "support/Sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace lunvestra::test {

namespace {

// Takes the error number as an argument so a caller can save errno before a later call overwrites
// it.
std::string ErrnoText(const std::string& what, int e)
{
    return what + ": " + std::strerror(e);
}

void WriteProcFile(const std::string& path, const std::string& text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(ErrnoText("open " + path, errno));
    }
    ssize_t n = ::write(fd, text.data(), text.size());
    int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        // A short write sets no errno, so EIO is reported for it instead of a stale value.
        throw std::runtime_error(ErrnoText("write " + path, n < 0 ? e : EIO));
    }
}

// In the child: a new user namespace in which we are 0:0 (mapped to the parent's ids), and a
// new mount namespace whose mounts do not propagate back.
void EnterNamespaces(uid_t uid, gid_t gid)
{
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        throw std::runtime_error(ErrnoText("unshare(CLONE_NEWUSER|CLONE_NEWNS)", errno));
    }
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
    WriteProcFile("/proc/self/setgroups", "deny");
    // Maps a single id: for uid 1000 the text is "0 1000 1", so 0 inside is 1000 outside and no
    // other uid is mapped.
    WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
    WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        throw std::runtime_error(ErrnoText("make / private", errno));
    }
}

// Loops because write() may accept only part of a long message; a signal before any byte is
// written just repeats the call.
bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool Sandbox::Available(std::string* why)
{
    static std::once_flag once;
    static bool available = false;
    static std::string reason;
    // The probe forks, so its outcome is kept for the life of the process; threads arriving during
    // it wait for the result.
    std::call_once(once, [] {
        SandboxResult r = Run([] { return std::string("ok"); });
        available = r.ok && r.value == "ok";
        reason = available ? std::string() : r.error;
    });
    if (why) {
        *why = reason;
    }
    return available;
}

namespace {

SandboxResult Fork(const std::function<std::string()>& body, bool namespaces, unsigned alarmSeconds)
{
    SandboxResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.error = ErrnoText("pipe", errno);
        return result;
    }
    // Read before the fork because, once the child has unshared its user namespace, its ids are
    // unmapped and getuid() no longer gives the outer value.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    ::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        result.error = ErrnoText("fork", errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // First byte: 'V' then the value, or 'E' then the error text.
        std::string message;
        try {
            if (alarmSeconds > 0) {
                ::alarm(alarmSeconds);
            }
            if (namespaces) {
                EnterNamespaces(uid, gid);
            }
            // The tag keeps an empty value distinct from no message: a body returning "" still
            // sends "V", and "ok" travels as "Vok".
            message = "V" + body();
        } catch (const std::exception& e) {
            message = std::string("E") + e.what();
        } catch (...) {
            message = "Eunknown exception in sandbox body";
        }
        WriteAll(fds[1], message);
        ::_exit(0);  // no atexit handlers, no gtest teardown in the child
    }
    ::close(fds[1]);
    std::string received;
    char buffer[4096];
    // Drains the pipe to end of file before waiting for the child. In the opposite order, a
    // message larger than the pipe's buffer would block the child in write() and the parent in
    // waitpid() forever.
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Nothing arrives when the child dies or exits inside the body, so the wait status supplies
    // the reason; an expired alarm shows as signal 14 on Linux.
    if (received.empty()) {
        if (WIFSIGNALED(status)) {
            result.error = "sandbox child killed by signal " + std::to_string(WTERMSIG(status));
        } else {
            result.error = "sandbox child sent nothing (exit " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        }
        return result;
    }
    if (received[0] == 'V') {
        result.ok = true;
        result.value = received.substr(1);
    } else {
        result.error = received.substr(1);
    }
    return result;
}

}  // namespace

SandboxResult Sandbox::Run(const std::function<std::string()>& body)
{
    return Fork(body, true, 0);
}

SandboxResult Sandbox::RunInChild(const std::function<std::string()>& body, unsigned alarmSeconds)
{
    return Fork(body, false, alarmSeconds);
}

void Sandbox::DropFileOverrides()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // Loads the current sets first, since capset replaces them whole and the other capabilities
    // must survive.
    if (::syscall(SYS_capget, &header, data) != 0) {
        throw std::runtime_error(ErrnoText("capget", errno));
    }
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // Out of the bounding set as well, or root would have it again after an exec. Only a
        // process with CAP_SETPCAP may, and one without it is no root to begin with.
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM) {
            throw std::runtime_error(ErrnoText("drop from the bounding set", errno));
        }
        // Each data element holds 32 capabilities: CAP_FOWNER is 3, so it is bit 8 of data[0].
        const uint32_t bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    if (::syscall(SYS_capset, &header, data) != 0) {
        throw std::runtime_error(ErrnoText("capset", errno));
    }
}

void Sandbox::MountTmpfs(const std::string& dir, uint64_t sizeBytes)
{
    std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0777";
    if (::mount("lunvestra-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        throw std::runtime_error(ErrnoText("mount tmpfs at " + dir, errno));
    }
}

void Sandbox::RemountReadOnly(const std::string& dir)
{
    struct statvfs sv;
    if (::statvfs(dir.c_str(), &sv) != 0) {
        throw std::runtime_error(ErrnoText("statvfs " + dir, errno));
    }
    // Binding the path onto itself makes it a mount of its own, so the remount below can turn it
    // read-only without changing the file system it lives on.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        throw std::runtime_error(ErrnoText("bind mount " + dir, errno));
    }
    // A remount in a user namespace must keep the flags that the outer mount locks.
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    if (sv.f_flag & ST_NOSUID) {
        flags |= MS_NOSUID;
    }
    if (sv.f_flag & ST_NODEV) {
        flags |= MS_NODEV;
    }
    if (sv.f_flag & ST_NOEXEC) {
        flags |= MS_NOEXEC;
    }
    if (sv.f_flag & ST_NOATIME) {
        flags |= MS_NOATIME;
    }
    if (sv.f_flag & ST_NODIRATIME) {
        flags |= MS_NODIRATIME;
    }
    if (sv.f_flag & ST_RELATIME) {
        flags |= MS_RELATIME;
    }
    if (::mount(nullptr, dir.c_str(), nullptr, flags, nullptr) != 0) {
        throw std::runtime_error(ErrnoText("remount read-only " + dir, errno));
    }
}

}  // namespace lunvestra::test
