#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// "02-51-00-00-00-01  127.0.0.11     ": a device's MAC and IP address (or
// "-" for one not known) in columns two blanks apart.
std::string FleetDeviceLabel(std::string_view mac, std::string_view ip);
// The label, two blanks, then text.
std::string FleetDeviceLine(std::string_view mac, std::string_view ip, std::string_view text);

// Shows the uploads of an upgrade of many devices while they run on several
// threads; every call may come from any of them.
//
// kTerminal: one line per running upload (the device, a bar, the percentage
// and the rate), redrawn in place at most ten times a second, and each
// device's outcome printed above them as it ends. kLines: the outcome lines
// only, one per device as it ends. kQuiet: nothing.
class FleetProgressPrinter {
public:
    enum class Style { kTerminal, kLines, kQuiet };
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // width: the terminal's columns; the running lines are cut to fit them,
    // so that moving back over them stays exact.
    FleetProgressPrinter(std::ostream& out, Style style, std::uint64_t bodyBytes,
                         std::size_t width = 80, Now now = std::chrono::steady_clock::now);
    FleetProgressPrinter(const FleetProgressPrinter&) = delete;
    FleetProgressPrinter& operator=(const FleetProgressPrinter&) = delete;

    // The upload of device index begins; label names it on its line.
    void Started(std::size_t index, std::string label);
    void Report(std::size_t index, int percent);
    // Device index has ended, whether it was started or not: line tells how.
    void Ended(std::size_t index, const std::string& line);
    // Wipes whatever running lines are still drawn.
    void Finish();

    // A running upload's line after elapsed time, for tests.
    static std::string FormatRunning(std::string_view label, int percent, std::uint64_t bodyBytes,
                                     std::chrono::duration<double> elapsed);

private:
    struct Running {
        std::size_t index = 0;
        std::string label;
        int percent = 0;
        std::chrono::steady_clock::time_point start{};
        std::chrono::steady_clock::time_point bodyDone{};
        bool bodyEnded = false;
    };

    // Rewrites the running lines in place, with the lines given printed above them.
    void Draw(const std::string& above);

    std::mutex mutex_;
    std::ostream& out_;
    Style style_;
    std::uint64_t bodyBytes_;
    std::size_t width_;
    Now now_;
    std::vector<Running> running_;  // in the order they started
    std::size_t drawnLines_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace quorvel
