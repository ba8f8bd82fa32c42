#pragma once

#include <atomic>
#include <cstdint>

namespace lunvestra {

// A thread parked on a word until another changes it and wakes it: the kernel's futex, with no
// spinning first. Parked poll workers wait whole refresh intervals, where a spin or a yield
// before sleeping would only cost a context switch on a busy machine.
//
// Blocks while `word` holds `expected`; may also return spuriously, so callers wait in a loop
// that reads the word again.
void ParkWhile(const std::atomic<uint32_t>& word, uint32_t expected);
// Wakes up to `count` threads parked on `word` (after the caller changed it).
void Unpark(const std::atomic<uint32_t>& word, int count = 1);

}  // namespace lunvestra
