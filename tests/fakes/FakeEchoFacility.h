/*
 * Simulates ping hosts for tests with in-memory tables, so code that sends echo requests runs
 * without a network. A test fills the tables and sets the flags, then the code under test opens
 * channels for one address family and sends through them. Each send of the channel's own family is
 * logged, checked against the refusals, then looked up among the answering hosts. The outcome is a
 * refusal, a reply or a timeout, the last two after a real sleep where one is due. Tables and log
 * belong to the facility and are shared by its channels under one mutex.
 */
#pragma once

#include <atomic>
#include <cerrno>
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
    // Filled by position in SendEcho and SendEcho6, so the field order matters. The IPv4 send
    // stops after `ttl` and leaves the last two at their defaults.
    struct Request {
        uint32_t address;  // 0 for an IPv6 request
        uint32_t timeoutMs;
        std::vector<uint8_t> payload;
        uint8_t ttl;
        bool ipv6 = false;
        Ip6Address address6{};
    };

    // A later call for the same address replaces the delay. A delay above a request's timeout
    // makes the host count as silent for that request.
    void Answer(uint32_t address, int delayMs = 0)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hosts_[address] = delayMs;
    }
    // An IPv6 host that answers, given by its text.
    void Answer6(const std::string& text, int delayMs = 0)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hosts6_[Parse6(text)] = delayMs;
    }
    // A request to the host cannot be sent: the channel reports `errnum` at once (0: it can
    // be sent again).
    void RefuseSend(uint32_t address, int errnum)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (errnum == 0) {
            refused_.erase(address);
        } else {
            refused_[address] = errnum;
        }
    }
    // Refusals are kept apart from the answering hosts, so lifting one with 0 brings back the
    // host's earlier delay.
    void RefuseSend6(const std::string& text, int errnum)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (errnum == 0) {
            refused6_.erase(Parse6(text));
        } else {
            refused6_[Parse6(text)] = errnum;
        }
    }
    static Ip6Address Parse6(const std::string& text)
    {
        Ip6Address address;
        std::string zone;
        ParseIp6Text(text, address, zone);
        return address;
    }
    // Silent hosts wait out their timeout when `waitOutTimeouts` is set; otherwise at once.
    bool waitOutTimeouts = false;
    // CreateChannel fails with this reason when set.
    std::string refuseWith;
    // CreateChannel6 fails with this reason when set.
    std::string refuse6With;
    // CreateChannel6's channels need a right given up after start-up (raw sockets).
    bool privileged6 = false;

    std::unique_ptr<EchoChannel> CreateChannel6(std::string& reason) override
    {
        if (!refuse6With.empty()) {
            reason = refuse6With;
            return nullptr;
        }
        // Counted after the refusal check, so refused attempts don't show up here.
        ++channels6Opened;
        auto channel = std::make_unique<Channel>(*this);
        channel->ipv6 = true;
        // Copied when the channel is made: changing `privileged6` later affects new channels, not
        // open ones.
        channel->privileged = privileged6;
        return channel;
    }
    std::atomic<int> channels6Opened{0};

    std::unique_ptr<EchoChannel> CreateChannel(std::string& reason) override
    {
        if (!refuseWith.empty()) {
            reason = refuseWith;
            return nullptr;
        }
        ++channelsOpened;
        return std::make_unique<Channel>(*this);
    }

    // Returns a copy taken under the lock, so a test can walk it while other threads still send.
    std::vector<Request> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    int channelsOpened = 0;

private:
    // Orders by bytes, then by scope, so the same address in two scopes is two separate hosts.
    struct Less6 {
        bool operator()(const Ip6Address& a, const Ip6Address& b) const
        {
            return a.bytes < b.bytes || (a.bytes == b.bytes && a.scope < b.scope);
        }
    };

    // Holds a reference to the facility, which must therefore outlive its channels.
    class Channel : public EchoChannel {
    public:
        explicit Channel(FakeEchoFacility& owner) : owner_(owner) {}
        bool ipv6 = false;
        bool privileged = false;
        bool Privileged() const override { return privileged; }

        uint32_t SendEcho6(const Ip6Address& address, const uint8_t* data, uint16_t size,
                           const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                           uint32_t timeoutMs, EchoReply& record) override
        {
            // A request of the wrong family fails before the log, so it leaves no entry in
            // Requests().
            if (!ipv6) {
                record.SendError = EAFNOSUPPORT;
                return 0;
            }
            // Stays -1 for a host missing from the table, which Outcome treats as silent.
            int delay = -1;
            {
                std::lock_guard<std::mutex> lock(owner_.mutex_);
                // Logged before the refusal check, so refused sends are recorded too.
                owner_.requests_.push_back({0, timeoutMs, std::vector<uint8_t>(data, data + size),
                                            options.ttl, true, address});
                if (auto refused = owner_.refused6_.find(address);
                    refused != owner_.refused6_.end()) {
                    record.SendError = refused->second;
                    return 0;
                }
                auto it = owner_.hosts6_.find(address);
                if (it != owner_.hosts6_.end()) {
                    delay = it->second;
                }
            }
            // Called after the lock is released, because Outcome may sleep; holding the mutex
            // would make parallel sends wait for one another.
            return Outcome(delay, reply, replySize, timeoutMs, record, 0);
        }

        uint32_t SendEcho(uint32_t address, const uint8_t* data, uint16_t size,
                          const EchoOptions& options, uint8_t* reply, uint32_t replySize,
                          uint32_t timeoutMs, EchoReply& record) override
        {
            if (ipv6) {
                record.SendError = EAFNOSUPPORT;
                return 0;
            }
            int delay = -1;
            {
                std::lock_guard<std::mutex> lock(owner_.mutex_);
                owner_.requests_.push_back(
                    {address, timeoutMs, std::vector<uint8_t>(data, data + size), options.ttl});
                // Looked up before the hosts, so a refusal wins over an Answer for the same
                // address.
                if (auto refused = owner_.refused_.find(address);
                    refused != owner_.refused_.end()) {
                    record.SendError = refused->second;
                    return 0;
                }
                auto it = owner_.hosts_.find(address);
                if (it != owner_.hosts_.end()) {
                    delay = it->second;
                }
            }
            return Outcome(delay, reply, replySize, timeoutMs, record, address);
        }

    private:
        // Returns the number of replies, 1 or 0. A timeout leaves `record` untouched, whereas a
        // refused send sets SendError.
        uint32_t Outcome(int delay, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                         EchoReply& record, uint32_t address)
        {
            // The limit is inclusive: with a timeout of 50, a delay of 50 answers and 51 doesn't.
            if (delay >= 0 && static_cast<uint32_t>(delay) <= timeoutMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                std::memset(reply, 0, replySize);
                // The round trip is the delay the table gives, exactly.
                record.Address = address;
                // Scaled by 1000 from the table's milliseconds, so a delay of 25 is reported as
                // 25000.
                record.RoundTripTime = static_cast<uint32_t>(delay) * 1000;
                // The whole reply buffer is zeroed and reported as data; the payload sent isn't
                // echoed back.
                record.DataSize = replySize;
                return 1;
            }
            if (owner_.waitOutTimeouts) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            }
            return 0;
        }

        FakeEchoFacility& owner_;
    };

    // Guards the four tables and the request log below; mutable so that the const Requests() can
    // lock it.
    mutable std::mutex mutex_;
    std::map<uint32_t, int> hosts_;
    std::map<uint32_t, int> refused_;
    std::map<Ip6Address, int, Less6> hosts6_;
    std::map<Ip6Address, int, Less6> refused6_;
    std::vector<Request> requests_;
};

}  // namespace lunvestra::test
