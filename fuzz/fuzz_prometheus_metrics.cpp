// Feeds arbitrary device texts to the metrics for Prometheus and checks what
// a parser of the text format relies on: every line is a comment or one
// sample whose labels close where they should, and the text is valid UTF-8.
// The input is a device's name, position and firmware version, split at the
// first two 0xFF bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/prometheus_metrics.h"

namespace {

using namespace quorvel;

void Check(bool holds) {
    if (!holds)
        std::abort();
}

// True when text is well-formed UTF-8.
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// A sample line: name, labels whose values end at an unescaped quote, a
// space and a value with no space in it.
bool IsSample(std::string_view line) {
    std::size_t i = line.find_first_of("{ ");
    if (i == std::string_view::npos || i == 0)
        return false;
    for (const char c : line.substr(0, i))
        if (!(c == '_' || (c >= 'a' && c <= 'z')))
            return false;
    if (line[i] == '{') {
        ++i;
        while (i < line.size() && line[i] != '}') {
            const std::size_t equals = line.find("=\"", i);
            if (equals == std::string_view::npos)
                return false;
            for (i = equals + 2; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\') {
                    if (++i >= line.size() ||
                        std::string_view("\\\"n").find(line[i]) == std::string_view::npos)
                        return false;
                }
            }
            if (i >= line.size())
                return false;
            ++i;
            if (i < line.size() && line[i] == ',')
                ++i;
        }
        if (i >= line.size())
            return false;
        ++i;
    }
    return i < line.size() && line[i] == ' ' && line.find(' ', i + 1) == std::string_view::npos &&
           i + 1 < line.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\xFF');
    const std::size_t second =
        first == std::string_view::npos ? first : input.find('\xFF', first + 1);
    WatchedDevice device;
    device.device.name = std::string(input.substr(0, first));
    if (first != std::string_view::npos)
        device.device.position = std::string(input.substr(first + 1, second - first - 1));
    if (second != std::string_view::npos)
        device.device.version = std::string(input.substr(second + 1));
    WatchedFleet fleet;
    fleet.devices.push_back(device);
    fleet.search.done = true;

    const std::string text = FormatPrometheusMetrics(fleet);
    Check(IsUtf8(text));
    Check(!text.empty() && text.back() == '\n');
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start, end - start);
        Check(line.starts_with("# HELP ") || line.starts_with("# TYPE ") || IsSample(line));
        start = end + 1;
    }
    return 0;
}
