#pragma once

#include <string>
#include <vector>

namespace lunvestra::test {

// The private namespace of the fault tests that send ICMP: /etc/hosts knows only localhost,
// /etc/resolv.conf points at loopback where no server listens (so every other name and every
// reverse lookup fails at once), and the hosts given are silent (echo requests dropped on input).
// Call after NetNamespace::Enter(); false with `why` when something cannot be set up.
bool PrepareFaultNetwork(const std::vector<std::string>& silentHosts, std::string& why);

// The identifiers of this namespace's ping sockets, from /proc/net/icmp.
std::vector<int> PingSocketIdentifiers();

// The number of raw sockets of this namespace, from /proc/net/raw.
int RawSocketCount();

// Resident memory of this process in KiB, from /proc/self/statm.
long ResidentKiB();

}  // namespace lunvestra::test
