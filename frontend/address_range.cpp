#include "frontend/address_range.h"

#include <algorithm>
#include <charconv>

#include "frontend/translation.h"

namespace quorvel {
namespace {

std::uint32_t ValueOf(const Ipv4Bytes& address) {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | address[3];
}

Ipv4Bytes AddressOf(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint32_t MaskOf(int prefix) {
    return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

std::uint64_t AddressesIn(int prefix) {
    return std::uint64_t{1} << (32 - prefix);
}

std::string NotARange(std::string_view text) {
    return Fill(Tr("OperatorMessages",
                   "'%1' is not an address range: give an address such as 10.20.0.7 or a "
                   "network such as 10.20.0.0/22"),
                {text});
}

// Why no device can be found in the range, or nothing. A range of a /16 or
// smaller lies within one first octet.
std::optional<std::string> NoPlaceForDevices(const AddressRange& range) {
    const std::string text = range.Text();
    const std::uint8_t first = range.network[0];
    if (range.network == kLimitedBroadcast)
        return Fill(Tr("OperatorMessages",
                       "%1 is the broadcast address, not a device's: the search broadcasts "
                       "without a range"),
                    {text});
    if (first == 0)
        return Fill(Tr("OperatorMessages", "%1 lies in 0.0.0.0/8, where no device can be"), {text});
    if (first >= 224 && first < 240)
        return Fill(Tr("OperatorMessages",
                       "%1 is a multicast range: devices answer at their own addresses only"),
                    {text});
    if (first >= 240)
        return Fill(Tr("OperatorMessages",
                       "%1 lies in the reserved range 240.0.0.0/4, where no device can be"),
                    {text});
    return std::nullopt;
}

}  // namespace

std::string AddressRange::Text() const {
    if (prefix == 32)
        return FormatIpv4(network);
    return FormatIpv4(network) + '/' + std::to_string(prefix);
}

std::size_t AddressRange::HostCount() const {
    const std::uint64_t all = AddressesIn(prefix);
    return static_cast<std::size_t>(prefix >= 31 ? all : all - 2);
}

void AddressRange::AppendHosts(std::vector<Ipv4Bytes>& hosts) const {
    const std::uint32_t first = ValueOf(network);
    const std::uint64_t all = AddressesIn(prefix);
    const std::uint64_t skip = prefix >= 31 ? 0 : 1;
    for (std::uint64_t i = skip; i < all - skip; ++i)
        hosts.push_back(AddressOf(first + static_cast<std::uint32_t>(i)));
}

std::optional<AddressRange> ParseAddressRange(std::string_view text, std::string& refusal) {
    const auto slash = text.find('/');
    const auto address = ParseStrictAddress(text.substr(0, slash));
    if (!address) {
        refusal = NotARange(text);
        return std::nullopt;
    }
    AddressRange range{.network = *address, .prefix = 32};
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        int prefix = -1;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (digits.empty() || digits.size() > 2 || error != std::errc() ||
            end != digits.data() + digits.size() || prefix < 0 || prefix > 32) {
            refusal = Fill(Tr("OperatorMessages",
                              "'%1': the prefix length after the / must be a number from 0 to 32"),
                           {text});
            return std::nullopt;
        }
        range.prefix = prefix;
    }
    const std::uint32_t value = ValueOf(range.network);
    const std::uint32_t mask = MaskOf(range.prefix);
    if ((value & mask) != value) {
        const AddressRange meant{.network = AddressOf(value & mask), .prefix = range.prefix};
        refusal = Fill(Tr("OperatorMessages",
                          "%1 is not a network's first address (its host bits are set): the "
                          "network is %2"),
                       {text, meant.Text()});
        return std::nullopt;
    }
    if (AddressesIn(range.prefix) > kMostRangeAddresses) {
        refusal = Fill(
            Tr("OperatorMessages",
               "%1 holds %2 addresses; a search asks %3 at most (a /16): give "
               "smaller ranges"),
            {text, std::to_string(AddressesIn(range.prefix)), std::to_string(kMostRangeAddresses)});
        return std::nullopt;
    }
    if (auto reason = NoPlaceForDevices(range)) {
        refusal = std::move(*reason);
        return std::nullopt;
    }
    refusal.clear();
    return range;
}

std::optional<std::vector<Ipv4Bytes>> RangeHosts(std::span<const AddressRange> ranges,
                                                 std::string& refusal) {
    // Overlaps count once: the values are made distinct whenever they pass
    // twice the bound, so the work stays bounded whatever was given.
    std::vector<std::uint32_t> values;
    const auto distinct = [&values] {
        std::ranges::sort(values);
        values.erase(std::unique(values.begin(), values.end()), values.end());
    };
    bool tooMany = false;
    for (const AddressRange& range : ranges) {
        const std::uint32_t first = ValueOf(range.network);
        const std::uint64_t all = AddressesIn(range.prefix);
        const std::uint64_t skip = range.prefix >= 31 ? 0 : 1;
        for (std::uint64_t i = skip; i < all - skip; ++i)
            values.push_back(first + static_cast<std::uint32_t>(i));
        if (values.size() > 2 * kMostRangeAddresses) {
            distinct();
            if (values.size() > kMostRangeAddresses) {
                tooMany = true;
                break;
            }
        }
    }
    distinct();
    if (tooMany || values.size() > kMostRangeAddresses) {
        refusal = Fill(Tr("OperatorMessages",
                          "The ranges hold more than %1 addresses in all: a search asks that "
                          "many at most (a /16)"),
                       {std::to_string(kMostRangeAddresses)});
        return std::nullopt;
    }
    refusal.clear();
    // In the order given, each once.
    std::vector<Ipv4Bytes> hosts;
    hosts.reserve(values.size());
    std::vector<bool> taken(values.size(), false);
    for (const AddressRange& range : ranges) {
        std::vector<Ipv4Bytes> own;
        range.AppendHosts(own);
        for (const Ipv4Bytes& host : own) {
            const auto at = std::ranges::lower_bound(values, ValueOf(host)) - values.begin();
            if (!taken[static_cast<std::size_t>(at)]) {
                taken[static_cast<std::size_t>(at)] = true;
                hosts.push_back(host);
            }
        }
    }
    return hosts;
}

std::string RangeRequestsUnsentMessage(std::size_t unsent, std::size_t asked,
                                       const std::error_code& reason) {
    const std::string text =
        Fill(Tr("OperatorMessages", "%1 of %2 requests of the range search could not be sent"),
             {std::to_string(unsent), std::to_string(asked)});
    if (!reason)
        return text;
    return Fill(Tr("OperatorMessages", "%1: %2"), {text, reason.message()});
}

std::string RangesText(std::span<const AddressRange> ranges) {
    std::string text;
    for (const AddressRange& range : ranges) {
        if (!text.empty())
            text += ", ";
        text += range.Text();
    }
    return text;
}

}  // namespace quorvel
