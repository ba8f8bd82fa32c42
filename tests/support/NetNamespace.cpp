#include "support/NetNamespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace lunvestra::test {

namespace {

struct NamespaceState {
    bool entered = false;
    std::string why = "NetNamespace::Enter() was not called";
    std::set<std::string> mountedTargets;
};

NamespaceState& State()
{
    static NamespaceState state;
    return state;
}

std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool WriteFile(const std::string& path, const std::string& content, std::string& why)
{
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        why = Errno("open " + path);
        return false;
    }
    ssize_t n = write(fd, content.data(), content.size());
    int writeErrno = errno;
    close(fd);
    if (n != static_cast<ssize_t>(content.size())) {
        errno = writeErrno;
        why = Errno("write " + path);
        return false;
    }
    return true;
}

bool BringLoopbackUp(std::string& why)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = Errno("socket for lo");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP;
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok) {
        why = Errno("bring lo up");
    }
    close(fd);
    return ok;
}

bool EnterUserNamespace(std::string& why)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
        why = Errno("unshare user, network and mount namespaces");
        return false;
    }
    std::string ignored;
    // Needed before gid_map for an unprivileged user; absent on old kernels.
    WriteFile("/proc/self/setgroups", "deny", ignored);
    return WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", why) &&
           WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", why);
}

}  // namespace

bool NetNamespace::Enter()
{
    NamespaceState& state = State();
    if (state.entered) {
        return true;
    }
    std::string why;
    // Real root needs no user namespace, and without one every gid stays nameable in
    // ping_group_range (a user namespace maps only gid 0, so "1 0" could not be written).
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            state.why = Errno("unshare network and mount namespaces");
            return false;
        }
    } else if (!EnterUserNamespace(why)) {
        state.why = why;
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        state.why = Errno("make mounts private");
        return false;
    }
    if (!BringLoopbackUp(why)) {
        state.why = why;
        return false;
    }
    state.entered = true;
    state.why.clear();
    return true;
}

bool NetNamespace::Entered()
{
    return State().entered;
}

const std::string& NetNamespace::Why()
{
    return State().why;
}

bool NetNamespace::SetPingGroupRange(const std::string& range, std::string& why)
{
    if (!Entered()) {
        why = Why();
        return false;
    }
    const char* path = "/proc/sys/net/ipv4/ping_group_range";
    if (WriteFile(path, range, why)) {
        return true;
    }
    // Without root only gid 0 exists here and an empty range cannot be written; a fresh
    // namespace starts with one, though.
    long low = 0, high = 0;
    FILE* file = std::fopen(path, "r");
    bool read = file != nullptr && std::fscanf(file, "%ld %ld", &low, &high) == 2;
    if (file != nullptr) {
        std::fclose(file);
    }
    long wantLow = 0, wantHigh = 0;
    bool wantEmpty =
        std::sscanf(range.c_str(), "%ld %ld", &wantLow, &wantHigh) == 2 && wantLow > wantHigh;
    return read && wantEmpty && low > high;
}

bool NetNamespace::DropEchoTo(const std::vector<std::string>& addresses, std::string& why)
{
    std::string script =
        "nft add table inet lunvestra_test && "
        "nft add chain inet lunvestra_test input "
        "'{ type filter hook input priority 0; policy accept; }'";
    for (const std::string& address : addresses) {
        script += address.find(':') != std::string::npos
                      ? " && nft add rule inet lunvestra_test input ip6 daddr " + address +
                            " icmpv6 type echo-request drop"
                      : " && nft add rule inet lunvestra_test input ip daddr " + address +
                            " icmp type echo-request drop";
    }
    // Each call replaces the silent hosts of the one before.
    return Run("nft delete table inet lunvestra_test 2>/dev/null; " + script, why);
}

bool NetNamespace::MakeUnreachable127_200(std::string& why)
{
    return Run(
        "ip route del local 127.0.0.0/8 dev lo table local 2>/dev/null; "
        "ip route replace local 127.0.0.0/9 dev lo table local && "
        "ip route replace local 127.128.0.0/10 dev lo table local && "
        "ip route replace unreachable 127.200.0.0/16",
        why);
}

bool NetNamespace::MountFile(const std::string& target, const std::string& content,
                             std::string& why)
{
    if (!Entered()) {
        why = Why();
        return false;
    }
    NamespaceState& state = State();
    if (state.mountedTargets.count(target) != 0) {
        // Writing through the target reaches the private file under it.
        return WriteFile(target, content, why);
    }
    char path[] = "/tmp/lunvestra-netns-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        why = Errno("mkstemp");
        return false;
    }
    close(fd);
    // Anyone may read it, like the file it covers.
    chmod(path, 0644);
    bool ok = WriteFile(path, content, why);
    if (ok && mount(path, target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = Errno("bind-mount over " + target);
        ok = false;
    }
    // The mount keeps the file alive; nothing is left behind in /tmp.
    unlink(path);
    if (ok) {
        state.mountedTargets.insert(target);
    }
    return ok;
}

bool NetNamespace::Run(const std::string& command, std::string& why)
{
    if (!Entered()) {
        why = Why();
        return false;
    }
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "command failed (" + std::to_string(status) + "): " + command;
        return false;
    }
    return true;
}

}  // namespace lunvestra::test

// glibc grows its shared resolver configuration under an internal lock ThreadSanitizer cannot
// see, so sixty threads' first lookups look like a race. Linked into every binary that uses
// the namespace, which are the ones that look names up from many threads.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:__libc_dynarray_emplace_enlarge\n";
}
