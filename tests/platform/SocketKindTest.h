#pragma once

// What the echo tests over both ways of sending share: the socket kind as the parameter, named
// in the tests' names and messages, the test network, and probes on the real facility.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "monitor/ICMP.h"
#include "platform/LinuxEcho.h"
#include "platform/TestNetwork.h"
#include "support/Precondition.h"

namespace lunvestra {

inline void PrintTo(IcmpSocketKind kind, std::ostream* out)
{
    *out << (kind == IcmpSocketKind::Ping ? "ping socket" : "raw socket");
}

namespace test {

// Every test of a fixture made from this runs over the ping socket and the raw socket.
class SocketKindTest : public testing::TestWithParam<IcmpSocketKind> {
protected:
    void SetUp() override
    {
        std::string why;
        LUNVESTRA_REQUIRE(PrepareTestNetwork(why), why);
        LUNVESTRA_REQUIRE(UseSocketKind(GetParam() == IcmpSocketKind::Ping, why), why);
    }

    std::unique_ptr<Ticmp> Probe(const std::string& host, int32_t timeout = 3000)
    {
        auto probe = std::make_unique<Ticmp>(facility);
        probe->SetHostName(host);
        probe->TimeOut = timeout;
        return probe;
    }

    LinuxEchoFacility facility;
};

// "Ping" or "Raw", the last part of each test's name.
inline std::string SocketKindName(const testing::TestParamInfo<IcmpSocketKind>& info)
{
    return info.param == IcmpSocketKind::Ping ? "Ping" : "Raw";
}

}  // namespace test
}  // namespace lunvestra
