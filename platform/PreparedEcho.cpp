/*
 * Opens channels from a source in advance and hands them out later, replaying an early refusal at
 * the point where it occurred.
 */
#include "platform/PreparedEcho.h"

namespace lunvestra {

PreparedEchoFacility::PreparedEchoFacility(EchoFacility& source, int count) : source_(source)
{
    // A negative count would otherwise become an enormous size_t.
    channels_.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<EchoChannel> channel = source_.CreateChannel(reason_);
        if (!channel) {
            refused_ = true;
            break;
        }
        channels_.push_back(std::move(channel));
    }
}

std::unique_ptr<EchoChannel> PreparedEchoFacility::CreateChannel(std::string& reason)
{
    if (next_ < channels_.size()) {
        return std::move(channels_[next_++]);
    }
    // The refusal is reported once. If the second of three opens failed, the calls give a channel,
    // then nullptr with the saved reason, then a fresh request to the source.
    if (refused_) {
        refused_ = false;
        reason = reason_;
        return nullptr;
    }
    return source_.CreateChannel(reason);
}

std::unique_ptr<PreparedEchoFacility> OpenChannelsThenDropCapabilities(ProcessCalls& calls,
                                                                       EchoFacility& source,
                                                                       int count)
{
    auto prepared = std::make_unique<PreparedEchoFacility>(source, count);
    DropCapabilities(calls);
    return prepared;
}

}  // namespace lunvestra
