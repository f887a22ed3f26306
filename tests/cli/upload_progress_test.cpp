#include "cli/upload_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace quorvel {
namespace {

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

}  // namespace
}  // namespace quorvel
