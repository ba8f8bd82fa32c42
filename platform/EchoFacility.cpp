#include "platform/EchoFacility.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>

namespace lunvestra {

namespace {

// The poll() wait towards `deadlineNs`. The kernel may end the poll of a thread below normal
// priority, as the window's workers are, up to 0.5 % of its timeout late: 5 ms on a second.
// Waking that much early lets the next round wait out the short rest, whose slack is tiny.
int EchoPollWait(int64_t deadlineNs)
{
    int wait = PollTimeoutMs(MonotonicNs(), deadlineNs);
    return wait - wait / 200;
}

}  // namespace

int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int PollTimeoutMs(int64_t nowNs, int64_t deadlineNs)
{
    if (nowNs >= deadlineNs) {
        return 0;
    }
    int64_t remaining = (deadlineNs - nowNs + 999'999) / 1'000'000;
    return remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
}

uint32_t EchoChannel::SendEcho6(const Ip6Address&, const uint8_t*, uint16_t, const EchoOptions&,
                                uint8_t*, uint32_t, uint32_t, EchoReply& record)
{
    record.SendError = EAFNOSUPPORT;
    return 0;
}

// A channel that only has the blocking call sends nothing here: its collection makes the call.
bool EchoChannel::StartEcho(uint32_t address, const uint8_t* data, uint16_t size,
                            const EchoOptions& options, uint32_t timeoutMs, EchoReply&)
{
    started_ = Started{};
    started_.address = address;
    started_.data = data;
    started_.size = size;
    started_.options = options;
    started_.timeoutMs = timeoutMs;
    return true;
}

bool EchoChannel::StartEcho6(const Ip6Address& address, const uint8_t* data, uint16_t size,
                             const EchoOptions& options, uint32_t timeoutMs, EchoReply& record)
{
    StartEcho(0, data, size, options, timeoutMs, record);
    started_.ipv6 = true;
    started_.address6 = address;
    return true;
}

EchoProgress EchoChannel::CollectEcho(uint8_t* reply, uint32_t replySize, EchoReply& record)
{
    const Started& s = started_;
    const uint32_t replies = s.ipv6 ? SendEcho6(s.address6, s.data, s.size, s.options, reply,
                                                replySize, s.timeoutMs, record)
                                    : SendEcho(s.address, s.data, s.size, s.options, reply,
                                               replySize, s.timeoutMs, record);
    return replies != 0 ? EchoProgress::Answered : EchoProgress::Over;
}

uint32_t EchoChannel::AwaitEcho(uint8_t* reply, uint32_t replySize, EchoReply& record)
{
    const int descriptor = EchoDescriptor();
    if (descriptor < 0) {
        return CollectEcho(reply, replySize, record) == EchoProgress::Answered ? 1 : 0;
    }
    const int64_t deadline = EchoDeadline();
    for (;;) {
        pollfd ready{descriptor, POLLIN, 0};
        const int n = poll(&ready, 1, EchoPollWait(deadline));
        if (n < 0 && errno != EINTR) {
            return 0;
        }
        // poll is never restarted after a signal: the next round recomputes the wait.
        if (n > 0) {
            const EchoProgress progress = CollectEcho(reply, replySize, record);
            if (progress != EchoProgress::Waiting) {
                return progress == EchoProgress::Answered ? 1 : 0;
            }
        } else if (MonotonicNs() >= deadline) {
            return 0;
        }
    }
}

std::unique_ptr<EchoChannel> EchoFacility::CreateChannel6(std::string& reason)
{
    reason = "this echo facility has no IPv6";
    return nullptr;
}

EchoWait::EchoWait() = default;
EchoWait::~EchoWait() = default;

void EchoWait::Clear()
{
    descriptors_.clear();
}

void EchoWait::Reserve(size_t count)
{
    descriptors_.reserve(count);
}

size_t EchoWait::Add(int descriptor)
{
    descriptors_.push_back(pollfd{descriptor, POLLIN, 0});
    return descriptors_.size() - 1;
}

size_t EchoWait::Size() const
{
    return descriptors_.size();
}

int EchoWait::Wait(int64_t deadlineNs)
{
    for (pollfd& entry : descriptors_) {
        entry.revents = 0;
    }
    const int n = poll(descriptors_.data(), descriptors_.size(), EchoPollWait(deadlineNs));
    // A signal ends the wait early; the caller's next round recomputes it.
    return n < 0 && errno == EINTR ? 0 : n;
}

bool EchoWait::Ready(size_t index) const
{
    return descriptors_[index].revents != 0;
}

}  // namespace lunvestra
