/*
 * Sets up the network the tests share through a chain of NetNamespace calls, remembering success
 * for the rest of the process, and switches ping sockets on or off separately.
 */
#include "platform/TestNetwork.h"

#include "support/NetNamespace.h"

namespace lunvestra::test {

bool PrepareTestNetwork(std::string& why)
{
    static bool prepared = false;
    if (prepared) {
        return true;
    }
    if (!NetNamespace::Entered()) {
        why = NetNamespace::Why();
        return false;
    }
    std::string hosts =
        "127.0.0.1 localhost\n"
        "127.0.0.5 pinghost-a.test alias-a\n"
        "127.0.0.6 multi.test\n"
        "127.0.0.7 multi.test\n"
        "127.0.0.8 multi.test\n";
    for (int k = 1; k <= 60; ++k) {
        hosts += "127.0.1." + std::to_string(k) + " host-" + std::to_string(k) + ".test\n";
    }
    // The chain stops at the first step that fails; prepared then stays false, so the next call
    // starts over from the hosts file.
    prepared =
        NetNamespace::MountHosts(hosts, why) &&
        NetNamespace::MountFile("/etc/resolv.conf",
                                "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", why) &&
        NetNamespace::DropEchoTo({kSilentHost, kSilentAmongSixty}, why) &&
        NetNamespace::MakeUnreachable127_200(why);
    return prepared;
}

bool UseSocketKind(bool ping, std::string& why)
{
    // Only gid 0 exists in the namespace: "0 0" allows ping sockets, "1 0" nobody.
    return NetNamespace::SetPingGroupRange(ping ? "0 0" : "1 0", why);
}

}  // namespace lunvestra::test
