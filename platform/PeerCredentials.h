#pragma once

#include <cstdint>

namespace lunvestra {

// The user id the kernel gives for the process at the other end of the connected local socket
// `fd` (SO_PEERCRED), or -1 when it does not say.
int64_t PeerUid(int fd);

}  // namespace lunvestra
