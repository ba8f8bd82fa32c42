/*
 * Builds the shared test network at most once successfully per process and remembers that, while
 * the choice between ping and raw sockets is applied anew on each call.
 */
#include "platform/TestNetwork.h"

#include <cstdio>
#include <vector>

#include "support/NetNamespace.h"

namespace lunvestra::test {

namespace {

// nodad: a new address is otherwise tentative for a moment and refuses to send.
bool AddUlas(std::string& why)
{
    // The leading "true" lets each command be appended with " && "; the first address that fails
    // ends the script with a failure.
    std::string script = "true";
    std::vector<std::string> ulas = {kUla, kSilentUla, kForgedUla, kOtherUla, "fd00::6"};
    for (int k = 1; k <= 30; ++k) {
        char text[32];
        // The suffix is hexadecimal: k = 16 gives fd00::1:10.
        std::snprintf(text, sizeof text, "fd00::1:%x", k);
        ulas.push_back(text);
    }
    for (const std::string& ula : ulas) {
        script += " && ip -6 addr add " + ula + "/128 dev lo nodad";
    }
    return NetNamespace::Run(script, why);
}

}  // namespace

bool PrepareTestNetwork(std::string& why)
{
    // Set only on success, so a call after a failure repeats the steps from the first one.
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
        "127.0.0.8 multi.test\n"
        "fd00::6 v6only.test\n"
        "127.0.0.10 dual.test\n"
        "fd00::2 dual.test\n";
    for (int k = 1; k <= 60; ++k) {
        hosts += "127.0.1." + std::to_string(k) + " host-" + std::to_string(k) + ".test\n";
    }
    // The chain stops at the first failing step. The silent ULAs get their drop rule before
    // AddUlas puts them on lo.
    prepared =
        NetNamespace::MountHosts(hosts, why) &&
        NetNamespace::MountFile("/etc/resolv.conf",
                                "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", why) &&
        NetNamespace::DropEchoTo({kSilentHost, kSilentAmongSixty, kSilentUla, kForgedUla}, why) &&
        NetNamespace::MakeUnreachable127_200(why) && AddUlas(why);
    return prepared;
}

// The kernel checks the range when a ping socket is created, so sockets already open are
// unaffected.
bool UseSocketKind(bool ping, std::string& why)
{
    // Only gid 0 exists in the namespace: "0 0" allows ping sockets, "1 0" nobody.
    return NetNamespace::SetPingGroupRange(ping ? "0 0" : "1 0", why);
}

}  // namespace lunvestra::test
