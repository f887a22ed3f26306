#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/progress_output.h"
#include "frontend/transfer_rate.h"

namespace quorvel {

// Shows an upload's progress reports. On a terminal: one line redrawn in
// place with a bar, the percentage and the rate, at most ten times a second.
// Elsewhere: a plain line "upload: N%" each time the percentage rises.
//
// Report and Notice only note what is to be shown; a thread of the printer's
// own writes it, so that a stream that blocks never holds up the upload.
// While it blocks, the bars to draw (or the plain lines) past a few are
// merged into the latest one.
class UploadProgressPrinter {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    UploadProgressPrinter(std::ostream& out, bool terminal, std::uint64_t bodyBytes,
                          Now now = std::chrono::steady_clock::now);
    // Finishes.
    ~UploadProgressPrinter();
    UploadProgressPrinter(const UploadProgressPrinter&) = delete;
    UploadProgressPrinter& operator=(const UploadProgressPrinter&) = delete;

    void Report(int percent);
    // A line for err, written in its turn: a bar drawn on a terminal is
    // ended first and drawn again below it.
    void Notice(std::ostream& err, std::string line);
    // Waits until what was noted before the call is written; false when the
    // stream did not take it in time.
    bool Flush(std::chrono::steady_clock::duration timeout = std::chrono::seconds(10));
    // Draws the latest state, ends the line a terminal bar is drawn on, and
    // waits until all is written; the next output starts afresh. Reports
    // after it show nothing.
    void Finish();

    // The terminal line for percent after elapsed time, for tests.
    static std::string FormatBar(int percent, std::uint64_t bodyBytes,
                                 std::chrono::duration<double> elapsed);

private:
    // Characters of the bar between its brackets.
    static constexpr int kBarWidth = 30;

    // Text to write to one stream; a bar may be merged into the next bar.
    struct Piece {
        std::ostream* stream = nullptr;
        std::string text;
        bool bar = false;
    };

    void Add(Piece piece);  // with mutex_ held
    void Drain();           // on the output thread

    std::mutex mutex_;
    std::ostream& out_;
    bool terminal_;
    std::uint64_t bodyBytes_;
    Now now_;
    bool started_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_{};
    std::optional<std::chrono::steady_clock::time_point> bodyDone_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    int lastShown_ = -1;
    int latest_ = -1;
    bool drawn_ = false;   // a bar's line is open on the terminal
    std::string lastBar_;  // the bar last drawn, as written
    std::vector<Piece> pending_;
    // Last: its thread stops, writing what is pending, before the rest goes.
    ProgressOutput output_;
};

}  // namespace quorvel
