/*
 * Checks the launcher's shortcut code in two layers. The plain tests compare text builders
 * (PowerShell quoting, the whole script, the Windows command line, the desktop entry) with exact
 * expected strings, so a change in their output has to be repeated here. The `ShortcutFiles` tests
 * work on real files, with HOME and XDG_CONFIG_HOME pointed into a fresh temporary folder, and
 * cover the marker that ends the offer as well as the desktop file itself.
 */
#include "shortcut.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora::launcher {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(Shortcut, PowerShellQuotesAreDoubled)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // The last two rows guard the byte matching. The curly double quote and the ellipsis share
    // their first two UTF-8 bytes, E2 80, with the curly single quotes, so only the third byte may
    // decide. A text that ends after E2 80 must come out unchanged.
    Case const cases[] = {
        { "", "" },
        { "C:\\Program Files\\Velmora", "C:\\Program Files\\Velmora" },
        { "'", "''" },
        { "'''", "''''''" },
        { "C:\\Users\\O'Brien\\Desktop", "C:\\Users\\O''Brien\\Desktop" },
        // PowerShell also ends a single-quoted string at ‘ ’ ‚ ‛.
        { "a\u2018b\u2019c\u201Ad\u201Be", "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be" },
        { "\u201C\u2026 M\u00FCller", "\u201C\u2026 M\u00FCller" },
        { "x\xE2\x80", "x\xE2\x80" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(escape_powershell_quotes(c.in), c.out) << c.in;
}

TEST(Shortcut, ScriptIsOneLineWithEveryValueQuoted)
{
    // The program path is quoted three times, as target, as source of the working folder and as
    // icon, while the apostrophe in O'Brien is doubled inside its own literal.
    EXPECT_EQ(powershell_shortcut_script("C:\\Users\\O'Brien\\Desktop\\Velmora Server.lnk", "C:\\Velmora\\velmora-server-launcher.exe"),
        "$ws = New-Object -ComObject WScript.Shell; $s = $ws.CreateShortcut('C:\\Users\\O''Brien\\Desktop\\Velmora Server.lnk'); "
        "$s.TargetPath = 'C:\\Velmora\\velmora-server-launcher.exe'; $s.WorkingDirectory = (Split-Path -Parent "
        "'C:\\Velmora\\velmora-server-launcher.exe'); $s.Description = 'Velmora Server Launcher'; $s.IconLocation = "
        "'C:\\Velmora\\velmora-server-launcher.exe'; $s.Save()");
}

TEST(Shortcut, WindowsCommandLineSplitsBackIntoTheSameArguments)
{
    struct Case {
        std::vector<std::string> args;
        std::string_view line;
    };
    // Backslashes count only in front of a quote. `C:\My Data\` needs quotes for its space, so its
    // last backslash is doubled to keep the closing quote; `C:\Data\` needs neither. In `a\"b` the
    // one backslash becomes two and the quote adds its own, three in all. An empty argument must
    // appear as `""` or it would be lost.
    Case const cases[] = {
        { { "-NoProfile", "-Command" }, R"("C:\ps.exe" -NoProfile -Command)" },
        { { "" }, R"("C:\ps.exe" "")" },
        { { "a b" }, R"("C:\ps.exe" "a b")" },
        { { R"(C:\My Data\)" }, R"("C:\ps.exe" "C:\My Data\\")" },
        { { R"(C:\Data\)" }, R"("C:\ps.exe" C:\Data\)" },
        { { R"(say "hi")" }, R"("C:\ps.exe" "say \"hi\"")" },
        { { R"(a\"b)" }, R"("C:\ps.exe" "a\\\"b")" },
        { { R"(a\\b c)" }, R"("C:\ps.exe" "a\\b c")" },
        { { "tab\there" }, "\"C:\\ps.exe\" \"tab\there\"" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(windows_command_line("C:\\ps.exe", c.args), c.line);
}

TEST(Shortcut, DesktopEntryQuotesTheProgramPath)
{
    auto entry = desktop_entry("/opt/Velmora $x/100% \"sure\"/launcher");
    ASSERT_TRUE(entry.has_value());
    // Exec is escaped twice, once for the quoted argument and once for the entry's string value,
    // so `$` arrives behind two backslashes. A percent sign is doubled because a single one starts
    // a field code.
    EXPECT_NE(entry->text.find("Exec=\"/opt/Velmora \\\\$x/100%% \\\\\"sure\\\\\"/launcher\"\n"), std::string::npos) << entry->text;
    // Path is no command line, so the same characters stay as they are.
    EXPECT_NE(entry->text.find("Path=/opt/Velmora $x/100% \"sure\"\n"), std::string::npos) << entry->text;
    EXPECT_NE(entry->text.find("Name=Velmora Server\n"), std::string::npos);
    EXPECT_NE(entry->text.find("Comment=Velmora Server Launcher\n"), std::string::npos);
    // A line break in the path would start a second Exec key, so no entry is made.
    EXPECT_FALSE(desktop_entry("/opt/evil\nExec=rm").has_value());
}

class ShortcutFiles : public ::testing::Test {
protected:
    // Must stay the first member: the others are built from its path, and it is destroyed last,
    // after both variables are restored.
    TempDir home;
    ScopedEnv home_env { "HOME", home.path().string() };
    ScopedEnv config_env { "XDG_CONFIG_HOME", (home / "config").string() };
    std::filesystem::path marker = home / "config/velmora/.shortcut_offered";
};

TEST_F(ShortcutFiles, MarkerDecidesTheOfferAndIsWrittenEmpty)
{
    EXPECT_EQ(shortcut_marker_path(), marker);
    EXPECT_TRUE(shortcut_offer_pending());
    mark_shortcut_offered();
    ASSERT_TRUE(std::filesystem::is_regular_file(marker));
    EXPECT_FALSE(shortcut_offer_pending());

    test::write_file(marker, "left by hand");
    mark_shortcut_offered();
    EXPECT_EQ(std::filesystem::file_size(marker), 0u) << "an existing marker is truncated";

    std::filesystem::remove(marker);
    std::filesystem::create_directory(marker);
    EXPECT_FALSE(shortcut_offer_pending()) << "a folder at the marker's path counts";
}

TEST_F(ShortcutFiles, MarkerFailureIsSilentAndTheOfferStaysPending)
{
    std::filesystem::create_directories(home / "config");
    // A plain file in place of the folder makes it impossible to create the marker below it.
    test::write_file(home / "config/velmora", "a file where the folder should be");
    mark_shortcut_offered();
    EXPECT_TRUE(shortcut_offer_pending());
}

TEST_F(ShortcutFiles, ShortcutGoesOnTheDesktopFromUserDirs)
{
    EXPECT_FALSE(create_desktop_shortcut().has_value()) << "no desktop folder yet";

    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "Schreibtisch");
    // The desktop folder has a name other than "Desktop", so finding it proves that this file was
    // read and `$HOME` replaced.
    test::write_file(home / "config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    auto created = create_desktop_shortcut();
    ASSERT_TRUE(created.has_value()) << created.error();
    auto shortcut = home / "Schreibtisch/Velmora Server.desktop";
    ASSERT_TRUE(std::filesystem::is_regular_file(shortcut));
    struct stat info {};
    ASSERT_EQ(::stat(shortcut.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    std::ifstream in(shortcut);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // This is the test program's own name; renaming that program breaks the check.
    EXPECT_NE(text.find("velmora_launcher_tests"), std::string::npos) << "points at the running program";
}

} // namespace
} // namespace velmora::launcher
