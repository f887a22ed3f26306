#include "cli/upload_progress.h"

#include <algorithm>
#include <ostream>

namespace quorvel {

UploadProgressPrinter::UploadProgressPrinter(std::ostream& out, bool terminal,
                                             std::uint64_t bodyBytes, Now now)
    : out_(out), terminal_(terminal), bodyBytes_(bodyBytes), now_(std::move(now)), output_([this] {
          Drain();
      }) {}

UploadProgressPrinter::~UploadProgressPrinter() {
    Finish();
}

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
    const std::lock_guard lock(mutex_);
    if (finished_)
        return;
    latest_ = percent;
    if (!terminal_) {
        if (percent > lastShown_) {
            Add({&out_, "upload: " + std::to_string(percent) + "%\n", true});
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
    if (drawn_ && (percent == lastShown_ || now - lastDrawn_ < kProgressRedrawEvery) &&
        percent != 100)
        return;
    // Padding wipes what a longer line left behind.
    lastBar_ = '\r' + FormatBar(percent, bodyBytes_, bodyDone_.value_or(now) - start_) + "   ";
    Add({&out_, lastBar_, true});
    lastShown_ = percent;
    lastDrawn_ = now;
    drawn_ = true;
}

void UploadProgressPrinter::Notice(std::ostream& err, std::string line) {
    const std::lock_guard lock(mutex_);
    if (finished_)
        return;
    const bool barOpen = terminal_ && drawn_;
    if (barOpen)
        Add({&out_, "\n", false});
    Add({&err, std::move(line) + '\n', false});
    if (barOpen)
        Add({&out_, lastBar_, true});
}

bool UploadProgressPrinter::Flush(std::chrono::steady_clock::duration timeout) {
    return output_.Flush(timeout);
}

void UploadProgressPrinter::Finish() {
    {
        const std::lock_guard lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        if (terminal_ && drawn_) {
            // A change held back by the redraw rate is the state to leave.
            if (latest_ != lastShown_) {
                lastBar_ = '\r' +
                           FormatBar(latest_, bodyBytes_, bodyDone_.value_or(now_()) - start_) +
                           "   ";
                Add({&out_, lastBar_, true});
            }
            Add({&out_, "\n", false});
        }
        drawn_ = false;
    }
    output_.Stop();
}

void UploadProgressPrinter::Add(Piece piece) {
    if (pending_.size() >= kMostPendingProgress && piece.bar && pending_.back().bar &&
        pending_.back().stream == piece.stream)
        pending_.back() = std::move(piece);
    else
        pending_.push_back(std::move(piece));
    output_.Wake();
}

void UploadProgressPrinter::Drain() {
    std::vector<Piece> pieces;
    {
        const std::lock_guard lock(mutex_);
        pieces.swap(pending_);
    }
    std::ostream* last = nullptr;
    for (const Piece& piece : pieces) {
        if (last != nullptr && last != piece.stream)
            last->flush();
        *piece.stream << piece.text;
        last = piece.stream;
    }
    if (last != nullptr)
        last->flush();
}

}  // namespace quorvel
