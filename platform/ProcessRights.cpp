/*
 * Puts the Linux calls for descriptors, capabilities and environment behind ProcessCalls, and
 * builds two process-wide steps on them. Failures of the int-returning calls travel as negated
 * errno values, and the steps turn those they cannot accept into an Error. DropCapabilities runs
 * in a fixed order: bounding and ambient sets, the keep flag, the three main sets, a read-back,
 * and finally no-new-privileges.
 */
#include "platform/ProcessRights.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/IoError.h"

namespace lunvestra {

namespace {

// Must wrap the call directly, before anything else can change errno; results of 0 or more pass
// through.
int Result(long r)
{
    return r < 0 ? -errno : static_cast<int>(r);
}

class SystemCalls final : public ProcessCalls {
public:
    int DescriptorFlags(int fd) override { return Result(fcntl(fd, F_GETFD)); }
    int OpenNullDevice() override { return Result(open("/dev/null", O_RDWR)); }
    int MoveDescriptor(int from, int to) override
    {
        // The result is taken before close, which could overwrite errno. The two descriptors must
        // differ, or the close would shut the one just set up.
        const int r = Result(dup2(from, to));
        close(from);
        return r < 0 ? r : 0;
    }

    int DropBoundingCapability(int capability) override
    {
        return Result(prctl(PR_CAPBSET_DROP, capability, 0, 0, 0));
    }
    int ClearAmbientCapabilities() override
    {
        return Result(prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0));
    }
    int ClearKeepCapabilities() override { return Result(prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0)); }
    int GetCapabilities(CapabilitySets& sets) override
    {
        // Version 3 splits each 64-bit set into two 32-bit entries, and pid 0 means the calling
        // thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        const int r = Result(syscall(SYS_capget, &header, data));
        if (r == 0) {
            sets.effective = Join(data[0].effective, data[1].effective);
            sets.permitted = Join(data[0].permitted, data[1].permitted);
            sets.inheritable = Join(data[0].inheritable, data[1].inheritable);
        }
        return r;
    }
    int SetCapabilities(const CapabilitySets& sets) override
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
            data[i].effective = Half(sets.effective, i);
            data[i].permitted = Half(sets.permitted, i);
            data[i].inheritable = Half(sets.inheritable, i);
        }
        return Result(syscall(SYS_capset, &header, data));
    }
    int SetNoNewPrivileges() override { return Result(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)); }

    bool StartedSecure() override { return getauxval(AT_SECURE) != 0; }
    const char* GetEnvironment(const std::string& name) override
    {
        return std::getenv(name.c_str());
    }
    void SetEnvironment(const std::string& name, const std::string& value) override
    {
        setenv(name.c_str(), value.c_str(), 1);
    }
    void UnsetEnvironment(const std::string& name) override { unsetenv(name.c_str()); }

private:
    // The shift binds tighter than the or: low 0x2000 and high 1 give 0x100002000.
    static uint64_t Join(uint32_t low, uint32_t high) { return uint64_t{high} << 32 | low; }
    // Half 0 is the low word, half 1 the bits from 32 up; the cast cuts off the rest.
    static uint32_t Half(uint64_t set, int i) { return static_cast<uint32_t>(set >> (32 * i)); }
};

std::string ErrorText(int negatedErrno)
{
    return SystemErrorText(-negatedErrno);
}

[[noreturn]] void Refused(const std::string& what, int negatedErrno)
{
    throw Error("Cannot drop capabilities: " + what + ": " + ErrorText(negatedErrno));
}

}  // namespace

ProcessCalls& SystemProcessCalls()
{
    static SystemCalls calls;
    return calls;
}

void EnsureStandardDescriptors(ProcessCalls& calls)
{
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means the descriptor is closed; any other answer leaves it alone.
        if (calls.DescriptorFlags(fd) != -EBADF) {
            continue;
        }
        // The lowest free descriptor is this one, since those below it are open by now.
        const int opened = calls.OpenNullDevice();
        if (opened < 0) {
            throw Error("Cannot open /dev/null for descriptor " + std::to_string(fd) + ": " +
                        ErrorText(opened));
        }
        if (opened != fd) {
            const int r = calls.MoveDescriptor(opened, fd);
            if (r < 0) {
                throw Error("Cannot open /dev/null for descriptor " + std::to_string(fd) + ": " +
                            ErrorText(r));
            }
        }
    }
}

void DropCapabilities(ProcessCalls& calls)
{
    // Shrinking the bounding set needs CAP_SETPCAP, which a program given only CAP_NET_RAW
    // lacks (EPERM); EINVAL means the kernel knows no capability of that number or above.
    for (int capability = 0; capability < 64; ++capability) {
        const int r = calls.DropBoundingCapability(capability);
        if (r == -EPERM || r == -EINVAL) {
            break;
        }
        if (r < 0) {
            Refused("bounding set", r);
        }
    }
    // EINVAL: a kernel without ambient capabilities, so there are none to clear.
    if (const int r = calls.ClearAmbientCapabilities(); r < 0 && r != -EINVAL) {
        Refused("ambient set", r);
    }
    if (const int r = calls.ClearKeepCapabilities(); r < 0) {
        Refused("keep-capabilities flag", r);
    }
    // Replaces effective, permitted and inheritable in one call. The kernel applies capset to the
    // calling thread alone, so this belongs before other threads start.
    if (const int r = calls.SetCapabilities(CapabilitySets{}); r < 0) {
        Refused("capset", r);
    }
    // Reads the sets back, so success rests on what the kernel reports and not on capset's return
    // value alone.
    CapabilitySets left;
    if (const int r = calls.GetCapabilities(left); r < 0) {
        Refused("capget", r);
    }
    if (left != CapabilitySets{}) {
        throw Error("Cannot drop capabilities: some remain after capset");
    }
    // From here on, execve cannot add privileges through set-id bits or file capabilities, and the
    // flag cannot be cleared again.
    if (const int r = calls.SetNoNewPrivileges(); r < 0) {
        Refused("no-new-privileges", r);
    }
}

}  // namespace lunvestra
