#include "frontend/address_refusal.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "frontend/device_finder.h"
#include "frontend/operator_messages.h"
#include "frontend/translation.h"
#include "protocol/ipv4.h"

namespace quorvel {
namespace {

// The longest text an address prompt takes: "255.255.255.255".
constexpr std::size_t kLongestAddressText = 15;

std::vector<std::string_view> SplitAtDots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t dot = text.find('.', begin);
        parts.push_back(text.substr(begin, dot == std::string_view::npos ? dot : dot - begin));
        if (dot == std::string_view::npos)
            return parts;
        begin = dot + 1;
    }
}

// The reason for a text of digits and dots only that the classic notation
// does not take either.
std::string DecimalPartsReason(std::string_view text) {
    const std::vector<std::string_view> parts = SplitAtDots(text);
    if (std::ranges::any_of(parts, &std::string_view::empty))
        return Fill(Tr("OperatorMessages", "%1 lacks a number between its dots"), {text});
    if (parts.size() > 4)
        return Fill(Tr("OperatorMessages", "%1 has %2 numbers: an address has four"),
                    {text, std::to_string(parts.size())});
    for (const std::string_view part : parts) {
        // Past three digits (leading zeros aside) a number is above 255.
        const std::string_view digits =
            part.substr(std::min(part.find_first_not_of('0'), part.size()));
        if (digits.size() > 3 || (!digits.empty() && std::stoi(std::string(digits)) > 255))
            return Fill(Tr("OperatorMessages", "%1 is above 255: each number is 0 to 255"), {part});
    }
    for (const std::string_view part : parts) {
        if (part.size() > 1 && part.front() == '0')
            return Fill(Tr("OperatorMessages",
                           "%1 starts with 0, which would make it an octal number: type it "
                           "without leading zeros"),
                        {part});
    }
    if (parts.size() < 4)
        return Fill(Tr("OperatorMessages", "%1 has %2 numbers: type all four"),
                    {text, std::to_string(parts.size())});
    if (text.size() > kLongestAddressText)
        return Tr("OperatorMessages", "an address is at most 15 characters long");
    return Tr("OperatorMessages", "type four numbers 0 to 255 with dots between them");
}

}  // namespace

std::optional<std::string> AddressRefusalReason(std::string_view text) {
    if (ParseTypedAddress(text))
        return std::nullopt;
    if (text.empty())
        return Tr("OperatorMessages",
                  "nothing was typed: type four numbers 0 to 255 with dots between them");
    if (std::ranges::any_of(text,
                            [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
        return Fill(Tr("OperatorMessages", "[%1] holds a space: type the address alone"), {text});
    if (const auto strict = ParseStrictAddress(text)) {
        if (*strict == Ipv4Bytes{})
            return Tr("OperatorMessages", "0.0.0.0 stands for no address, not for a device");
        return Tr("OperatorMessages",
                  "255.255.255.255 is the broadcast address of every network, not a device's");
    }
    // Forms the classic notation reads, but as another address than they seem.
    if (const auto classic = ParseDottedAddress(text)) {
        const std::string meant = FormatIpv4(*classic);
        if (std::ranges::count(text, '.') < 3)
            return Fill(Tr("OperatorMessages", "%1 would mean %2: type all four numbers"),
                        {text, meant});
        return Fill(Tr("OperatorMessages",
                       "%1 would mean %2: type each number in decimal, without leading zeros"),
                    {text, meant});
    }
    if (!std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return Fill(Tr("OperatorMessages",
                       "[%1] holds letters or signs: an address is four numbers 0 to 255 with "
                       "dots between them"),
                    {text});
    return DecimalPartsReason(text);
}

std::optional<std::string> TypedAddressRefusal(std::string_view text) {
    auto reason = AddressRefusalReason(text);
    if (!reason)
        return std::nullopt;
    return InvalidAddressMessage(text) + '\n' + *reason;
}

}  // namespace quorvel
