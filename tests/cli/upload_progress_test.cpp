#include "cli/upload_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "blocking_stream.h"
#include "output_lines.h"

namespace quorvel {
namespace {

using test::BlockingBuffer;

using namespace std::chrono_literals;
using testing::HasSubstr;
using Time = std::chrono::steady_clock::time_point;

TEST(UploadProgressPrinter, PlainLinesOnlyWhenThePercentageRises) {
    std::ostringstream out;
    UploadProgressPrinter printer(out, false, 1000);
    for (const int percent : {0, 0, 0, 48, 48, 96, 99, 99, 99, 99, 100})
        printer.Report(percent);
    printer.Finish();
    EXPECT_EQ(out.str(), "upload: 0%\nupload: 48%\nupload: 96%\nupload: 99%\nupload: 100%\n");
}

TEST(UploadProgressPrinter, TerminalBarIsRedrawnInPlaceAtMostTenTimesASecond) {
    std::ostringstream out;
    Time now{};
    UploadProgressPrinter printer(out, true, 10'000'000, [&] { return now; });
    printer.Report(0);
    // Reports every 10 ms for a second: the bar follows ten times or so.
    for (int i = 1; i <= 100; ++i) {
        now += 10ms;
        printer.Report(i * 98 / 100);
    }
    // The completion wait's 99s change nothing; the 100 always shows.
    for (int i = 0; i < 50; ++i) {
        now += 10ms;
        printer.Report(99);
    }
    printer.Report(100);
    printer.Finish();
    const std::string text = out.str();
    const auto draws = std::count(text.begin(), text.end(), '\r');
    EXPECT_GE(draws, 10);
    EXPECT_LE(draws, 14);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_THAT(text, HasSubstr("100%"));
}

TEST(UploadProgressPrinter, BarShowsPercentageAndTheRateOfTheBodyBytes) {
    EXPECT_EQ(UploadProgressPrinter::FormatBar(50, 20'000'000, 2s),
              "upload: [###############...............]  50%  5.0 MB/s");
    EXPECT_EQ(UploadProgressPrinter::FormatBar(100, 2'000, 1s),
              "upload: [##############################] 100%  2.0 kB/s");
    EXPECT_EQ(UploadProgressPrinter::FormatBar(0, 2'000, 0s),
              "upload: [..............................]   0%");
}

TEST(UploadProgressPrinter, NothingReportedPrintsNothing) {
    std::ostringstream plain;
    UploadProgressPrinter(plain, false, 10).Finish();
    std::ostringstream terminal;
    UploadProgressPrinter(terminal, true, 10).Finish();
    EXPECT_EQ(plain.str(), "");
    EXPECT_EQ(terminal.str(), "");
}

TEST(UploadProgressPrinter, AStreamThatBlocksHoldsUpTheOutputNotTheReports) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "lines");
        BlockingBuffer buffer;
        std::ostream out(&buffer);
        Time now{};  // read on the reporting thread, then once the reports are done
        UploadProgressPrinter printer(out, terminal, 1'000'000, [&] { return now; });
        auto reports = std::async(std::launch::async, [&] {
            for (int percent = 0; percent <= 100; ++percent) {
                now += 150ms;
                printer.Report(percent);
            }
        });
        ASSERT_TRUE(buffer.WaitUntilBlocked());
        // All reported while the first write still waits.
        ASSERT_EQ(reports.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(buffer.Text(), "");

        buffer.Release();
        printer.Finish();
        const std::string text = buffer.Text();
        if (!terminal) {
            // Merged to fewer lines, each higher than the one before, up to the last.
            const auto lines = test::Lines(text);
            ASSERT_GE(lines.size(), 2u) << text;
            EXPECT_EQ(lines.front(), "upload: 0%");
            EXPECT_EQ(lines.back(), "upload: 100%");
            int previous = -1;
            for (const std::string& line : lines) {
                ASSERT_THAT(line, testing::MatchesRegex("upload: [0-9]+%"));
                const int percent = std::stoi(line.substr(8));
                EXPECT_GT(percent, previous);
                previous = percent;
            }
        } else {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
            EXPECT_EQ(text.back(), '\n');
            // The body ended with the 99 at 15 s; the first report came at 0.15 s.
            const std::chrono::duration<double> elapsed = 15s - 150ms;
            EXPECT_THAT(
                text, testing::EndsWith(UploadProgressPrinter::FormatBar(100, 1'000'000, elapsed) +
                                        "   \n"));
        }
    }
}

TEST(UploadProgressPrinter, ANoticeEndsTheBarsLineAndTheBarComesBackBelowIt) {
    std::ostringstream out;
    std::ostringstream err;
    Time now{};
    UploadProgressPrinter printer(out, true, 1'000'000, [&] { return now; });
    now += 1s;
    printer.Report(10);
    printer.Notice(err, "Not now");
    now += 1s;
    printer.Report(20);
    printer.Finish();
    EXPECT_EQ(err.str(), "Not now\n");
    const std::string bar = "\r" + UploadProgressPrinter::FormatBar(10, 1'000'000, 0s) + "   ";
    EXPECT_EQ(out.str(), bar + "\n" + bar + "\r" +
                             UploadProgressPrinter::FormatBar(20, 1'000'000, 1s) + "   \n");

    // Without a bar, only the line.
    std::ostringstream plain;
    std::ostringstream plainErr;
    UploadProgressPrinter lines(plain, false, 10);
    lines.Report(50);
    lines.Notice(plainErr, "Not now");
    lines.Finish();
    EXPECT_EQ(plain.str(), "upload: 50%\n");
    EXPECT_EQ(plainErr.str(), "Not now\n");
}

}  // namespace
}  // namespace quorvel
