#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/EchoFacility.h"
#include "platform/ProcessRights.h"

namespace lunvestra {

// Echo channels opened ahead of the probes that use them. A program that holds CAP_NET_RAW
// opens every socket it needs while it still has the capability, gives the capability up, and
// only then builds its probes, which take these channels as they are created.
class PreparedEchoFacility final : public EchoFacility {
public:
    // Opens up to `count` channels from `source`, stopping at the first it refuses. Of ICMPv6
    // channels it opens `needed6` (for the sets that will probe IPv6), and `possible6` more (for
    // the sets that may, names that could turn out IPv6-only) only when they need a right the
    // process is about to give up: a ping socket can be opened whenever a probe asks for it.
    PreparedEchoFacility(EchoFacility& source, int count, int needed6 = 0, int possible6 = 0);

    // The prepared channels in the order they were opened; then, if opening stopped early,
    // nullptr with the source's reason; after that, whatever the source gives. The probes
    // therefore see what they would have seen opening their own channels in turn.
    std::unique_ptr<EchoChannel> CreateChannel(std::string& reason) override;
    // A prepared ICMPv6 channel while one is left, then whatever the source gives; from any
    // thread.
    std::unique_ptr<EchoChannel> CreateChannel6(std::string& reason) override;

    // The process held CAP_NET_RAW and gives it up once these channels are open, so an ICMPv6
    // channel refused for want of it later is told to need a restart.
    void SetRightGivenUp(bool given) { rightGivenUp_.store(given, std::memory_order_relaxed); }

    // Channels opened and not yet handed out.
    size_t Remaining() const { return channels_.size() - next_; }
    size_t Remaining6() const;

private:
    void Prepare6(int count);

    mutable std::mutex mutex6_;
    std::atomic<bool> rightGivenUp_{false};
    std::vector<std::unique_ptr<EchoChannel>> channels6_;
    std::string reason6_;
    EchoFacility& source_;
    std::vector<std::unique_ptr<EchoChannel>> channels_;
    size_t next_ = 0;
    bool refused_ = false;
    std::string reason_;
};

// Opens `count` channels (and ICMPv6 ones as PreparedEchoFacility does) from `source` while the
// process may still hold CAP_NET_RAW, then drops every capability (DropCapabilities), whether
// or not all channels opened: a refusal is the probes' to report. Throws Error when the
// capabilities cannot be dropped.
std::unique_ptr<PreparedEchoFacility> OpenChannelsThenDropCapabilities(ProcessCalls& calls,
                                                                       EchoFacility& source,
                                                                       int count, int needed6 = 0,
                                                                       int possible6 = 0);

}  // namespace lunvestra
