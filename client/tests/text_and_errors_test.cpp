/*
 * Pins the exact wording of quoted strings, system errors and application errors, and the choice
 * of the data folder. The debug form of an error shows its text with the same escapes as a quoted
 * string, so a change to the quoting also affects the error expectations. The folder lookup
 * receives its environment and the password database's home through callbacks, which keeps its
 * cases independent of the machine they run on.
 */
#include "error/app_error.hpp"
#include "storage/app_dirs.hpp"
#include "text/os_error.hpp"
#include "text/quoted.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace velmora {
namespace {

TEST(Quoted, EscapesQuotesBackslashesAndControlsKeepsTheRest)
{
    struct Case {
        // A view with its own length: the sv suffix on the input with an embedded NUL keeps the
        // part after it, which a plain literal would lose.
        std::string_view input;
        std::string_view expected;
    };
    using namespace std::string_view_literals;
    Case const cases[] = {
        { "", R"("")" },
        { "/home/anna/My Notes/velmora.log", R"("/home/anna/My Notes/velmora.log")" },
        { R"(say "hi")", R"("say \"hi\"")" },
        { R"(C:\Users\x)", R"("C:\\Users\\x")" },
        { "a\nb\r\tc", R"("a\nb\r\tc")" },
        { "nul\0end"sv, R"("nul\0end")" },
        { "Zoë Šťastná 東京", R"("Zoë Šťastná 東京")" },
        { "bell\x07 esc\x1b del\x7f", R"("bell\u{7} esc\u{1b} del\u{7f}")" },
        { "c1\xC2\x85", R"("c1\u{85}")" },
        { "bad\xFFutf8", R"("bad\xFFutf8")" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(text::quoted(c.input), c.expected) << c.input;
    EXPECT_EQ(text::quoted_path(std::filesystem::path("/tmp/a\"b")), R"("/tmp/a\"b")");
}

TEST(AppError, DisplayAndDebugForms)
{
    EXPECT_EQ(text::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(text::os_error_text(std::error_code(ENOTDIR, std::system_category())), "Not a directory (os error 20)");

    auto const io = error::AppError::io(std::error_code(ENOTDIR, std::generic_category()));
    EXPECT_EQ(io.display(), "i/o error: Not a directory (os error 20)");
    // The x delimiter is needed because the text contains a parenthesis followed by a quote, which
    // would end a plain raw literal early.
    EXPECT_EQ(io.debug(), R"x(Io("Not a directory (os error 20)"))x");
    auto const other = error::AppError::other("cannot resolve \"project\" directories");
    EXPECT_EQ(other.display(), "cannot resolve \"project\" directories");
    EXPECT_EQ(other.debug(), R"x(Other("cannot resolve \"project\" directories"))x");
}

TEST(AppDirs, XdgDataHomeThenHomeThenPasswordDatabase)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> xdg_data_home;
        std::optional<std::string> home;
        std::optional<std::string> password_home;
        std::optional<std::string> expected;
    };
    // An absolute XDG folder gets just "/velmora" appended, while a home gets
    // "/.local/share/velmora". An empty or relative XDG value and an empty HOME count as unset, so
    // "rel" with an empty HOME and no password entry yields no folder.
    Case const cases[] = {
        { "absolute XDG", "/x/data", "/home/a", "/home/pw", "/x/data/velmora" },
        { "relative XDG ignored", "rel/data", "/home/a", "/home/pw", "/home/a/.local/share/velmora" },
        { "empty XDG ignored", "", "/home/a", "/home/pw", "/home/a/.local/share/velmora" },
        { "XDG unset", std::nullopt, "/home/a", "/home/pw", "/home/a/.local/share/velmora" },
        { "HOME empty", std::nullopt, "", "/home/pw", "/home/pw/.local/share/velmora" },
        { "HOME unset", std::nullopt, std::nullopt, "/home/pw", "/home/pw/.local/share/velmora" },
        { "absolute XDG without any home", "/x/data", std::nullopt, std::nullopt, "/x/data/velmora" },
        { "no home at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "relative XDG and no home", "rel", "", std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        // Answers for two variables only; asking for another name gives the same result as an
        // unset variable.
        auto environment = [&](char const* name) -> std::optional<std::string> {
            if (std::string_view(name) == "XDG_DATA_HOME")
                return c.xdg_data_home;
            if (std::string_view(name) == "HOME")
                return c.home;
            return std::nullopt;
        };
        auto folder = storage::xdg_data_dir(environment, [&] { return c.password_home; });
        if (!c.expected) {
            EXPECT_FALSE(folder.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(folder.has_value()) << c.name;
        EXPECT_EQ(folder->string(), *c.expected) << c.name;
    }

    auto const missing = storage::FixedAppDirs(std::nullopt).data_dir();
    ASSERT_TRUE(missing.has_error());
    EXPECT_EQ(missing.error().display(), "cannot resolve project directories");
    EXPECT_EQ(missing.error().debug(), R"x(Other("cannot resolve project directories"))x");
    EXPECT_EQ(*storage::FixedAppDirs(std::filesystem::path("/d")).data_dir(), "/d");
}

} // namespace
} // namespace velmora
