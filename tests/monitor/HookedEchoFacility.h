/*
 * Wraps the channels of another facility so that test hooks run around each IPv4 or IPv6 send. A
 * channel keeps no copy of the hooks but looks them up in the facility that made it at each send,
 * so one pair serves all its channels, even those created before a hook was set.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/EchoFacility.h"

namespace lunvestra::test {

// Passes every echo to another facility and calls `before` and `after` around it on the
// sending thread, so a test can look at the worker while it probes.
class HookedEchoFacility : public EchoFacility {
public:
    using Hook = std::function<void(uint32_t address)>;

    // Only a reference is kept, so `inner` must outlive this object.
    explicit HookedEchoFacility(EchoFacility& inner) : inner_(inner) {}

    // An empty hook is skipped. No lock guards either one, so set them before another thread
    // starts sending.
    Hook before;
    Hook after;

    std::unique_ptr<EchoChannel> CreateChannel(std::string& reason) override
    {
        auto channel = inner_.CreateChannel(reason);
        // A failure is passed on as null, with `reason` as the inner facility left it; a wrapper
        // around null would fail only at its first send.
        if (!channel) {
            return nullptr;
        }
        return std::make_unique<Channel>(*this, std::move(channel));
    }

    std::unique_ptr<EchoChannel> CreateChannel6(std::string& reason) override
    {
        auto channel = inner_.CreateChannel6(reason);
        if (!channel) {
            return nullptr;
        }
        return std::make_unique<Channel>(*this, std::move(channel));
    }

private:
    class Channel : public EchoChannel {
    public:
        // Owns the inner channel but only refers to `owner`, which must therefore outlive it.
        Channel(HookedEchoFacility& owner, std::unique_ptr<EchoChannel> inner)
            : owner_(owner), inner_(std::move(inner))
        {
        }
        uint32_t SendEcho(uint32_t address, const uint8_t* data, uint16_t size,
                          const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                          uint32_t timeoutMs, EchoReply& record) override
        {
            if (owner_.before) {
                owner_.before(address);
            }
            uint32_t n =
                inner_->SendEcho(address, data, size, options, reply, replySize, timeoutMs, record);
            // Runs whatever `n` is, so a send that returns without a reply is reported too.
            if (owner_.after) {
                owner_.after(address);
            }
            return n;
        }
        // The hooks hear an IPv6 echo as address 0.
        uint32_t SendEcho6(const Ip6Address& address, const uint8_t* data, uint16_t size,
                           const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                           uint32_t timeoutMs, EchoReply& record) override
        {
            if (owner_.before) {
                owner_.before(0);
            }
            uint32_t n = inner_->SendEcho6(address, data, size, options, reply, replySize,
                                           timeoutMs, record);
            if (owner_.after) {
                owner_.after(0);
            }
            return n;
        }

    private:
        HookedEchoFacility& owner_;
        std::unique_ptr<EchoChannel> inner_;
    };

    EchoFacility& inner_;
};

}  // namespace lunvestra::test
