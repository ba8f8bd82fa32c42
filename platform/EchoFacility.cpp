#include "platform/EchoFacility.h"

#include <cerrno>

namespace lunvestra {

uint32_t EchoChannel::SendEcho6(const Ip6Address&, const uint8_t*, uint16_t, const EchoOptions&,
                                uint8_t*, uint32_t, uint32_t, EchoReply& record)
{
    record.SendError = EAFNOSUPPORT;
    return 0;
}

std::unique_ptr<EchoChannel> EchoFacility::CreateChannel6(std::string& reason)
{
    reason = "this echo facility has no IPv6";
    return nullptr;
}

}  // namespace lunvestra
