#pragma once

// The least a one-shot check or a poll cycle over sixty sets can do, for the benchmarks to set
// every figure beside: one read of the configuration file, sixty ICMP sockets, and per cycle
// sixty threads created at a gate and started in set order, each with its name lookup (in the
// first cycle) and its echo. Built on the C library and the engine's packet helpers alone, with
// no checks beyond the ones an echo needs to be counted honestly (the reply matcher's).
#include <cstdint>
#include <string>

namespace lunvestra::bench {

class Floor {
public:
    static constexpr int kSets = 60;

    struct Set {
        bool enabled = false;
        int timeoutMs = 3000;
        std::string host;  // as configured
        std::string caption;
        std::string name;  // after the lookup
        uint32_t address = 0xFFFFFFFFu;
        bool resolved = false;
        bool up = false;
        bool unresolved = false;
        int fd = -1;
        bool raw = false;
        uint16_t identifier = 0;
        uint16_t sequence = 0;
    };

    Floor();
    ~Floor();
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    // Reads `path` with one open and one read: [SetK] sections with Ip, Caption, TimeOut, Set.
    bool ReadConfig(const std::string& path, std::string& why);
    // Every set on 127.0.0.k with `timeoutMs`, enabled.
    void UseLoopbackSets(int timeoutMs);
    // Sixty sockets: ping sockets where allowed, else raw ones with a reply filter each.
    bool OpenSockets(std::string& why);
    void Cycle();

    Set& set(int k) { return sets_[k]; }
    bool AllUp() const;

private:
    static void* Run(void* arg);

    Set sets_[kSets + 1];
    char* stacks_ = nullptr;
};

}  // namespace lunvestra::bench
