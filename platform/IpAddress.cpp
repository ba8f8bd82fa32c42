/*
 * Converts IPv6 addresses and the address family setting between text and binary form. Parsing
 * cuts the zone off at the percent sign and leaves the rest to inet_pton, while formatting is done
 * by hand from eight 16-bit fields. StandardAddressText chains the two, so differently written
 * forms of one address come out alike, apart from the zone, which is carried through as written.
 * The functions share no state, and the parsers write their results only on success.
 */
#include "platform/IpAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace lunvestra {

namespace {

std::string_view Trimmed(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t");
    // Blank or empty text must leave here: passing npos as the start to substr would throw.
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Only `a` is folded, and only its ASCII letters, so `b` must be given in lower case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const char lower = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (lower != b[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseAddressFamily(std::string_view text, AddressFamily& family)
{
    const std::string_view value = Trimmed(text);
    if (value == "4") {
        family = AddressFamily::V4;
    } else if (value == "6") {
        family = AddressFamily::V6;
    } else if (EqualsIgnoringCase(value, "any")) {
        family = AddressFamily::Any;
    } else {
        return false;
    }
    return true;
}

const char* AddressFamilyText(AddressFamily family)
{
    switch (family) {
        case AddressFamily::V4:
            return "4";
        case AddressFamily::V6:
            return "6";
        default:
            return "any";
    }
}

bool LooksLikeIp6(std::string_view text)
{
    return text.find(':') != std::string_view::npos;
}

bool ParseIp6Text(std::string_view text, Ip6Address& address, std::string& zone)
{
    const size_t percent = text.find('%');
    // Without a percent sign the length is npos, which takes the whole text. The copy gives
    // inet_pton the terminating null that a string_view lacks.
    const std::string literal(text.substr(0, percent));
    std::string zoneText;
    if (percent != std::string_view::npos) {
        zoneText = std::string(text.substr(percent + 1));
        // An empty zone, or one with blanks or another "%", names no interface.
        if (zoneText.empty() || zoneText.find_first_of(" \t%") != std::string::npos) {
            return false;
        }
    }
    in6_addr parsed{};
    if (literal.empty() || inet_pton(AF_INET6, literal.c_str(), &parsed) != 1) {
        return false;
    }
    Ip6Address result;
    std::memcpy(result.bytes.data(), &parsed, result.bytes.size());
    // A zone of digits only, such as "%2", becomes scope 2; a name such as "%eth0" leaves the
    // scope 0 and is returned only as text.
    if (!zoneText.empty() && zoneText.find_first_not_of("0123456789") == std::string::npos) {
        unsigned long index = 0;
        for (char c : zoneText) {
            index = index * 10 + static_cast<unsigned long>(c - '0');
            // Checked after each digit, so a long zone is refused before it is narrowed:
            // 4294967295 passes, 4294967296 does not.
            if (index > UINT32_MAX) {
                return false;
            }
        }
        result.scope = static_cast<uint32_t>(index);
    }
    address = result;
    zone = zoneText;
    return true;
}

bool IsV4Mapped(const Ip6Address& address, uint32_t& v4)
{
    static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(address.bytes.data(), kPrefix, sizeof kPrefix) != 0) {
        return false;
    }
    std::memcpy(&v4, address.bytes.data() + 12, sizeof v4);
    return true;
}

std::string Ip6Text(const Ip6Address& address, std::string_view zone)
{
    // Written out here rather than by inet_ntop, which gives some addresses a dotted tail that
    // the standard form keeps for IPv4-mapped ones only (::2:3 would read ::0.2.0.3).
    uint16_t fields[8];
    for (int i = 0; i < 8; ++i) {
        fields[i] = static_cast<uint16_t>((address.bytes[2 * i] << 8) | address.bytes[2 * i + 1]);
    }
    uint32_t v4 = 0;
    const bool mapped = IsV4Mapped(address, v4);
    // The last two fields of a mapped address are printed as the dotted tail, so they take no part
    // in the search for zeros.
    const int count = mapped ? 6 : 8;
    int bestStart = -1;
    int bestLength = 1;  // a single zero field is never shortened
    for (int i = 0; i < count;) {
        if (fields[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < count && fields[j] == 0) {
            ++j;
        }
        // Strictly greater, so the first of equal runs wins: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string text;
    char field[8];
    for (int i = 0; i < count;) {
        if (i == bestStart) {
            text += "::";
            i += bestLength;
            continue;
        }
        // The "::" already ends in a colon, so the field after it adds none.
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        std::snprintf(field, sizeof field, "%x", fields[i]);
        text += field;
        ++i;
    }
    if (mapped) {
        if (text.back() != ':') {
            text += ':';
        }
        const uint8_t* tail = address.bytes.data() + 12;
        char dotted[16];
        std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", tail[0], tail[1], tail[2], tail[3]);
        text += dotted;
    }
    // The zone comes from the argument alone; address.scope is not printed.
    if (!zone.empty()) {
        text += '%';
        text += zone;
    }
    return text;
}

std::string StandardAddressText(std::string_view written)
{
    const std::string_view text = Trimmed(written);
    Ip6Address address;
    std::string zone;
    if (!LooksLikeIp6(text) || !ParseIp6Text(text, address, zone)) {
        // Returns the untrimmed original, blanks included.
        return std::string(written);
    }
    return Ip6Text(address, zone);
}

}  // namespace lunvestra
