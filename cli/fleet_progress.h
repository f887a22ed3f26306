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

#include "cli/progress_output.h"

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
//
// The calls only note what is to be shown; a thread of the printer's own
// writes it, so that a stream that blocks never holds up an upload. While it
// blocks, the redraws past a few are merged: every outcome line is kept, in
// order, and the running lines show the latest state.
class FleetProgressPrinter {
public:
    enum class Style { kTerminal, kLines, kQuiet };
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // The running lines are cut to the columns and, with more uploads
    // running than the rows leave room for, end in a line that counts the
    // rest, so that moving back over them stays exact.
    struct TerminalSize {
        std::size_t columns = 80;
        std::size_t rows = 24;
    };

    FleetProgressPrinter(std::ostream& out, Style style, std::uint64_t bodyBytes, TerminalSize size,
                         Now now = std::chrono::steady_clock::now);
    // width: the terminal's columns, with the usual 24 rows.
    FleetProgressPrinter(std::ostream& out, Style style, std::uint64_t bodyBytes,
                         std::size_t width = 80, Now now = std::chrono::steady_clock::now);
    // Finishes.
    ~FleetProgressPrinter();
    FleetProgressPrinter(const FleetProgressPrinter&) = delete;
    FleetProgressPrinter& operator=(const FleetProgressPrinter&) = delete;

    // The upload of device index begins; label names it on its line.
    void Started(std::size_t index, std::string label);
    void Report(std::size_t index, int percent);
    // Device index has ended, whether it was started or not: line tells how.
    void Ended(std::size_t index, const std::string& line);
    // A line for err, written in its turn above the running lines.
    void Notice(std::ostream& err, std::string line);
    // Waits until what was noted before the call is written; false when the
    // stream did not take it in time.
    bool Flush(std::chrono::steady_clock::duration timeout = std::chrono::seconds(10));
    // Wipes whatever running lines are still drawn and waits until all is
    // written. Calls after it show nothing.
    void Finish();

    // A running upload's line after elapsed time, for tests.
    static std::string FormatRunning(std::string_view label, int percent, std::uint64_t bodyBytes,
                                     std::chrono::duration<double> elapsed);

private:
    // Characters of a running device's bar between its brackets.
    static constexpr int kBarWidth = 20;

    struct Running {
        std::size_t index = 0;
        std::string label;
        int percent = 0;
        std::chrono::steady_clock::time_point start{};
        std::chrono::steady_clock::time_point bodyDone{};
        bool bodyEnded = false;
    };

    // What one redraw writes: the lines to print above (outcomes on the
    // output, or a notice on its stream), then the running lines.
    struct Frame {
        std::string above{};
        std::ostream* noticeStream = nullptr;
        std::string notice{};
        std::vector<std::string> running{};
        bool last = false;  // only wipes what is drawn
    };

    // A redraw of the running lines, the lines given printed above them.
    Frame Redraw(std::string above);  // with mutex_ held
    void Add(Frame frame);            // with mutex_ held
    void Drain();                     // on the output thread
    void Write(const Frame& frame);

    std::mutex mutex_;
    std::ostream& out_;
    Style style_;
    std::uint64_t bodyBytes_;
    TerminalSize size_;
    Now now_;
    bool finished_ = false;
    std::vector<Running> running_;  // in the order they started
    std::chrono::steady_clock::time_point lastDrawn_{};
    std::vector<Frame> pending_;
    std::size_t drawnLines_ = 0;  // of the output thread
    // Last: its thread stops, writing what is pending, before the rest goes.
    ProgressOutput output_;
};

}  // namespace quorvel
