#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace quorvel {

// "12.3 MB/s", "4.5 kB/s" or "300 B/s".
std::string FormatRate(double bytesPerSecond);

// Shows an upload's progress reports. On a terminal: one line redrawn in
// place with a bar, the percentage and the rate, at most ten times a second.
// Elsewhere: a plain line "upload: N%" each time the percentage rises.
class UploadProgressPrinter {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    UploadProgressPrinter(std::ostream& out, bool terminal, std::uint64_t bodyBytes,
                          Now now = std::chrono::steady_clock::now);

    void Report(int percent);
    // Ends the line a terminal bar is drawn on; the next output starts afresh.
    void Finish();

    // The terminal line for percent after elapsed time, for tests.
    static std::string FormatBar(int percent, std::uint64_t bodyBytes,
                                 std::chrono::duration<double> elapsed);

private:
    std::ostream& out_;
    bool terminal_;
    std::uint64_t bodyBytes_;
    Now now_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_{};
    std::optional<std::chrono::steady_clock::time_point> bodyDone_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    int lastShown_ = -1;
    bool drawn_ = false;
};

}  // namespace quorvel
