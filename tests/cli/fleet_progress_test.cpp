#include "cli/fleet_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using Style = FleetProgressPrinter::Style;
using Time = std::chrono::steady_clock::time_point;

// The rows a terminal shows after the printer's output: it knows the
// carriage return, the line feed, moving up, wiping a line and wiping all
// below, which is all the printer sends. Text past the width wraps.
std::vector<std::string> Screen(const std::string& output, std::size_t width) {
    std::vector<std::string> rows(1);
    std::size_t row = 0;
    std::size_t column = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\x1b') {
            const std::size_t end = output.find_first_of("AJK", i);
            const std::string number = output.substr(i + 2, end - i - 2);
            if (output[end] == 'A') {
                row -= std::min<std::size_t>(row, std::stoul(number));
            } else if (output[end] == 'K') {
                rows[row].clear();
            } else {
                rows[row].resize(std::min(rows[row].size(), column));
                rows.resize(row + 1);
            }
            i = end;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n' || column == width) {
            ++row;
            column = 0;
            if (rows.size() <= row)
                rows.resize(row + 1);
            if (c != '\n')
                --i;  // wrapped: the character goes on the next row
        } else {
            if (rows[row].size() <= column)
                rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

TEST(FleetDeviceLine, ColumnsLineUpWhateverIsKnown) {
    EXPECT_EQ(FleetDeviceLine("02-51-00-00-00-01", "127.0.0.11", "Firmware upgrade successful!"),
              "02-51-00-00-00-01  127.0.0.11       Firmware upgrade successful!");
    EXPECT_EQ(FleetDeviceLine("02-51-00-00-00-77", "", "Device not found or no power!"),
              "02-51-00-00-00-77  -                Device not found or no power!");
    EXPECT_EQ(FleetDeviceLine("", "255.255.255.254", "x"), "-                  255.255.255.254  x");
}

TEST(FleetProgressPrinter, RunningLineShowsBarPercentageAndRate) {
    EXPECT_EQ(FleetProgressPrinter::FormatRunning("dev", 50, 20'000'000, 2s),
              "dev  [##########..........]  50%  5.0 MB/s");
    // Before the first body byte there is no rate to tell.
    for (const auto elapsed : {0s, 3s})
        EXPECT_EQ(FleetProgressPrinter::FormatRunning("dev", 0, 20'000'000, elapsed),
                  "dev  [....................]   0%");
}

TEST(FleetProgressPrinter, TerminalKeepsOneLinePerRunningUploadBelowTheOutcomes) {
    std::ostringstream out;
    Time now{};
    FleetProgressPrinter printer(out, Style::kTerminal, 1'000'000, 80, [&] { return now; });
    printer.Ended(9, "skipped one");
    printer.Started(0, "first");
    printer.Started(1, "second");
    now += 900ms;
    printer.Report(1, 20);
    now += 100ms;
    printer.Report(0, 40);
    EXPECT_THAT(Screen(out.str(), 80),
                ElementsAre("skipped one", "first  [########............]  40%  400.0 kB/s",
                            "second  [####................]  20%  200.0 kB/s"));

    printer.Ended(0, "first done");
    printer.Started(2, "third");
    EXPECT_THAT(Screen(out.str(), 80),
                ElementsAre("skipped one", "first done", StartsWith("second  [####"),
                            "third  [....................]   0%"));

    printer.Ended(2, "third done");
    printer.Ended(1, "second done");
    printer.Finish();
    EXPECT_THAT(Screen(out.str(), 80),
                ElementsAre("skipped one", "first done", "third done", "second done"));
}

TEST(FleetProgressPrinter, RunningLinesAreCutToTheWidthSoRedrawsStayInPlace) {
    std::ostringstream out;
    Time now{};
    FleetProgressPrinter printer(out, Style::kTerminal, 1'000'000, 30, [&] { return now; });
    printer.Started(0, "02-51-00-00-00-01  127.0.0.11     ");
    printer.Started(1, "02-51-00-00-00-02  127.0.0.12     ");
    for (int percent = 1; percent <= 50; ++percent) {
        now += 200ms;
        printer.Report(0, percent);
        printer.Report(1, percent);
    }
    // A wrapped line would have pushed the redraws down the screen.
    EXPECT_THAT(Screen(out.str(), 30),
                ElementsAre("02-51-00-00-00-01  127.0.0.11", "02-51-00-00-00-02  127.0.0.12"));
    // The outcome is printed whole: it is drawn once and never moved over.
    printer.Ended(0, "02-51-00-00-00-01  127.0.0.11       Firmware upgrade successful!");
    EXPECT_THAT(Screen(out.str(), 30),
                ElementsAre("02-51-00-00-00-01  127.0.0.11 ", "      Firmware upgrade success",
                            "ful!", "02-51-00-00-00-02  127.0.0.12"));
}

TEST(FleetProgressPrinter, TerminalRedrawsAtMostTenTimesASecond) {
    std::ostringstream out;
    Time now{};
    FleetProgressPrinter printer(out, Style::kTerminal, 1'000'000, 80, [&] { return now; });
    printer.Started(0, "a");
    printer.Started(1, "b");
    // Both report every 5 ms for a second.
    for (int i = 1; i <= 200; ++i) {
        now += 5ms;
        printer.Report(i % 2, i / 2);
    }
    const std::string text = out.str();
    std::size_t draws = 0;
    for (std::size_t at = text.find("\x1b[J"); at != std::string::npos;
         at = text.find("\x1b[J", at + 1))
        ++draws;
    EXPECT_GE(draws, 10u);
    EXPECT_LE(draws, 13u);
}

TEST(FleetProgressPrinter, ElsewhereOnlyTheOutcomesOrNothing) {
    for (const Style style : {Style::kLines, Style::kQuiet}) {
        std::ostringstream out;
        FleetProgressPrinter printer(out, style, 1000);
        printer.Ended(5, "not found");
        printer.Started(0, "a");
        printer.Report(0, 50);
        printer.Ended(0, "a done");
        printer.Finish();
        EXPECT_EQ(out.str(), style == Style::kLines ? "not found\na done\n" : "");
    }
}

TEST(FleetProgressPrinter, WorkersReportingAtOnceLeaveWholeLines) {
    std::ostringstream out;
    FleetProgressPrinter printer(out, Style::kTerminal, 1'000'000, 80);
    {
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < 4; ++w) {
            workers.emplace_back([&printer, w] {
                printer.Started(w, "worker " + std::to_string(w));
                for (int percent = 0; percent <= 100; ++percent)
                    printer.Report(w, percent);
                printer.Ended(w, "worker " + std::to_string(w) + " done");
            });
        }
    }
    printer.Finish();
    auto rows = Screen(out.str(), 80);
    std::sort(rows.begin(), rows.end());
    EXPECT_THAT(rows,
                ElementsAre("worker 0 done", "worker 1 done", "worker 2 done", "worker 3 done"));
}

}  // namespace
}  // namespace quorvel
