#pragma once

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/EchoFacility.h"

namespace lunvestra::test {

// An echo facility whose hosts are a table: an address either answers after `delayMs` (which it
// reports as the round trip) or stays silent until the timeout. Records every request. Safe from
// many threads.
class FakeEchoFacility : public EchoFacility {
public:
    struct Request {
        uint32_t address;
        uint32_t timeoutMs;
        std::vector<uint8_t> payload;
        uint8_t ttl;
    };

    void Answer(uint32_t address, int delayMs = 0)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hosts_[address] = delayMs;
    }
    // Silent hosts wait out their timeout when `waitOutTimeouts` is set; otherwise at once.
    bool waitOutTimeouts = false;
    // CreateChannel fails with this reason when set.
    std::string refuseWith;

    std::unique_ptr<EchoChannel> CreateChannel(std::string& reason) override
    {
        if (!refuseWith.empty()) {
            reason = refuseWith;
            return nullptr;
        }
        ++channelsOpened;
        return std::make_unique<Channel>(*this);
    }

    std::vector<Request> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    int channelsOpened = 0;

private:
    class Channel : public EchoChannel {
    public:
        explicit Channel(FakeEchoFacility& owner) : owner_(owner) {}
        uint32_t SendEcho(uint32_t address, const uint8_t* data, uint16_t size,
                          const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                          uint32_t timeoutMs, EchoReply& record) override
        {
            int delay = -1;
            {
                std::lock_guard<std::mutex> lock(owner_.mutex_);
                owner_.requests_.push_back(
                    {address, timeoutMs, std::vector<uint8_t>(data, data + size), options.ttl});
                auto it = owner_.hosts_.find(address);
                if (it != owner_.hosts_.end()) {
                    delay = it->second;
                }
            }
            if (delay >= 0 && static_cast<uint32_t>(delay) <= timeoutMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                std::memset(reply, 0, replySize);
                // The round trip is the delay the table gives, exactly.
                record.Address = address;
                record.RoundTripTime = static_cast<uint32_t>(delay) * 1000;
                record.DataSize = replySize;
                return 1;
            }
            if (owner_.waitOutTimeouts) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            }
            return 0;
        }

    private:
        FakeEchoFacility& owner_;
    };

    mutable std::mutex mutex_;
    std::map<uint32_t, int> hosts_;
    std::vector<Request> requests_;
};

}  // namespace lunvestra::test
