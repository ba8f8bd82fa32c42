#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ProcessRights.h"

namespace lunvestra::test {

// A process as the kernel keeps it, for the calls start-up makes: descriptors, capability
// sets, the bounding and ambient sets, the keep-capabilities and no-new-privileges flags, the
// AT_SECURE flag and the environment. It follows the kernel's rules where start-up depends on
// them (the lowest free descriptor is opened; shrinking the bounding set needs CAP_SETPCAP in
// the effective set; capset may only lower permitted), can be told to refuse a call with an
// errno, and records every call in order in `log`, shared with other fakes when given one.
class FakeProcessCalls : public ProcessCalls {
public:
    static constexpr uint64_t Bit(int capability) { return uint64_t{1} << capability; }
    static constexpr int kSetPcap = 8;
    static constexpr int kNetRaw = 13;

    explicit FakeProcessCalls(std::vector<std::string>* sharedLog = nullptr)
        : log(sharedLog ? *sharedLog : ownLog_)
    {
    }

    // A root process: every capability the kernel knows, in every set but the ambient one.
    void BeRoot()
    {
        const uint64_t all = (lastCapability == 63) ? ~uint64_t{0} : Bit(lastCapability + 1) - 1;
        sets = {all, all, 0};
        bounding = all;
    }
    // A normal user's process started from a file with cap_net_raw+ep.
    void BeFileCapability()
    {
        sets = {Bit(kNetRaw), Bit(kNetRaw), 0};
        bounding = Bit(lastCapability + 1) - 1;
        secure = true;
    }

    // The named call ("DropBoundingCapability", "SetCapabilities", ...) fails with `errnum`.
    void Refuse(const std::string& call, int errnum) { refusals_[call] = errnum; }

    int DescriptorFlags(int fd) override
    {
        log.push_back("DescriptorFlags " + std::to_string(fd));
        return open.count(fd) ? 0 : -EBADF;
    }
    int OpenNullDevice() override
    {
        log.push_back("OpenNullDevice");
        if (auto r = Refused("OpenNullDevice")) {
            return *r;
        }
        int fd = 0;
        while (open.count(fd)) {
            ++fd;
        }
        if (openNullAbove) {
            fd = *openNullAbove;
        }
        open.insert(fd);
        nullDevice.insert(fd);
        return fd;
    }
    int MoveDescriptor(int from, int to) override
    {
        log.push_back("MoveDescriptor " + std::to_string(from) + " " + std::to_string(to));
        if (auto r = Refused("MoveDescriptor")) {
            open.erase(from);
            return *r;
        }
        open.erase(from);
        open.insert(to);
        if (nullDevice.erase(from)) {
            nullDevice.insert(to);
        }
        return 0;
    }

    int DropBoundingCapability(int capability) override
    {
        log.push_back("DropBoundingCapability " + std::to_string(capability));
        if (auto r = Refused("DropBoundingCapability")) {
            return *r;
        }
        if (capability < 0 || capability > lastCapability) {
            return -EINVAL;
        }
        if ((sets.effective & Bit(kSetPcap)) == 0) {
            return -EPERM;
        }
        bounding &= ~Bit(capability);
        return 0;
    }
    int ClearAmbientCapabilities() override
    {
        log.push_back("ClearAmbientCapabilities");
        if (auto r = Refused("ClearAmbientCapabilities")) {
            return *r;
        }
        ambient = 0;
        return 0;
    }
    int ClearKeepCapabilities() override
    {
        log.push_back("ClearKeepCapabilities");
        if (auto r = Refused("ClearKeepCapabilities")) {
            return *r;
        }
        keepCapabilities = false;
        return 0;
    }
    int GetCapabilities(CapabilitySets& out) override
    {
        log.push_back("GetCapabilities");
        if (auto r = Refused("GetCapabilities")) {
            return *r;
        }
        out = sets;
        return 0;
    }
    int SetCapabilities(const CapabilitySets& wanted) override
    {
        log.push_back("SetCapabilities");
        if (auto r = Refused("SetCapabilities")) {
            return *r;
        }
        if ((wanted.permitted & ~sets.permitted) != 0 ||
            (wanted.effective & ~wanted.permitted) != 0) {
            return -EPERM;
        }
        if (!capsetTakesEffect) {
            return 0;
        }
        sets = wanted;
        return 0;
    }
    int SetNoNewPrivileges() override
    {
        log.push_back("SetNoNewPrivileges");
        if (auto r = Refused("SetNoNewPrivileges")) {
            return *r;
        }
        noNewPrivileges = true;
        return 0;
    }

    bool StartedSecure() override { return secure; }
    const char* GetEnvironment(const std::string& name) override
    {
        auto it = environment.find(name);
        return it == environment.end() ? nullptr : it->second.c_str();
    }
    void SetEnvironment(const std::string& name, const std::string& value) override
    {
        log.push_back("SetEnvironment " + name);
        environment[name] = value;
    }
    void UnsetEnvironment(const std::string& name) override
    {
        log.push_back("UnsetEnvironment " + name);
        environment.erase(name);
    }

    // The state, for the test to set up and check.
    std::set<int> open{0, 1, 2};
    std::set<int> nullDevice;          // descriptors opened on /dev/null
    std::optional<int> openNullAbove;  // OpenNullDevice returns this instead of the lowest
    int lastCapability = 40;           // as /proc/sys/kernel/cap_last_cap
    CapabilitySets sets;
    uint64_t bounding = 0;
    uint64_t ambient = 0;
    bool keepCapabilities = false;
    bool noNewPrivileges = false;
    bool capsetTakesEffect = true;  // false: capset reports success and changes nothing
    bool secure = false;
    std::map<std::string, std::string> environment;
    std::vector<std::string>& log;

private:
    std::optional<int> Refused(const std::string& call) const
    {
        auto it = refusals_.find(call);
        if (it == refusals_.end()) {
            return std::nullopt;
        }
        return -it->second;
    }

    std::vector<std::string> ownLog_;
    std::map<std::string, int> refusals_;
};

}  // namespace lunvestra::test
