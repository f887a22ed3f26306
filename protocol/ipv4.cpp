#include "protocol/ipv4.h"

#include <arpa/inet.h>

#include <cstring>

namespace quorvel {
namespace {

// The longest text the IP address prompt takes.
constexpr std::size_t kLongestAddressText = 15;

bool HasOnlyAddressCharacters(std::string_view text) {
    for (char c : text) {
        const bool hexDigit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hexDigit && c != '.' && c != 'x' && c != 'X')
            return false;
    }
    return true;
}

}  // namespace

std::optional<Ipv4Bytes> ParseDottedAddress(std::string_view text) {
    // inet_aton reads the classic notation but stops quietly at white space;
    // screening the characters first makes it take the whole text or nothing.
    if (text.empty() || text.size() > 64 || !HasOnlyAddressCharacters(text))
        return std::nullopt;
    const std::string terminated(text);
    in_addr address{};
    if (::inet_aton(terminated.c_str(), &address) == 0)
        return std::nullopt;
    Ipv4Bytes bytes{};
    std::memcpy(bytes.data(), &address.s_addr, bytes.size());
    return bytes;
}

std::optional<Ipv4Bytes> ParseDeviceAddress(std::string_view text) {
    if (text.size() > kLongestAddressText)
        return std::nullopt;
    const auto address = ParseDottedAddress(text);
    if (!address || *address == Ipv4Bytes{} || *address == kLimitedBroadcast)
        return std::nullopt;
    return address;
}

std::optional<Ipv4Bytes> ParseStrictAddress(std::string_view text) {
    // inet_pton takes exactly the dotted-decimal form, and refuses leading zeros.
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    const std::string terminated(text);
    in_addr address{};
    if (::inet_pton(AF_INET, terminated.c_str(), &address) != 1)
        return std::nullopt;
    Ipv4Bytes bytes{};
    std::memcpy(bytes.data(), &address.s_addr, bytes.size());
    return bytes;
}

bool IsHostAddress(const Ipv4Bytes& address) {
    return address[0] != 0 && address[0] != 127 && address[0] < 224;
}

std::string FormatIpv4(const Ipv4Bytes& address) {
    return std::to_string(address[0]) + '.' + std::to_string(address[1]) + '.' +
           std::to_string(address[2]) + '.' + std::to_string(address[3]);
}

}  // namespace quorvel
