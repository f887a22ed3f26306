#include "cli/fleet_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "blocking_stream.h"
#include "output_lines.h"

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
    ASSERT_TRUE(printer.Flush());
    EXPECT_THAT(Screen(out.str(), 80),
                ElementsAre("skipped one", "first  [########............]  40%  400.0 kB/s",
                            "second  [####................]  20%  200.0 kB/s"));

    printer.Ended(0, "first done");
    printer.Started(2, "third");
    ASSERT_TRUE(printer.Flush());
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
    ASSERT_TRUE(printer.Flush());
    // A wrapped line would have pushed the redraws down the screen.
    EXPECT_THAT(Screen(out.str(), 30),
                ElementsAre("02-51-00-00-00-01  127.0.0.11", "02-51-00-00-00-02  127.0.0.12"));
    // The outcome is printed whole: it is drawn once and never moved over.
    printer.Ended(0, "02-51-00-00-00-01  127.0.0.11       Firmware upgrade successful!");
    ASSERT_TRUE(printer.Flush());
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
    ASSERT_TRUE(printer.Flush());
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

// How far each redraw moved the cursor back up.
std::vector<std::size_t> CursorUps(const std::string& output) {
    std::vector<std::size_t> ups;
    const std::regex up("\x1b\\[([0-9]+)A");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), up);
         it != std::sregex_iterator(); ++it)
        ups.push_back(std::stoul((*it)[1].str()));
    return ups;
}

TEST(FleetProgressPrinter, AStreamThatBlocksHoldsUpTheOutputNotTheUploads) {
    for (const Style style : {Style::kTerminal, Style::kLines}) {
        SCOPED_TRACE(style == Style::kTerminal ? "terminal" : "lines");
        test::BlockingBuffer buffer;
        std::ostream out(&buffer);
        Time now{};  // read on the uploading thread only
        FleetProgressPrinter printer(out, style, 1'000'000, 80, [&] { return now; });
        // More outcomes than redraws are kept apart while the stream blocks.
        std::vector<std::string> outcomes;
        for (std::size_t i = 0; i < 40; ++i)
            outcomes.push_back("device " + std::to_string(i) + " done");
        auto uploads = std::async(std::launch::async, [&] {
            for (std::size_t i = 0; i < outcomes.size(); ++i) {
                printer.Started(i, "device " + std::to_string(i));
                for (int percent = 0; percent <= 100; percent += 10) {
                    now += 150ms;
                    printer.Report(i, percent);
                }
                printer.Ended(i, outcomes[i]);
            }
        });
        ASSERT_TRUE(buffer.WaitUntilBlocked());
        ASSERT_EQ(uploads.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(buffer.Text(), "");

        buffer.Release();
        printer.Finish();
        // Every outcome, in order; no running line left behind.
        if (style == Style::kTerminal)
            EXPECT_EQ(Screen(buffer.Text(), 80), outcomes);
        else
            EXPECT_EQ(test::Lines(buffer.Text()), outcomes);
    }
}

TEST(FleetProgressPrinter, MoreUploadsThanRowsEndInACountOfTheRest) {
    std::ostringstream out;
    Time now{};
    FleetProgressPrinter printer(out, Style::kTerminal, 1'000'000, {.columns = 80, .rows = 6},
                                 [&] { return now; });
    for (std::size_t i = 0; i < 10; ++i)
        printer.Started(i, "device " + std::to_string(i));
    now += 1s;
    printer.Report(3, 50);
    ASSERT_TRUE(printer.Flush());
    // Four running lines and the count: five rows, the cursor on the sixth.
    EXPECT_THAT(Screen(out.str(), 80),
                ElementsAre(StartsWith("device 0  [...."), StartsWith("device 1  [...."),
                            StartsWith("device 2  [...."), StartsWith("device 3  [##########"),
                            "... and 6 more uploading"));

    for (std::size_t i = 0; i < 6; ++i)
        printer.Ended(i, "device " + std::to_string(i) + " done");
    ASSERT_TRUE(printer.Flush());
    // Five left fit in the five rows: no count.
    auto rows = Screen(out.str(), 80);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[5], "device 5 done");
    EXPECT_THAT(rows[6], StartsWith("device 6  ["));
    EXPECT_THAT(rows[9], StartsWith("device 9  ["));

    printer.Started(10, "device 10");
    printer.Started(11, "device 11");
    printer.Finish();
    EXPECT_EQ(Screen(out.str(), 80).size(), 6u);
    // No redraw ever moved up over more rows than the screen holds but one.
    const auto ups = CursorUps(out.str());
    ASSERT_FALSE(ups.empty());
    EXPECT_EQ(*std::ranges::max_element(ups), 5u);
    EXPECT_THAT(out.str(), HasSubstr("... and 3 more uploading"));
}

TEST(FleetProgressPrinter, ANoticeTakesThePlaceOfTheRunningLinesThatComeBackBelowIt) {
    std::ostringstream out;
    std::ostringstream err;
    FleetProgressPrinter printer(out, Style::kTerminal, 1'000'000, 80);
    printer.Ended(9, "skipped one");
    printer.Started(0, "first");
    printer.Started(1, "second");
    printer.Notice(err, "Not now");
    ASSERT_TRUE(printer.Flush());
    EXPECT_EQ(err.str(), "Not now\n");
    // The running lines were wiped before the notice and drawn again after it.
    const std::string text = out.str();
    EXPECT_THAT(text, testing::EndsWith("\r\x1b[2A\x1b[J\x1b[2Kfirst  [....................]   0%\n"
                                        "\x1b[2Ksecond  [....................]   0%\n\x1b[J"));
    EXPECT_THAT(Screen(text, 80),
                ElementsAre("skipped one", StartsWith("first  ["), StartsWith("second  [")));
    printer.Finish();

    // Elsewhere the notice is only written.
    std::ostringstream lines;
    std::ostringstream linesErr;
    FleetProgressPrinter plain(lines, Style::kLines, 1000);
    plain.Ended(0, "a done");
    plain.Notice(linesErr, "Not now");
    plain.Finish();
    EXPECT_EQ(lines.str(), "a done\n");
    EXPECT_EQ(linesErr.str(), "Not now\n");
}

}  // namespace
}  // namespace quorvel
