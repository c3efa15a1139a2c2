// The progress bar's line: bytes, rate and time left, and a share that never
// passes 100 % even when the input grows while it is read.
#include "progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quvelora::cli::progress_text;

constexpr long long kMiB = 1ll << 20;

void expect_has(const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' not in '" << text << "'";
}

TEST(ProgressText, KnownSizeShowsShareBytesRateAndTimeLeft) {
    const std::string quarter = progress_text(5 * kMiB, 20 * kMiB, 1.0);
    expect_has(quarter, " 25% 5/20 MiB");
    expect_has(quarter, "5.0 MiB/s");
    expect_has(quarter, "0:03 left");
    expect_has(quarter, "[##########......");

    const std::string slow = progress_text(kMiB, 4000 * kMiB, 1.0);
    expect_has(slow, "1:06:39 left");

    const std::string all = progress_text(20 * kMiB, 20 * kMiB, 4.0);
    expect_has(all, "100% 20/20 MiB");
    expect_has(all, "0:00 left");
}

// An input that outgrew the size it had when opened: the count and rate go
// on, with no share and no time left that would be wrong.
TEST(ProgressText, GrowingInputNeverPassesAHundredPercent) {
    for (long long done : {20 * kMiB + 1, 40 * kMiB, 1000 * kMiB}) {
        SCOPED_TRACE(done);
        const std::string text = progress_text(done, 20 * kMiB, 2.0);
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        EXPECT_EQ(text.find("left"), std::string::npos) << text;
        expect_has(text, std::to_string(done / kMiB) + " MiB");
        expect_has(text, "MiB/s");
    }
}

TEST(ProgressText, UnknownSizeShowsCountAndRate) {
    const std::string text = progress_text(30 * kMiB, -1, 3.0);
    expect_has(text, "30 MiB");
    expect_has(text, "10.0 MiB/s");
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
}

// However narrow the terminal, the line is shorter than its width, so that
// redrawing over it never wraps onto a new line: the bar narrows, then goes,
// and the figures are cut last. A wide terminal gets the full bar.
TEST(ProgressText, LineFitsTheTerminalWidth) {
    for (int columns : {8, 20, 30, 45, 50, 60, 79, 80, 200}) {
        SCOPED_TRACE(columns);
        for (long long total : {20 * kMiB, 4000 * kMiB, -1ll}) {
            const std::string text = progress_text(kMiB, total, 0.001, columns);
            EXPECT_LT(text.size(), static_cast<std::size_t>(columns)) << text;
            EXPECT_FALSE(text.empty());
        }
    }
    const std::string narrow = progress_text(5 * kMiB, 20 * kMiB, 1.0, 50);
    expect_has(narrow, "25% 5/20 MiB");
    expect_has(narrow, "[##.........] ");
    EXPECT_EQ(progress_text(5 * kMiB, 20 * kMiB, 1.0, 30).find('['), std::string::npos);
    expect_has(progress_text(5 * kMiB, 20 * kMiB, 1.0, 200),
               "[##########..............................] ");
}

}  // namespace
