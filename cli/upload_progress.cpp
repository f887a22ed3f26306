#include "cli/upload_progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace quorvel {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{100};
constexpr int kBarWidth = 30;

}  // namespace

std::string FormatRate(double bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
    else if (bytesPerSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    return text;
}

UploadProgressPrinter::UploadProgressPrinter(std::ostream& out, bool terminal,
                                             std::uint64_t bodyBytes, Now now)
    : out_(out), terminal_(terminal), bodyBytes_(bodyBytes), now_(std::move(now)) {}

std::string UploadProgressPrinter::FormatBar(int percent, std::uint64_t bodyBytes,
                                             std::chrono::duration<double> elapsed) {
    percent = std::clamp(percent, 0, 100);
    const int filled = percent * kBarWidth / 100;
    std::string line = "upload: [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    line += number;
    // The rate of the body bytes the percentage stands for.
    if (elapsed.count() > 0)
        line +=
            "  " + FormatRate(static_cast<double>(bodyBytes) * percent / 100.0 / elapsed.count());
    return line;
}

void UploadProgressPrinter::Report(int percent) {
    if (!terminal_) {
        if (percent > lastShown_) {
            out_ << "upload: " << percent << "%\n" << std::flush;
            lastShown_ = percent;
        }
        return;
    }
    const auto now = now_();
    // The rate counts from the first report, once the file is loaded, to
    // the end of the body; the completion wait that follows moves no bytes.
    if (!started_) {
        start_ = now;
        started_ = true;
    }
    if (percent >= 99 && !bodyDone_)
        bodyDone_ = now;
    // The 99s of the completion wait and the 0s of the connection wait come
    // every few milliseconds: only a change or the time to redraw shows.
    if (drawn_ && (percent == lastShown_ || now - lastDrawn_ < kRedrawEvery) && percent != 100)
        return;
    const std::string line = FormatBar(percent, bodyBytes_, bodyDone_.value_or(now) - start_);
    // Padding wipes what a longer line left behind.
    out_ << '\r' << line << "   " << std::flush;
    lastShown_ = percent;
    lastDrawn_ = now;
    drawn_ = true;
}

void UploadProgressPrinter::Finish() {
    if (terminal_ && drawn_)
        out_ << '\n' << std::flush;
    drawn_ = false;
}

}  // namespace quorvel
