#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lunvestra {

// IP options sent with every echo request.
struct EchoOptions {
    uint8_t ttl = 0;
    uint8_t tos = 0;
    uint8_t flags = 0;
};

// One probe's private ICMP channel. Used by one thread at a time.
class EchoChannel {
public:
    virtual ~EchoChannel() = default;

    // Sends one echo request carrying `data` to `address` (network order) and waits at most
    // `timeoutMs` on the monotonic clock for the matching reply. Returns the number of replies
    // stored in `reply` (0 or 1). A request that cannot be sent counts as no reply. Must not
    // allocate.
    virtual uint32_t SendEcho(uint32_t address, const uint8_t* data, uint16_t size,
                              const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                              uint32_t timeoutMs) = 0;
};

// Opens echo channels; stands where the platform's ICMP library would.
class EchoFacility {
public:
    virtual ~EchoFacility() = default;

    // A new channel, or nullptr with `reason` telling why and what to do about it.
    virtual std::unique_ptr<EchoChannel> CreateChannel(std::string& reason) = 0;
};

// Linux ICMP sockets: an unprivileged ping socket, else a raw socket.
EchoFacility& SystemEchoFacility();

}  // namespace lunvestra
