#pragma once

#include <cstdint>
#include <string>

namespace lunvestra {

// The capability sets capset writes for the calling thread, one bit per capability number.
struct CapabilitySets {
    uint64_t effective = 0;
    uint64_t permitted = 0;
    uint64_t inheritable = 0;
    friend bool operator==(const CapabilitySets&, const CapabilitySets&) = default;
};

// The calls start-up makes about the process itself: its standard descriptors, its allocator,
// its capabilities and, for the toolkit, its environment. Each call that can fail returns 0 (or
// a descriptor) on success and the negated errno on failure.
class ProcessCalls {
public:
    virtual ~ProcessCalls() = default;

    virtual int DescriptorFlags(int fd) = 0;           // fcntl(fd, F_GETFD)
    virtual int OpenNullDevice() = 0;                  // open("/dev/null", O_RDWR)
    virtual int MoveDescriptor(int from, int to) = 0;  // dup2(from, to), then close(from)

    virtual int DropBoundingCapability(int capability) = 0;  // prctl(PR_CAPBSET_DROP)
    virtual int ClearAmbientCapabilities() = 0;              // prctl(PR_CAP_AMBIENT, CLEAR_ALL)
    virtual int ClearKeepCapabilities() = 0;                 // prctl(PR_SET_KEEPCAPS, 0)
    virtual int GetCapabilities(CapabilitySets& sets) = 0;   // capget
    virtual int SetCapabilities(const CapabilitySets& sets) = 0;  // capset
    virtual int SetNoNewPrivileges() = 0;                         // prctl(PR_SET_NO_NEW_PRIVS)

    // The kernel's AT_SECURE flag: the process was started with more rights than its caller
    // (file capabilities, set-user-id or set-group-id).
    virtual bool StartedSecure() = 0;
    // nullptr when the variable is not set.
    virtual const char* GetEnvironment(const std::string& name) = 0;
    virtual void SetEnvironment(const std::string& name, const std::string& value) = 0;
    virtual void UnsetEnvironment(const std::string& name) = 0;
};

ProcessCalls& SystemProcessCalls();

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that no file or socket
// opened later becomes standard input, output or error. Throws Error when it cannot.
void EnsureStandardDescriptors(ProcessCalls& calls);

// Gives up every capability for good: the bounding set where the process may shrink it, the
// ambient set, then the effective, permitted and inheritable sets; no keeping them across a
// change of user id, and no gaining any through execve (no-new-privileges). Call it once the
// sockets that need CAP_NET_RAW are open and before any thread starts: the sets belong to the
// calling thread, and only threads created afterwards inherit the empty ones. Throws Error
// naming the step that failed.
void DropCapabilities(ProcessCalls& calls);

}  // namespace lunvestra
