/*
 * Checks the path from raw server output to the launcher's log. Byte chunks are cut into lines,
 * appended to a bounded log that refuses invalid UTF-8, and finally read from a real pipe on a
 * separate thread. The first two stages are called directly, so the pipe test only has to show
 * that they work together until end of input.
 */
#include "output_capture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace velmora::launcher {
namespace {

// Feeds the chunks to a single splitter, so a line may span them, then adds what finish() still
// holds. Without that last step the "b" of "a\nb" would be lost.
std::vector<std::string> split(std::vector<std::string_view> const& chunks)
{
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (auto chunk : chunks)
        splitter.feed(chunk, [&](std::string line) { lines.push_back(std::move(line)); });
    if (auto last = splitter.finish())
        lines.push_back(*last);
    return lines;
}

TEST(LineSplitter, SplitsAsTheServerWroteIt)
{
    struct Case {
        std::string_view name;
        std::vector<std::string_view> chunks;
        std::vector<std::string> lines;
    };
    // A CR is removed only when it stands directly before the LF, and only one of them: "x\r\r\n"
    // gives "x\r". This must also hold when the CR ends one chunk and the LF opens the next.
    Case const cases[] = {
        { "LF", { "a\nb\n" }, { "a", "b" } },
        { "CRLF drops one CR", { "a\r\n" }, { "a" } },
        { "two CRs keep one", { "x\r\r\n" }, { "x\r" } },
        { "lone CR stays inside", { "c\rd\n" }, { "c\rd" } },
        { "empty lines are lines", { "\n\n" }, { "", "" } },
        { "unterminated last line", { "a\nb" }, { "a", "b" } },
        { "unterminated CR stays", { "tail\r" }, { "tail\r" } },
        { "CR and LF in different reads", { "a\r", "\nb\n" }, { "a", "b" } },
        { "line across reads", { "hel", "lo wor", "ld\n" }, { "hello world" } },
        { "nothing", {}, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.chunks), c.lines);
    }
    std::string long_line(100'000, 'x');
    EXPECT_EQ(split({ long_line, "\n" }), std::vector<std::string> { long_line });
}

TEST(ServerOutput, KeepsTheNewestLinesAndDropsInvalidUtf8)
{
    ServerProcessState state;
    GuiContext gui(nullptr);
    // One line more than the log holds, so only "1" is pushed out and "2" becomes the front.
    for (int i = 1; i <= 5001; ++i)
        append_server_line(state, gui, std::to_string(i));
    ASSERT_EQ(state.log.size(), max_log_lines);
    EXPECT_EQ(state.log.front(), "2");
    EXPECT_EQ(state.log.back(), "5001");

    // Taken after the valid lines, so the checks below compare only what the next appends add.
    auto requests = gui.request_count();
    append_server_line(state, gui, "caf\xC3");           // cut sequence
    append_server_line(state, gui, "\xED\xA0\x80");      // encoded surrogate
    EXPECT_EQ(state.log.back(), "5001");
    EXPECT_EQ(gui.request_count(), requests) << "a dropped line asks for no repaint";
    append_server_line(state, gui, "\x1B[32mINFO\x1B[0m caf\xC3\xA9");
    EXPECT_EQ(state.log.back(), "\x1B[32mINFO\x1B[0m caf\xC3\xA9") << "colour codes reach the log unchanged";
    EXPECT_EQ(gui.request_count(), requests + 1);
}

TEST(ServerOutput, ReaderLogsEveryLineUntilThePipeEnds)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto state = std::make_shared<ServerProcessState>();
    std::thread reader(read_server_output, state, GuiContext(nullptr), platform::UniqueFd(fds[0]));
    std::string bytes = "one\r\n\xFF\xFE bad\ntwo\n\nlast";
    // The reader thread returns only at end of file, so the write end has to be closed before the
    // join or the join would never return.
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    reader.join();
    EXPECT_EQ(test::log_lines(*state), (std::vector<std::string> { "one", "two", "", "last" }));
}

} // namespace
} // namespace velmora::launcher
