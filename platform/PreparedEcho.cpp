#include "platform/PreparedEcho.h"

namespace lunvestra {

PreparedEchoFacility::PreparedEchoFacility(EchoFacility& source, int count, int needed6,
                                           int possible6)
    : source_(source)
{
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
    if (possible6 <= 0 || !reason6_.empty()) {
        return;
    }
    // Whether ICMPv6 channels need the right shows on one of them.
    if (channels6_.empty()) {
        std::unique_ptr<EchoChannel> first = source_.CreateChannel6(reason6_);
        if (!first || !first->Privileged()) {
            return;
        }
        channels6_.push_back(std::move(first));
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
    if (!channel && reason.rfind("IPv6 is not available", 0) != 0) {
        reason +=
            " Sockets that need CAP_NET_RAW are opened at start-up, for the sets that "
            "need IPv6 then: restart the program to probe this one.";
    }
    return channel;
}

std::unique_ptr<EchoChannel> PreparedEchoFacility::CreateChannel(std::string& reason)
{
    if (next_ < channels_.size()) {
        return std::move(channels_[next_++]);
    }
    if (refused_) {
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
    DropCapabilities(calls);
    return prepared;
}

}  // namespace lunvestra
