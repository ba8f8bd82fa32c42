#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

namespace lunvestra::test {

// The number of threads of this process, from /proc/self/task.
inline int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// A joined thread can linger in /proc for a moment, longer on a busy machine; wait a generous
// while for `expected`, returning as soon as the count is there.
inline int ThreadCountSettlingAt(int expected)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int n = ThreadCount();
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = ThreadCount();
    }
    return n;
}

}  // namespace lunvestra::test
