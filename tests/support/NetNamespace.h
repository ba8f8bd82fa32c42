#pragma once

#include <string>
#include <vector>

#include "support/Precondition.h"

namespace lunvestra::test {

// A private network and mount namespace (inside a user namespace unless run as root) for a test
// binary that sends ICMP or needs fixed name lookups. Nothing done through it is seen outside the
// process.
//
// Enter() must be the first thing main() does: the kernel refuses a new user namespace to a
// process that already has a second thread. Every other call needs a successful Enter().
// Each call returns false with `why` set when it fails.
class NetNamespace {
public:
    // Enters the namespaces (real root needs no user namespace and gets none), keeps mounts
    // from propagating out and brings lo up.
    static bool Enter();
    static bool Entered();
    // Why Enter() failed; empty after success.
    static const std::string& Why();

    // Writes net.ipv4.ping_group_range of this namespace: "0 0" lets root's group open ping
    // sockets, "1 0" lets nobody, which forces the raw-socket path.
    static bool SetPingGroupRange(const std::string& range, std::string& why);

    // Makes the hosts silent: their echo requests are dropped on input (nftables). Each call
    // replaces the list of the one before.
    static bool DropEchoTo(const std::vector<std::string>& addresses, std::string& why);

    // Takes 127.200.0.0/16 off loopback and gives it an unreachable route: a send to any
    // address in it fails at once, and nothing leaves the namespace.
    static bool MakeUnreachable127_200(std::string& why);

    // Bind-mounts a private file holding `content` over `target`; later calls for the same
    // target rewrite it.
    static bool MountFile(const std::string& target, const std::string& content, std::string& why);
    static bool MountHosts(const std::string& content, std::string& why)
    {
        return MountFile("/etc/hosts", content, why);
    }

    // Runs a command (through /bin/sh) inside the namespace; false unless it exits with 0.
    static bool Run(const std::string& command, std::string& why);
};

}  // namespace lunvestra::test
