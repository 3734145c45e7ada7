/*
 * Checks how the server's arguments and environment variables become its settings. Tables of cases
 * feed an argument list and a made-up environment through one helper into the parser, whose result
 * is either a configuration to run with or an exit code with the text to print. Cases that run are
 * compared field by field; cases that end are checked by exit code and by parts of their output.
 * The help text is tested on its own, for the variables it shows, the password it must keep out
 * and the order of the options.
 */
#include "banner.hpp"
#include "config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Env = std::map<std::string, std::string>;

// The returned function owns its map, so it stays valid after the caller's map is gone, and what
// it finds doesn't depend on the environment the tests run in. A name that is missing gives
// nullopt, while a variable set to an empty text gives that empty text; the parser treats the two
// differently.
EnvironmentLookup lookup_in(Env env)
{
    return [env = std::move(env)](std::string const& name) -> std::optional<std::string> {
        auto found = env.find(name);
        if (found == env.end())
            return std::nullopt;
        return found->second;
    };
}

ParseOutcome parse(std::vector<std::string> args, Env env)
{
    // The parser expects the program name in first place, as in argv, so the cases list only what
    // follows it.
    args.insert(args.begin(), "velmora-server");
    return parse_server_config(args, lookup_in(std::move(env)));
}

// The values a run case expects; unset optionals are expected to stay absent.
struct Expected {
    // These values are what a command line of only "--data-dir d" must give, so each case names
    // just the fields in which it differs.
    std::string data_dir = "d";
    std::string bind = "0.0.0.0:8443";
    bool enable_web_admin = false;
    std::optional<std::string> email = {};
    std::optional<std::string> password = {};
    std::optional<std::string> tls_cert = {};
    std::optional<std::string> tls_key = {};
    std::optional<std::string> log_file = {};
};

struct RunCase {
    std::string_view name;
    std::vector<std::string> args;
    Env env;
    Expected expected;
};

// Keeps an absent path absent, so that an option left out can't be confused with an empty one.
std::optional<std::string> path_text(std::optional<std::filesystem::path> const& path)
{
    if (!path)
        return std::nullopt;
    return path->string();
}

TEST(ServerConfig, CommandLinesThatRun)
{
    // An option on the command line wins over its variable, and the variable wins over the
    // default. Paths, email and password are taken without trimming or checking, so " d " keeps
    // its spaces. The password that starts with a dash is written in the joined form, where it
    // can't be taken for an option of its own.
    RunCase const cases[] = {
        { "data dir only: defaults", { "--data-dir", "d" }, {}, {} },
        { "joined value", { "--data-dir=d" }, {}, {} },
        { "data dir from the environment", {}, { { "VELMORA_DATA_DIR", "/srv/velmora" } }, { .data_dir = "/srv/velmora" } },
        { "command line beats environment", { "--data-dir", "d", "--bind", "192.168.1.10:9000" },
            { { "VELMORA_DATA_DIR", "other" }, { "VELMORA_BIND", "10.0.0.1:1" } }, { .bind = "192.168.1.10:9000" } },
        { "bind from the environment, port 0", { "--data-dir", "d" }, { { "VELMORA_BIND", "127.0.0.1:0" } }, { .bind = "127.0.0.1:0" } },
        { "bracketed IPv6 loopback", { "--data-dir", "d", "--bind=[::1]:8443" }, {}, { .bind = "[::1]:8443" } },
        { "bracketed IPv6 unspecified", { "--data-dir", "d", "--bind", "[::]:80" }, {}, { .bind = "[::]:80" } },
        { "web admin flag", { "--data-dir", "d", "--enable-web-admin" }, {}, { .enable_web_admin = true } },
        { "web admin variable true", { "--data-dir", "d" }, { { "VELMORA_ENABLE_WEB_ADMIN", "true" } }, { .enable_web_admin = true } },
        { "web admin variable false", { "--data-dir", "d" }, { { "VELMORA_ENABLE_WEB_ADMIN", "false" } }, { .enable_web_admin = false } },
        { "web admin flag beats variable", { "--data-dir", "d", "--enable-web-admin" },
            { { "VELMORA_ENABLE_WEB_ADMIN", "false" } }, { .enable_web_admin = true } },
        { "every option from the environment", {},
            { { "VELMORA_DATA_DIR", "d" }, { "VELMORA_BIND", "10.1.2.3:443" }, { "VELMORA_BOOTSTRAP_ADMIN_EMAIL", "a@b.example" },
                { "VELMORA_BOOTSTRAP_ADMIN_PASSWORD", "pw" }, { "VELMORA_TLS_CERT", "missing-cert.pem" },
                { "VELMORA_TLS_KEY", "missing-key.pem" }, { "VELMORA_LOG_FILE", "logs/server.log" } },
            { .bind = "10.1.2.3:443", .email = "a@b.example", .password = "pw", .tls_cert = "missing-cert.pem",
                .tls_key = "missing-key.pem", .log_file = "logs/server.log" } },
        { "texts are taken as given", { "--data-dir", " d ", "--bootstrap-admin-email", " Not An Email ", "--bootstrap-admin-password=-x y" }, {},
            { .data_dir = " d ", .email = " Not An Email ", .password = "-x y" } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        auto outcome = parse(test.args, test.env);
        auto const* config = std::get_if<ServerConfig>(&outcome);
        // Stops before config is used when the parser chose to exit. The text after << is
        // evaluated only when the check fails, and then the result does hold a ParseExit.
        ASSERT_NE(config, nullptr) << std::get<ParseExit>(outcome).output;
        EXPECT_EQ(config->data_dir.string(), test.expected.data_dir);
        // The parser turns the text into an address, so the comparison goes through its written
        // form; the IPv6 cases must get their brackets back.
        EXPECT_EQ(socket_address_text(config->bind), test.expected.bind);
        EXPECT_EQ(config->enable_web_admin, test.expected.enable_web_admin);
        EXPECT_EQ(config->bootstrap_admin_email, test.expected.email);
        EXPECT_EQ(config->bootstrap_admin_password, test.expected.password);
        EXPECT_EQ(path_text(config->tls_cert), test.expected.tls_cert);
        EXPECT_EQ(path_text(config->tls_key), test.expected.tls_key);
        EXPECT_EQ(path_text(config->log_file), test.expected.log_file);
    }
}

struct ExitCase {
    std::string_view name;
    std::vector<std::string> args;
    Env env;
    // 2 for a command line that can't be used, 0 when help or the version was asked for.
    int exit_code;
    std::string_view output_contains;
};

TEST(ServerConfig, CommandLinesThatEnd)
{
    // An address must be numeric, with four parts up to 255 and no leading zero, or IPv6 in
    // brackets. The port is required and consists of digits up to 65535, so 65536 and +80 are
    // refused. The web admin variable accepts only the exact words true and false, so even an
    // empty value is an error, unlike an unset one. Help is given even without a data folder,
    // which would otherwise be an error.
    ExitCase const cases[] = {
        { "nothing at all", {}, {}, 2, "--data-dir is required" },
        { "data dir without value", { "--data-dir" }, {}, 2, "--data-dir" },
        { "host name", { "--data-dir", "d", "--bind", "localhost:8443" }, {}, 2, "invalid value 'localhost:8443'" },
        { "host name from the environment", { "--data-dir", "d" }, { { "VELMORA_BIND", "localhost:8443" } }, 2, "(from VELMORA_BIND)" },
        { "IPv6 without brackets", { "--data-dir", "d", "--bind", "::1:8443" }, {}, 2, "--bind" },
        { "no port", { "--data-dir", "d", "--bind", "10.0.0.1" }, {}, 2, "--bind" },
        { "port too large", { "--data-dir", "d", "--bind", "10.0.0.1:65536" }, {}, 2, "--bind" },
        { "three numbers", { "--data-dir", "d", "--bind", "10.0.1:80" }, {}, 2, "--bind" },
        { "number above 255", { "--data-dir", "d", "--bind", "10.0.0.256:80" }, {}, 2, "--bind" },
        { "octal-looking number", { "--data-dir", "d", "--bind", "010.0.0.1:80" }, {}, 2, "--bind" },
        { "signed port", { "--data-dir", "d", "--bind", "10.0.0.1:+80" }, {}, 2, "--bind" },
        { "web admin variable 1", { "--data-dir", "d" }, { { "VELMORA_ENABLE_WEB_ADMIN", "1" } }, 2, "expected true or false" },
        { "web admin variable TRUE", { "--data-dir", "d" }, { { "VELMORA_ENABLE_WEB_ADMIN", "TRUE" } }, 2, "VELMORA_ENABLE_WEB_ADMIN" },
        { "web admin variable empty", { "--data-dir", "d" }, { { "VELMORA_ENABLE_WEB_ADMIN", "" } }, 2, "--enable-web-admin" },
        { "web admin flag with a value", { "--data-dir", "d", "--enable-web-admin=false" }, {}, 2, "enable-web-admin" },
        { "unknown option", { "--data-dir", "d", "--port", "1" }, {}, 2, "--port" },
        { "stray argument", { "--data-dir", "d", "extra" }, {}, 2, "extra" },
        { "option given twice", { "--data-dir", "d", "--bind", "1.2.3.4:1", "--bind", "1.2.3.4:2" }, {}, 2, "--bind" },
        { "help", { "--help" }, {}, 0, "Usage: velmora-server [OPTIONS] --data-dir <DATA_DIR>" },
        { "short help beats missing data dir", { "-h" }, {}, 0, "Multi-user clinic server for Velmora" },
        { "version", { "--version" }, {}, 0, "velmora-server 0.1.0\n" },
        { "short version", { "-V", "--data-dir", "d" }, {}, 0, "velmora-server 0.1.0\n" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        auto outcome = parse(test.args, test.env);
        auto const* exit = std::get_if<ParseExit>(&outcome);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->exit_code, test.exit_code);
        EXPECT_NE(exit->output.find(test.output_contains), std::string::npos) << exit->output;
        // Every error has the same frame: it begins with "error: ", shows the usage on a line of
        // its own and points to --help.
        if (test.exit_code == 2) {
            EXPECT_TRUE(exit->output.starts_with("error: ")) << exit->output;
            EXPECT_NE(exit->output.find("\nUsage: velmora-server"), std::string::npos) << exit->output;
            EXPECT_NE(exit->output.find("'--help'"), std::string::npos) << exit->output;
        }
    }
}

TEST(ServerConfig, VersionIsOneLine)
{
    auto outcome = parse({ "--version" }, {});
    // Compares the whole output, while the table above only looks for the text somewhere in it.
    EXPECT_EQ(std::get<ParseExit>(outcome).output, "velmora-server 0.1.0\n");
}

TEST(ServerConfig, HelpShowsEnvironmentValuesButNeverThePassword)
{
    // Help shows the current value of a variable next to its option, so the lookup is filled with
    // a password that must not appear.
    auto help = server_help_text(lookup_in({
        { "VELMORA_BOOTSTRAP_ADMIN_EMAIL", "admin@clinic.example" },
        { "VELMORA_BOOTSTRAP_ADMIN_PASSWORD", "hunter2-secret" },
    }));
    // An unset variable is shown with nothing after the equals sign. The password variable appears
    // by name alone, without an equals sign, so the output doesn't even tell whether it is set.
    // The line breaks inside some fragments pin down the layout as well as the wording.
    std::string_view const present[] = {
        "[env: VELMORA_DATA_DIR=]",
        "[env: VELMORA_BIND=] [default: 0.0.0.0:8443]",
        "[env: VELMORA_BOOTSTRAP_ADMIN_EMAIL=admin@clinic.example]",
        "\n          [env: VELMORA_BOOTSTRAP_ADMIN_PASSWORD]\n",
        "--tls-key <TLS_KEY>\n          [env: VELMORA_TLS_KEY=]\n",
        "--enable-web-admin\n",
        "Where to keep the SQLite database, sealed notes, media, and audit log [env:",
        "Address + port to bind. Use `0.0.0.0:8443` to accept LAN / tailnet connections; `127.0.0.1:8443` for loopback only [env:",
        "Optional TLS certificate + key (PEM). When both are set the server speaks HTTPS. Recommended for tailnet deployments where the server is reachable from off-site laptops [env:",
        "Tester report #1 \u2014 the /admin browser dashboard was reachable without auth from any LAN client (browser or curl) which is a surprise surface for what's meant to be a backup-of-last-resort page. Disabled by default; pass --enable-web-admin (or set VELMORA_ENABLE_WEB_ADMIN=true) to opt in. ",
        "Setting this writes the same log lines to a file as well, append-only (no rotation; clinic-scale volumes don't warrant the complexity). Useful for diagnosing the chat broadcast/DM leak from tester report #16 without re-running the server in a foreground terminal [env: VELMORA_LOG_FILE=]",
    };
    for (auto fragment : present)
        EXPECT_NE(help.find(fragment), std::string::npos) << fragment;

    // The first entry is the password value itself. The web admin option is a plain flag, so it
    // must have no value placeholder, and a hint to set its variable to 1 would be wrong because
    // the parser refuses that.
    std::string_view const absent[] = { "hunter2-secret", "VELMORA_ENABLE_WEB_ADMIN=1", "per-OS", "<ENABLE_WEB_ADMIN>" };
    for (auto fragment : absent)
        EXPECT_EQ(help.find(fragment), std::string::npos) << fragment;

    // Options appear in the order of ServerConfig.
    std::string_view const order[] = { "\n      --data-dir", "\n      --bind", "\n      --bootstrap-admin-email",
        "\n      --bootstrap-admin-password", "\n      --tls-cert", "\n      --tls-key", "\n      --enable-web-admin",
        "\n      --log-file", "\n  -h, --help", "\n  -V, --version" };
    // Starting from 0 also demands some text before the first option, as each position must be
    // greater than the one before.
    std::size_t previous = 0;
    for (auto name : order) {
        // The line break and indentation in each entry match only the line where an option is
        // introduced, and not a mention of it inside a description.
        auto position = help.find(name);
        // Must stop the loop: npos is the largest possible value, so a missing option would pass
        // the order check below.
        ASSERT_NE(position, std::string::npos) << name;
        EXPECT_GT(position, previous) << name;
        previous = position;
    }
}

} // namespace
} // namespace velmora
