#include "frontend/port_list.h"

#include <charconv>

#include "frontend/translation.h"

namespace quorvel {

std::string PortOutsideMessage(int port, int highestPort) {
    return Fill(Tr("OperatorMessages", "Port %1 is outside 1 to %2"),
                {std::to_string(port), std::to_string(highestPort)});
}

namespace {

// A decimal port number of at most three digits, else nothing.
std::optional<int> ReadNumber(std::string_view text) {
    int value = 0;
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint32_t> ParsePortList(std::string_view text, int highestPort,
                                           std::string& error) {
    const std::string malformed =
        Fill(Tr("OperatorMessages",
                "Invalid port list [%1]: give ports and ranges such as 1,3 or 1-4,9"),
             {text});
    std::uint32_t mask = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const std::size_t dash = item.find('-');
        const auto first = ReadNumber(item.substr(0, dash));
        const auto last =
            dash == std::string_view::npos ? first : ReadNumber(item.substr(dash + 1));
        if (!first || !last || *last < *first) {
            error = malformed;
            return std::nullopt;
        }
        for (const int port : {*first, *last}) {
            if (port < 1 || port > highestPort) {
                error = PortOutsideMessage(port, highestPort);
                return std::nullopt;
            }
        }
        for (int port = *first; port <= *last; ++port)
            mask |= std::uint32_t{1} << (port - 1);
        if (comma == std::string_view::npos)
            return mask;
        start = comma + 1;
    }
}

}  // namespace quorvel
