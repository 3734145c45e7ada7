/*
 * Checks how launcher.json becomes a LauncherConfig, from the bare parser up to the file on disk.
 * A table of inputs runs through parse_launcher_config, which either gives a complete
 * configuration, with defaults for absent keys, or refuses the whole text. Further tests look at
 * the message and line of a refusal, at the default data folder, and at load_launcher_config,
 * which turns each failure tried here into the defaults. Since the results depend on XDG and HOME
 * variables, each test that compares paths sets those first through ScopedEnv.
 */
#include "launcher_config.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace velmora::launcher {
namespace {

using test::ScopedEnv;

// nullopt in a field: the default is expected there.
struct Accepted {
    std::optional<std::string> data_dir;
    std::optional<std::string> bind;
};

// One row of the table; name appears in the failure output through SCOPED_TRACE.
struct Case {
    std::string_view name;
    std::string_view bytes;
    // Not the same as an empty Accepted, which means the text is valid and both fields take their
    // defaults.
    std::optional<Accepted> expected; // nullopt: rejected
};

Case const cases[] = {
    { "empty object", "{}", Accepted {} },
    { "empty array", "[]", Accepted {} },
    { "both keys", R"({"data_dir":"D:\\velmora","bind":"127.0.0.1:9000"})", Accepted { "D:\\velmora", "127.0.0.1:9000" } },
    { "keys in either order", R"({"bind":"b","data_dir":"d"})", Accepted { "d", "b" } },
    { "only bind", R"({"bind":"10.0.0.5:8443"})", Accepted { std::nullopt, "10.0.0.5:8443" } },
    { "only data_dir", R"({"data_dir":"/srv/velmora"})", Accepted { "/srv/velmora", std::nullopt } },
    { "unknown keys with nested values", R"({"x":{"a":[1,{"b":null}]},"data_dir":"d","y":[],"x":true,"bind":"b"})", Accepted { "d", "b" } },
    { "keys differing in case are other keys", R"({"Bind":"x","DATA_DIR":"y"})", Accepted {} },
    { "escapes decoded before comparing", R"({"bin\u0064":"b"})", Accepted { std::nullopt, "b" } },
    { "doubled backslashes", R"({"data_dir":"C:\\Data"})", Accepted { "C:\\Data", std::nullopt } },
    { "empty strings are values", R"({"data_dir":"","bind":""})", Accepted { "", "" } },
    { "relative data_dir stays relative", R"({"data_dir":"clinic/data"})", Accepted { "clinic/data", std::nullopt } },
    { "non-ASCII text", "{\"data_dir\":\"/home/m\xC3\xBCller\"}", Accepted { "/home/m\xC3\xBCller", std::nullopt } },
    { "array of one", R"(["only-dir"])", Accepted { "only-dir", std::nullopt } },
    { "array of two", R"(["d","b"])", Accepted { "d", "b" } },
    { "trailing white space", "{}\r\n \t\n", Accepted {} },
    { "leading white space", " \n\t{}", Accepted {} },

    { "byte-order mark", "\xEF\xBB\xBF{}", std::nullopt },
    { "empty file", "", std::nullopt },
    { "only white space", " \n\t ", std::nullopt },
    { "form feed is not white space", "{}\f", std::nullopt },
    { "second value", "{}{}", std::nullopt },
    { "trailing text", "{} x", std::nullopt },
    { "comment", "// settings\n{}", std::nullopt },
    { "block comment", "{/* x */}", std::nullopt },
    { "trailing comma in object", R"({"bind":"b",})", std::nullopt },
    { "trailing comma in array", R"(["d",])", std::nullopt },
    { "missing colon", R"({"bind" "b"})", std::nullopt },
    { "key not a string", R"({bind:"b"})", std::nullopt },
    { "unterminated", R"({"bind":"b")", std::nullopt },
    { "null data_dir", R"({"data_dir":null})", std::nullopt },
    { "number bind", R"({"bind":8443})", std::nullopt },
    { "bool bind", R"({"bind":true})", std::nullopt },
    { "object bind", R"({"bind":{}})", std::nullopt },
    { "array data_dir", R"({"data_dir":["x"]})", std::nullopt },
    { "bind twice with equal values", R"({"bind":"b","bind":"b"})", std::nullopt },
    { "data_dir twice", R"({"data_dir":"a","data_dir":"b"})", std::nullopt },
    { "good data_dir lost with bad bind", R"({"data_dir":"kept?","bind":1})", std::nullopt },
    { "array of three", R"(["a","b","c"])", std::nullopt },
    { "array with a number", R"(["a",2])", std::nullopt },
    { "array with null", R"([null])", std::nullopt },
    { "top-level string", R"("x")", std::nullopt },
    { "top-level number", "1", std::nullopt },
    { "top-level true", "true", std::nullopt },
    { "top-level null", "null", std::nullopt },
    { "single backslash", R"({"data_dir":"C:\Data"})", std::nullopt },
    { "raw control character", "{\"bind\":\"a\tb\"}", std::nullopt },
    { "invalid escape", R"({"bind":"\x41"})", std::nullopt },
    { "lone high surrogate", R"({"bind":"\ud800"})", std::nullopt },
    { "lone low surrogate", R"({"bind":"\udc00"})", std::nullopt },
    { "invalid UTF-8 in a value", "{\"bind\":\"\xC3\x28\"}", std::nullopt },
    { "invalid UTF-8 in a key", "{\"\xFF\":\"x\"}", std::nullopt },
    { "invalid UTF-8 in a skipped value", "{\"x\":\"\xFF\"}", std::nullopt },
    { "malformed skipped value", R"({"x":[1,,2]})", std::nullopt },
};

TEST(LauncherConfig, AcceptsAndRejectsTheDocumentedForms)
{
    // Fixes the default folder to /machine/velmora-server, whatever the account running the test
    // has set.
    ScopedEnv data_home("XDG_DATA_HOME", "/machine");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_launcher_config(c.bytes);
        // A refused row has nothing further to compare, and reading the value of a failed result
        // must be avoided.
        if (!c.expected) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        // The default applies only where the row expects none. An empty string counts as a value,
        // so the row with "" expects an empty path and not the default.
        EXPECT_EQ(parsed->data_dir, c.expected->data_dir ? std::filesystem::path(*c.expected->data_dir) : std::filesystem::path("/machine/velmora-server"));
        EXPECT_EQ(parsed->bind, c.expected->bind.value_or("0.0.0.0:8443"));
    }
}

TEST(LauncherConfig, RefusalsSayWhatAndWhere)
{
    auto top = parse_launcher_config("\n  42");
    ASSERT_FALSE(top.has_value());
    EXPECT_NE(top.error().message.find("struct LauncherConfig"), std::string::npos) << top.error().message;
    EXPECT_EQ(top.error().line, 2u);

    // Both values are equal, yet the repeat is refused. The line is that of the second key, behind
    // the break, not of the first.
    auto duplicate = parse_launcher_config("{\"bind\":\"a\",\n\"bind\":\"a\"}");
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_NE(duplicate.error().message.find("bind"), std::string::npos) << duplicate.error().message;
    EXPECT_EQ(duplicate.error().line, 2u);
}

TEST(LauncherConfig, DefaultDataDirIsTheServersOwnFolderInTheUserDataFolder)
{
    test::TempDir home;
    // Without a value here, the default has to come from HOME.
    ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home_env("HOME", home.path().string());
    // ProgramData is a Windows folder; here it changes nothing.
    ScopedEnv program_data("ProgramData", "/srv/shared");
    EXPECT_EQ(default_data_dir(), home.path() / ".local/share/velmora-server");
    {
        // Lives only in this block, so the next one starts again without XDG_DATA_HOME.
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
        EXPECT_EQ(default_data_dir(), std::filesystem::path("/xdg/data/velmora-server"));
    }
    {
        // Not absolute: ignored, as the base-directory rule says.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        // The same result as with no variable at all: the path under HOME.
        EXPECT_EQ(default_data_dir(), home.path() / ".local/share/velmora-server");
    }
    // Never the desktop client's folder, whatever is there already.
    std::filesystem::create_directories(home.path() / ".local/share/velmora");
    // The folder created above has a similar name and must not attract the default.
    EXPECT_EQ(default_data_dir().filename(), "velmora-server");
    // Evaluated on each call, creating nothing.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/velmora-server"));
}

TEST(LauncherConfig, LoadFallsBackToDefaultsSilently)
{
    test::TempDir config_home;
    ScopedEnv xdg("XDG_CONFIG_HOME", config_home.path().string());
    ScopedEnv data_home("XDG_DATA_HOME", "/machine");
    // Loads afresh on every call, so it can be asked again after each change to the file.
    auto defaults = [] {
        auto config = load_launcher_config();
        return config.data_dir == "/machine/velmora-server" && config.bind == "0.0.0.0:8443";
    };

    EXPECT_TRUE(defaults()) << "no file";
    auto folder = config_home / "velmora";
    std::filesystem::create_directories(folder);
    // The usable data_dir must be dropped along with the bad bind; a result with /d would fail the
    // check.
    test::write_file(folder / "launcher.json", R"({"data_dir":"/d","bind":1})");
    EXPECT_TRUE(defaults()) << "rejected file";
    // One byte more than max_settings_bytes.
    test::write_file(folder / "launcher.json", std::string(max_settings_bytes + 1, ' '));
    EXPECT_TRUE(defaults()) << "oversized file";

    // Replaces the oversized file with a valid one. Only bind is given, so data_dir still comes
    // from the default, which shows that the earlier fallbacks left nothing behind.
    test::write_file(folder / "launcher.json", R"({"bind":"127.0.0.1:9"})");
    auto config = load_launcher_config();
    EXPECT_EQ(config.bind, "127.0.0.1:9");
    EXPECT_EQ(config.data_dir, std::filesystem::path("/machine/velmora-server"));
    // Read only: nothing else appears in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

} // namespace
} // namespace velmora::launcher
