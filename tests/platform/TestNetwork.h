#pragma once

#include <string>

namespace lunvestra::test {

// The namespace every ICMP and lookup test runs in:
// - /etc/hosts lists the names below and nothing else; /etc/resolv.conf points at loopback,
//   where no server listens, so other names fail at once;
// - 127.0.0.2 and 127.0.0.33 are silent (echo requests dropped on input);
// - 127.200.0.0/16 has an unreachable route;
// - lo also holds ::1 and the ULAs below; fd00::3 and fd00::4 are silent.
// Safe to call more than once; false with `why` when the namespace cannot be set up.
bool PrepareTestNetwork(std::string& why);

// Lets the echo facility open ping sockets (`ping`), or forces it onto raw sockets.
// Without root an empty range can only be kept, not restored: a raw-path test after a ping-path
// one in the same process cannot run (ctest runs each test on its own).
bool UseSocketKind(bool ping, std::string& why);

inline constexpr const char* kSilentHost = "127.0.0.2";
inline constexpr const char* kSilentAmongSixty = "127.0.0.33";
inline constexpr const char* kUnreachableHost = "127.200.0.1";
// 127.0.0.5: official name pinghost-a.test, alias alias-a.
// multi.test: 127.0.0.6, 127.0.0.7, 127.0.0.8 in that order.
// host-k.test: 127.0.1.k for k = 1 to 60.
// 127.0.0.9: no name.
// v6only.test: fd00::6 and no IPv4 address. dual.test: 127.0.0.10, then fd00::2.
inline constexpr const char* kUla = "fd00::2";
inline constexpr const char* kSilentUla = "fd00::3";
// Silent too: forged replies from it are the only ones a probe of it can get.
inline constexpr const char* kForgedUla = "fd00::4";
inline constexpr const char* kOtherUla = "fd00::5";
// fd00::1:k for k = 1 to 30 answer as well ("fd00::1:1e" for 30).

}  // namespace lunvestra::test
