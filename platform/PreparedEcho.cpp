/*
 * Hands out echo channels that were opened early and falls back to the source once they run out.
 * The constructor fills two stores, remembering a refusal's text in reason_ or reason6_, and the
 * CreateChannel methods empty them. OpenChannelsThenDropCapabilities fixes the order: open, note
 * whether CAP_NET_RAW was held, then drop it. The ICMPv6 store is handed out under mutex6_, while
 * the other one has no lock.
 */
#include "platform/PreparedEcho.h"

#include <linux/capability.h>

namespace lunvestra {

PreparedEchoFacility::PreparedEchoFacility(EchoFacility& source, int count, int needed6,
                                           int possible6)
    : source_(source)
{
    // A negative count would turn into a huge size_t, so it reserves nothing, and the loop below
    // opens nothing either.
    channels_.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<EchoChannel> channel = source_.CreateChannel(reason_);
        if (!channel) {
            refused_ = true;
            break;
        }
        channels_.push_back(std::move(channel));
    }
    Prepare6(needed6);
    // A reason left by the needed channels means the source already refused one, so asking for
    // more is pointless.
    if (possible6 <= 0 || !reason6_.empty()) {
        return;
    }
    // Whether ICMPv6 channels need the right shows on one of them.
    if (channels6_.empty()) {
        std::unique_ptr<EchoChannel> first = source_.CreateChannel6(reason6_);
        // The trial channel is dropped unless it is privileged, as an unprivileged one can be
        // opened later on demand.
        if (!first || !first->Privileged()) {
            return;
        }
        channels6_.push_back(std::move(first));
        // The trial counts: with possible6 of 3, one is kept here and Prepare6 opens two more.
        --possible6;
    } else if (!channels6_.back()->Privileged()) {
        return;
    }
    Prepare6(possible6);
}

void PreparedEchoFacility::Prepare6(int count)
{
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<EchoChannel> channel = source_.CreateChannel6(reason6_);
        if (!channel) {
            return;
        }
        channels6_.push_back(std::move(channel));
    }
}

size_t PreparedEchoFacility::Remaining6() const
{
    std::lock_guard<std::mutex> lock(mutex6_);
    return channels6_.size();
}

std::unique_ptr<EchoChannel> PreparedEchoFacility::CreateChannel6(std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(mutex6_);
        if (!channels6_.empty()) {
            std::unique_ptr<EchoChannel> channel = std::move(channels6_.back());
            channels6_.pop_back();
            return channel;
        }
    }
    std::unique_ptr<EchoChannel> channel = source_.CreateChannel6(reason);
    // The source's advice to grant CAP_NET_RAW is wrong for a process that had it: only a new
    // start opens sockets with it again. Its other reasons (no IPv6, no descriptors) stand.
    if (!channel && rightGivenUp_.load(std::memory_order_relaxed) &&
        reason.find("CAP_NET_RAW") != std::string::npos) {
        reason =
            "ICMPv6 sockets need CAP_NET_RAW here, and the program gave that right up at "
            "start-up once it had opened them for the IPv6 sets it had then. Restart the "
            "program to probe IPv6 sets added or changed since.";
    }
    return channel;
}

std::unique_ptr<EchoChannel> PreparedEchoFacility::CreateChannel(std::string& reason)
{
    if (next_ < channels_.size()) {
        return std::move(channels_[next_++]);
    }
    if (refused_) {
        // The stored refusal is reported once; clearing the flag sends later calls to the source.
        refused_ = false;
        reason = reason_;
        return nullptr;
    }
    return source_.CreateChannel(reason);
}

std::unique_ptr<PreparedEchoFacility> OpenChannelsThenDropCapabilities(ProcessCalls& calls,
                                                                       EchoFacility& source,
                                                                       int count, int needed6,
                                                                       int possible6)
{
    auto prepared = std::make_unique<PreparedEchoFacility>(source, count, needed6, possible6);
    CapabilitySets held;
    if (calls.GetCapabilities(held) == 0) {
        const uint64_t netRaw = uint64_t{1} << CAP_NET_RAW;
        // Permitted counts too, because a process may raise a permitted capability to effective by
        // itself.
        prepared->SetRightGivenUp(((held.effective | held.permitted) & netRaw) != 0);
    }
    DropCapabilities(calls);
    return prepared;
}

}  // namespace lunvestra
