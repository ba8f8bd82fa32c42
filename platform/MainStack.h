#pragma once

#include <cstddef>
#include <functional>

#include "platform/MemoryMaps.h"

namespace lunvestra {

// Qt and the libraries beneath it need more stack than a small RLIMIT_STACK leaves the main
// thread (fontconfig's configuration parser alone takes more than 64 KiB), and a stack limit is
// the caller's to choose. When the limit is below `size`, runs `body` on the main thread still,
// but on a stack of `size` bytes mapped for it, with a guard page below, and makes `size` the
// default for threads started without a stack size of their own; otherwise runs it as it is.
// Returns what `body` returns; `body` must not let an exception escape. The stack comes from
// `maps`; where it cannot, `body` runs on the stack it has.
int RunWithStackOfAtLeast(size_t size, const std::function<int()>& body,
                          MemoryMaps& maps = SystemMemoryMaps());

}  // namespace lunvestra
