/*
 * Pins down the text and colours the panel shows for uptime, server status, the copied log and a
 * short-lived flash message. The functions get plain values and return results without a window or
 * clock, so the cases sit right at the boundaries.
 */
#include "panel_text.hpp"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

using namespace std::chrono_literals;

TEST(PanelText, UptimePadsEveryFieldAndNeverCountsDays)
{
    struct Case {
        std::chrono::seconds elapsed;
        std::string_view text;
    };
    // Hours appear only from 3600 s on and then keep growing: 100 h stays "100:00:00" and is not
    // split into days.
    Case const cases[] = {
        { 0s, "00:00" }, { 59s, "00:59" }, { 61s, "01:01" }, { 3599s, "59:59" },
        { 3600s, "01:00:00" }, { 86399s, "23:59:59" }, { 100h, "100:00:00" }, { 1000h + 1s, "1000:00:01" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(uptime_text(c.elapsed), c.text) << c.elapsed.count();
}

TEST(PanelText, StatusFollowsRunningAndTheRecordedExit)
{
    struct Case {
        bool running;
        std::optional<std::int32_t> exit_code;
        std::string_view dot;
        std::string_view word;
        Rgb colour;
    };
    // An exit code matters only when the server is not running; with neither, the state is idle
    // and the dot is hollow. Negative codes keep their sign.
    Case const cases[] = {
        { true, std::nullopt, "\u25CF", "Running", { 60, 200, 120 } },
        { false, 0, "\u25CF", "Stopped (exit 0)", { 220, 90, 90 } },
        { false, -1, "\u25CF", "Stopped (exit -1)", { 220, 90, 90 } },
        { false, -1073741819, "\u25CF", "Stopped (exit -1073741819)", { 220, 90, 90 } },
        { false, std::nullopt, "\u25CB", "Idle", { 150, 150, 150 } },
    };
    for (auto const& c : cases) {
        auto view = status_view(c.running, c.exit_code);
        EXPECT_EQ(view.dot, c.dot);
        EXPECT_EQ(view.word, c.word);
        EXPECT_EQ(view.colour, c.colour) << c.word;
    }
}

TEST(PanelText, CopiedLogHasNoTrailingLineEnd)
{
    // An empty log and a log of one empty line both give "", since line ends are put only between
    // lines. Two empty lines therefore give a single "\n".
    EXPECT_EQ(join_log({}), "");
    EXPECT_EQ(join_log({ "" }), "");
    EXPECT_EQ(join_log({ "a", "b" }), "a\nb");
    EXPECT_EQ(join_log({ "", "" }), "\n");
}

TEST(PanelText, FlashShowsForFiveWholeSeconds)
{
    // The limit itself is excluded: 4999 ms still shows, 5000 ms does not.
    EXPECT_TRUE(flash_visible(0ms));
    EXPECT_TRUE(flash_visible(4999ms));
    EXPECT_FALSE(flash_visible(5000ms));
    EXPECT_FALSE(flash_visible(1h));
}

} // namespace
} // namespace velmora::launcher
