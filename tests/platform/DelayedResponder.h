#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace lunvestra::test {

// Answers echo requests to one address after a chosen delay, from that address, as a slow host
// would. The namespace's kernel must not answer echoes itself (net.ipv4.icmp_echo_ignore_all=1).
// Requests to other addresses go unanswered.
class DelayedResponder {
public:
    DelayedResponder(const std::string& address, int delayMs);
    ~DelayedResponder();
    DelayedResponder(const DelayedResponder&) = delete;
    DelayedResponder& operator=(const DelayedResponder&) = delete;

    // False with the reason when its sockets could not be opened.
    bool Ok(std::string& why) const;
    void SetDelayMs(int delayMs) { delayMs_ = delayMs; }
    int Answered() const { return answered_; }
    // How long the latest reply was actually held back, from the request's arrival to the
    // reply's send, in microseconds: at least the delay asked for, more on a busy machine.
    int64_t LastHeldUs() const { return lastHeldUs_; }

private:
    void Run();

    uint32_t address_ = 0;
    std::atomic<int> delayMs_;
    std::atomic<int> answered_{0};
    std::atomic<int64_t> lastHeldUs_{0};
    std::atomic<bool> stop_{false};
    int listener_ = -1;
    int sender_ = -1;
    int wake_[2] = {-1, -1};
    std::string why_;
    std::thread thread_;
};

// Switches the namespace's own echo answers off (true) or back on.
bool IgnoreEchoInKernel(bool ignore, std::string& why);

}  // namespace lunvestra::test
