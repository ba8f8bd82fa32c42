#include "platform/Parking.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace lunvestra {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* Word(const std::atomic<uint32_t>& word)
{
    // The kernel compares and waits on the word's four bytes; the atomic is nothing else.
    return const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(&word));
}

}  // namespace

void ParkWhile(const std::atomic<uint32_t>& word, uint32_t expected)
{
    // EAGAIN (the word changed first) and EINTR both send the caller back to read it again.
    ::syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void Unpark(const std::atomic<uint32_t>& word, int count)
{
    ::syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, count < 0 ? INT_MAX : count, nullptr,
              nullptr, 0);
}

}  // namespace lunvestra
