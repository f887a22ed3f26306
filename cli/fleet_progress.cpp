#include "cli/fleet_progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "cli/upload_progress.h"

namespace quorvel {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{100};
constexpr int kBarWidth = 20;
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
                                           std::size_t width, Now now)
    : out_(out), style_(style), bodyBytes_(bodyBytes), width_(width), now_(std::move(now)) {}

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
    running_.push_back(Running{.index = index, .label = std::move(label), .start = now_()});
    Draw({});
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
    if (now - lastDrawn_ >= kRedrawEvery)
        Draw({});
}

void FleetProgressPrinter::Ended(std::size_t index, const std::string& line) {
    if (style_ == Style::kQuiet)
        return;
    const std::lock_guard lock(mutex_);
    if (style_ == Style::kLines) {
        out_ << line << '\n' << std::flush;
        return;
    }
    std::erase_if(running_, [index](const Running& running) { return running.index == index; });
    Draw(std::string(kClearLine) + line + '\n');
}

void FleetProgressPrinter::Finish() {
    if (style_ != Style::kTerminal)
        return;
    const std::lock_guard lock(mutex_);
    running_.clear();
    if (drawnLines_ > 0) {
        out_ << UpOver(drawnLines_) << kClearBelow << std::flush;
        drawnLines_ = 0;
    }
}

void FleetProgressPrinter::Draw(const std::string& above) {
    const auto now = now_();
    std::string frame = drawnLines_ > 0 ? UpOver(drawnLines_) : std::string();
    frame += above;
    for (const Running& running : running_) {
        std::string line =
            FormatRunning(running.label, running.percent, bodyBytes_,
                          (running.bodyEnded ? running.bodyDone : now) - running.start);
        // A line the terminal wraps would take two rows, and the next
        // redraw would move back over one too few.
        if (width_ > 1 && line.size() >= width_)
            line.resize(width_ - 1);
        frame += std::string(kClearLine) + line + '\n';
    }
    frame += kClearBelow;
    out_ << frame << std::flush;
    drawnLines_ = running_.size();
    lastDrawn_ = now;
}

}  // namespace quorvel
