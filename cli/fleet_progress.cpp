#include "cli/fleet_progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "cli/upload_progress.h"

namespace quorvel {
namespace {

// Wide enough for the longest MAC and IPv4 texts, so the columns line up.
constexpr std::size_t kMacColumn = 17;
constexpr std::size_t kIpColumn = 15;

// Terminal controls: wipe the line the cursor is on, and all below it.
constexpr std::string_view kClearLine = "\x1b[2K";
constexpr std::string_view kClearBelow = "\x1b[J";

std::string Column(std::string_view text, std::size_t width) {
    std::string cell(text.empty() ? "-" : text);
    if (cell.size() < width)
        cell.resize(width, ' ');
    return cell;
}

// Back to the start of the first of the lines drawn.
std::string UpOver(std::size_t lines) {
    return "\r\x1b[" + std::to_string(lines) + "A";
}

}  // namespace

std::string FleetDeviceLabel(std::string_view mac, std::string_view ip) {
    return Column(mac, kMacColumn) + "  " + Column(ip, kIpColumn);
}

std::string FleetDeviceLine(std::string_view mac, std::string_view ip, std::string_view text) {
    return FleetDeviceLabel(mac, ip) + "  " + std::string(text);
}

FleetProgressPrinter::FleetProgressPrinter(std::ostream& out, Style style, std::uint64_t bodyBytes,
                                           TerminalSize size, Now now)
    : out_(out),
      style_(style),
      bodyBytes_(bodyBytes),
      size_(size),
      now_(std::move(now)),
      output_([this] { Drain(); }) {}

FleetProgressPrinter::FleetProgressPrinter(std::ostream& out, Style style, std::uint64_t bodyBytes,
                                           std::size_t width, Now now)
    : FleetProgressPrinter(out, style, bodyBytes, TerminalSize{.columns = width}, std::move(now)) {}

FleetProgressPrinter::~FleetProgressPrinter() {
    Finish();
}

std::string FleetProgressPrinter::FormatRunning(std::string_view label, int percent,
                                                std::uint64_t bodyBytes,
                                                std::chrono::duration<double> elapsed) {
    percent = std::clamp(percent, 0, 100);
    const int filled = percent * kBarWidth / 100;
    std::string line = std::string(label) + "  [" +
                       std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    line += number;
    if (percent > 0 && elapsed.count() > 0)
        line +=
            "  " + FormatRate(static_cast<double>(bodyBytes) * percent / 100.0 / elapsed.count());
    return line;
}

void FleetProgressPrinter::Started(std::size_t index, std::string label) {
    if (style_ != Style::kTerminal)
        return;
    const std::lock_guard lock(mutex_);
    if (finished_)
        return;
    running_.push_back(Running{.index = index, .label = std::move(label), .start = now_()});
    Add(Redraw({}));
}

void FleetProgressPrinter::Report(std::size_t index, int percent) {
    if (style_ != Style::kTerminal)
        return;
    const std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(running_, index, &Running::index);
    if (found == running_.end())
        return;
    const auto now = now_();
    found->percent = percent;
    // The rate counts to the end of the body: the completion wait moves no bytes.
    if (percent >= 99 && !found->bodyEnded) {
        found->bodyDone = now;
        found->bodyEnded = true;
    }
    if (now - lastDrawn_ >= kProgressRedrawEvery)
        Add(Redraw({}));
}

void FleetProgressPrinter::Ended(std::size_t index, const std::string& line) {
    if (style_ == Style::kQuiet)
        return;
    const std::lock_guard lock(mutex_);
    if (finished_)
        return;
    if (style_ == Style::kLines) {
        Add(Frame{.above = line + '\n'});
        return;
    }
    std::erase_if(running_, [index](const Running& running) { return running.index == index; });
    Add(Redraw(std::string(kClearLine) + line + '\n'));
}

void FleetProgressPrinter::Notice(std::ostream& err, std::string line) {
    const std::lock_guard lock(mutex_);
    if (finished_)
        return;
    if (style_ != Style::kTerminal) {
        Add(Frame{.noticeStream = &err, .notice = std::move(line) + '\n'});
        return;
    }
    Frame frame = Redraw({});
    frame.noticeStream = &err;
    frame.notice = std::move(line) + '\n';
    Add(std::move(frame));
}

bool FleetProgressPrinter::Flush(std::chrono::steady_clock::duration timeout) {
    return output_.Flush(timeout);
}

void FleetProgressPrinter::Finish() {
    {
        const std::lock_guard lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        running_.clear();
        if (style_ == Style::kTerminal)
            Add(Frame{.last = true});
    }
    output_.Stop();
}

FleetProgressPrinter::Frame FleetProgressPrinter::Redraw(std::string above) {
    const auto now = now_();
    Frame frame{.above = std::move(above)};
    // The cursor ends on the row below the lines: with that row on the
    // screen, moving back up over them stays exact.
    const std::size_t room = std::max<std::size_t>(size_.rows, 2) - 1;
    const std::size_t shown = running_.size() <= room ? running_.size() : room - 1;
    const auto cut = [this](std::string line) {
        // A line the terminal wraps would take two rows, and the next
        // redraw would move back over one too few.
        if (size_.columns > 1 && line.size() >= size_.columns)
            line.resize(size_.columns - 1);
        return line;
    };
    for (std::size_t i = 0; i < shown; ++i) {
        const Running& running = running_[i];
        frame.running.push_back(
            cut(FormatRunning(running.label, running.percent, bodyBytes_,
                              (running.bodyEnded ? running.bodyDone : now) - running.start)));
    }
    if (shown < running_.size())
        frame.running.push_back(
            cut("... and " + std::to_string(running_.size() - shown) + " more uploading"));
    lastDrawn_ = now;
    return frame;
}

void FleetProgressPrinter::Add(Frame frame) {
    const auto mergeable = [](const Frame& f) { return f.noticeStream == nullptr && !f.last; };
    if (pending_.size() >= kMostPendingProgress && mergeable(pending_.back()) && mergeable(frame)) {
        pending_.back().above += frame.above;
        pending_.back().running = std::move(frame.running);
    } else {
        pending_.push_back(std::move(frame));
    }
    output_.Wake();
}

void FleetProgressPrinter::Drain() {
    std::vector<Frame> frames;
    {
        const std::lock_guard lock(mutex_);
        frames.swap(pending_);
    }
    for (const Frame& frame : frames)
        Write(frame);
}

void FleetProgressPrinter::Write(const Frame& frame) {
    if (style_ != Style::kTerminal) {
        if (!frame.above.empty())
            out_ << frame.above << std::flush;
        if (frame.noticeStream != nullptr)
            *frame.noticeStream << frame.notice << std::flush;
        return;
    }
    std::string text = drawnLines_ > 0 ? UpOver(drawnLines_) : std::string();
    if (frame.last) {
        if (drawnLines_ > 0)
            out_ << text << kClearBelow << std::flush;
        drawnLines_ = 0;
        return;
    }
    text += frame.above;
    if (frame.noticeStream != nullptr) {
        // The running lines make way for the notice and come back below it.
        out_ << text << kClearBelow << std::flush;
        *frame.noticeStream << frame.notice << std::flush;
        text.clear();
    }
    for (const std::string& line : frame.running)
        text += std::string(kClearLine) + line + '\n';
    text += kClearBelow;
    out_ << text << std::flush;
    drawnLines_ = frame.running.size();
}

}  // namespace quorvel
