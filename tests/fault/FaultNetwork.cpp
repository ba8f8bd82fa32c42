/*
 * Sets up a network namespace in which lookups fail fast and chosen hosts stay silent, and reads
 * socket and memory figures back from /proc. PrepareFaultNetwork needs a namespace that has
 * already been entered. Both socket readers go through TableRows and see the whole namespace, not
 * just this process.
 */
#include "fault/FaultNetwork.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/NetNamespace.h"

namespace lunvestra::test {

namespace {

// The lines of a /proc/net table after its header.
std::vector<std::string> TableRows(const char* path)
{
    // A table that cannot be opened gives no rows, so the callers report no sockets instead of an
    // error.
    std::ifstream in(path);
    std::vector<std::string> rows;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        rows.push_back(line);
    }
    return rows;
}

}  // namespace

bool PrepareFaultNetwork(const std::vector<std::string>& silentHosts, std::string& why)
{
    if (!NetNamespace::Entered()) {
        why = NetNamespace::Why();
        return false;
    }
    // The chain stops at the first step that fails.
    return NetNamespace::MountHosts("127.0.0.1 localhost\n", why) &&
           NetNamespace::MountFile("/etc/resolv.conf",
                                   "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", why) &&
           NetNamespace::DropEchoTo(silentHosts, why);
}

std::vector<int> PingSocketIdentifiers()
{
    // "sl local_address rem_address ...", local_address being ADDR:PORT in hex; the port of a
    // ping socket is its echo identifier.
    std::vector<int> ids;
    for (const std::string& row : TableRows("/proc/net/icmp")) {
        std::istringstream fields(row);
        std::string slot, local;
        fields >> slot >> local;
        const size_t colon = local.find(':');
        if (colon != std::string::npos) {
            // For example, a local field of "0100007F:002A" gives 42.
            ids.push_back(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)));
        }
    }
    return ids;
}

int RawSocketCount()
{
    return static_cast<int>(TableRows("/proc/net/raw").size());
}

long ResidentKiB()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    // With 4096-byte pages, 2500 resident pages give 2500 * 4 = 10000.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace lunvestra::test
