/*
 * Turns the command line and its environment fallbacks into either a ServerConfig or a ParseExit
 * with the exit code and the text to print. parse_server_config registers the options with CLI11,
 * lets it split the arguments, and then has config_from look up, check and convert the values. The
 * option_definitions table drives registration, environment lookup and help text alike, and its
 * rows are reached by OptionIndex, so both must keep the same order. CLI11 handles the shape of
 * the command line; the meaning of values is checked here, because text from the environment never
 * passes through CLI11.
 */
#include "config.hpp"

#include "core/os_file.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace velmora {

namespace {

constexpr std::string_view about_text = "Multi-user clinic server for Velmora";
constexpr std::string_view usage_line = "Usage: velmora-server [OPTIONS] --data-dir <DATA_DIR>";
constexpr std::string_view help_hint = "For more information, try '--help'.";
// Both the text shown as the default in the help and the source of default_bind(), so the two
// cannot drift apart. It must stay a literal that parse_socket_address accepts, or default_bind()
// aborts.
constexpr std::string_view default_bind_text = "0.0.0.0:8443";

// A Value row takes one text and shows its placeholder in the help; a Flag row counts only by
// being present.
enum class OptionKind { Value, Flag };
// NameOnly prints the variable's name without looking up its value, which keeps a secret out of
// the help.
enum class EnvDisplay { WithValue, NameOnly };

// One row per option, in the order of ServerConfig and of the help output.
struct OptionDefinition {
    std::string_view name;
    std::string_view value_name;
    // Looked up when the option is missing from the command line, and quoted in error texts as the
    // source of a bad value.
    std::string_view env;
    // May be empty, as for --tls-key, whose meaning is told in the row of --tls-cert; the help
    // then shows the bracketed part alone.
    std::string_view help;
    OptionKind kind = OptionKind::Value;
    EnvDisplay env_display = EnvDisplay::WithValue;
    // For display only: setting it does not give the option a default. The bind default takes
    // effect through default_bind() in config_from.
    std::string_view default_text = {};
};

// Row numbers into option_definitions and into the array of CLI11 options. OptionCount must stay
// last, since it sizes both arrays. A new option needs its enumerator and its row at the same
// position: a missing row still compiles and leaves an empty definition at the end, while swapped
// rows would read one option's value as another's.
enum OptionIndex : std::size_t { DataDir, Bind, BootstrapEmail, BootstrapPassword, TlsCert, TlsKey, EnableWebAdmin, LogFile, OptionCount };

// Help texts read as one paragraph each; like every single-paragraph text
// here, the last sentence carries no full stop.
constexpr std::array<OptionDefinition, OptionCount> option_definitions { {
    { "--data-dir", "DATA_DIR", "VELMORA_DATA_DIR",
        "Where to keep the SQLite database, sealed notes, media, and audit log" },
    { "--bind", "BIND", "VELMORA_BIND",
        "Address + port to bind. Use `0.0.0.0:8443` to accept LAN / tailnet connections; `127.0.0.1:8443` for loopback only",
        OptionKind::Value, EnvDisplay::WithValue, default_bind_text },
    { "--bootstrap-admin-email", "BOOTSTRAP_ADMIN_EMAIL", "VELMORA_BOOTSTRAP_ADMIN_EMAIL",
        "First-run admin bootstrap. When the database has zero users, the server creates an admin user with this email + password. Subsequent restarts ignore this flag" },
    // The password's value must never show up in the help output.
    { "--bootstrap-admin-password", "BOOTSTRAP_ADMIN_PASSWORD", "VELMORA_BOOTSTRAP_ADMIN_PASSWORD", "",
        OptionKind::Value, EnvDisplay::NameOnly },
    { "--tls-cert", "TLS_CERT", "VELMORA_TLS_CERT",
        "Optional TLS certificate + key (PEM). When both are set the server speaks HTTPS. Recommended for tailnet deployments where the server is reachable from off-site laptops" },
    { "--tls-key", "TLS_KEY", "VELMORA_TLS_KEY", "" },
    { "--enable-web-admin", "", "VELMORA_ENABLE_WEB_ADMIN",
        "Tester report #1 \u2014 the /admin browser dashboard was reachable without auth from any LAN client (browser or curl) which is a surprise surface for what's meant to be a backup-of-last-resort page. "
        "Disabled by default; pass --enable-web-admin (or set VELMORA_ENABLE_WEB_ADMIN=true) to opt in. "
        "The desktop client's admin overlay covers every action the dashboard exposes anyway, so most deployments should leave this off",
        OptionKind::Flag },
    { "--log-file", "LOG_FILE", "VELMORA_LOG_FILE",
        "When the server runs as a detached process (Windows service, systemd unit, nohup) its log output goes to stdout/stderr, which the operator can't easily grab after the fact. "
        "Setting this writes the same log lines to a file as well, append-only (no rotation; clinic-scale volumes don't warrant the complexity). "
        "Useful for diagnosing the chat broadcast/DM leak from tester report #16 without re-running the server in a foreground terminal" },
} };

// A value given for an option, and where it came from (for error texts).
struct GivenValue {
    std::string text;
    // Empty when the value came from the command line. Otherwise it views a literal of the option
    // table, so it stays valid for the whole run.
    std::optional<std::string_view> env;
};

// Thrown only inside this file and caught in parse_server_config: the
// parser's own errors arrive as exceptions, ours join them there.
struct CommandLineError {
    // Without the "error: " lead and the usage lines, which error_output adds.
    std::string message;
};

// Frames a message from either CLI11 or CommandLineError in the same way, so the reader cannot
// tell which of them refused the input.
std::string error_output(std::string_view message)
{
    std::string out = "error: ";
    out += message;
    out += "\n\n";
    out += usage_line;
    out += "\n\n";
    out += help_hint;
    out += '\n';
    return out;
}

// Gives " (from VELMORA_BIND)" for an environment value and nothing for a command line value. The
// leading space lets callers append the result directly.
std::string describe_source(GivenValue const& value)
{
    if (value.env)
        return " (from " + std::string(*value.env) + ")";
    return {};
}

// Reads a whole text as a number from 0 to max_value. Empty text, signs, spaces and trailing
// characters give nothing, so "+80" and "80 " are both refused.
std::optional<unsigned> parse_decimal(std::string_view digits, unsigned max_value, bool allow_leading_zero)
{
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // A single "0" passes, while "00" and "01" do not.
    if (!allow_leading_zero && digits.size() > 1 && digits.front() == '0')
        return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports a number too large for unsigned as an error instead of wrapping it.
    // Smaller numbers still have to meet the caller's limit: 256 converts without error but fails
    // a limit of 255.
    if (ec != std::errc {} || end != digits.data() + digits.size() || value > max_value)
        return std::nullopt;
    return value;
}

// Four dotted decimal numbers; leading zeros are refused because some
// readers take them as octal.
std::optional<boost::asio::ip::address_v4> parse_ipv4_literal(std::string_view text)
{
    boost::asio::ip::address_v4::bytes_type bytes {};
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        auto dot = text.find('.');
        bool last = index + 1 == bytes.size();
        // A dot must follow each of the first three parts and none may follow the fourth. "1.2.3"
        // stops at its third part, which has no dot after it, and "1.2.3.4.5" stops at the fourth,
        // where "4.5" still holds one.
        if (last != (dot == std::string_view::npos))
            return std::nullopt;
        auto part = last ? text : text.substr(0, dot);
        // An empty part, as in "1..2.3", is refused here, because parse_decimal takes no empty
        // text.
        auto octet = parse_decimal(part, 255, false);
        if (!octet)
            return std::nullopt;
        bytes[index] = static_cast<unsigned char>(*octet);
        if (!last)
            text.remove_prefix(dot + 1);
    }
    return boost::asio::ip::address_v4(bytes);
}

boost::asio::ip::tcp::endpoint parse_bind(GivenValue const& value)
{
    if (auto endpoint = parse_socket_address(value.text))
        return *endpoint;
    throw CommandLineError { "--bind: invalid value '" + value.text + "'" + describe_source(value)
        + ": expected an IP address and port, such as 0.0.0.0:8443 or [::1]:8443 (host names are not resolved)" };
}

// Matches the exact lower-case words. "TRUE", "1" and empty text end the start-up with an error
// instead of silently counting as off.
bool parse_web_admin_variable(GivenValue const& value)
{
    if (value.text == "true")
        return true;
    if (value.text == "false")
        return false;
    throw CommandLineError { "--enable-web-admin: invalid value '" + value.text + "'" + describe_source(value)
        + ": expected true or false" };
}

// Fills options in table order. The pointers belong to app, so they must not be used after it is
// gone.
void build_command(CLI::App& app, std::array<CLI::Option*, OptionCount>& options)
{
    app.set_help_flag("-h,--help", "Print help");
    // CLI11 hands this text back as the message of CallForVersion, which parse_server_config
    // prints.
    app.set_version_flag("-V,--version", std::string(server_program_name) + " " + server_version, "Print version");
    for (std::size_t index = 0; index < OptionCount; ++index) {
        auto const& definition = option_definitions[index];
        if (definition.kind == OptionKind::Flag) {
            // The empty default value together with the disabled override
            // refuses "--enable-web-admin=false" and similar: the flag takes
            // no value on the command line.
            options[index] = app.add_flag(std::string(definition.name) + "{}")->disable_flag_override();
        } else {
            // Values are read as texts and converted below, so that values
            // from the environment go through the same checks. --data-dir is
            // required, but only after the environment has been consulted.
            options[index] = app.add_option(std::string(definition.name))->type_name(std::string(definition.value_name));
        }
    }
}

// The command line wins over the environment. The variable is not even read when the option was
// given, so a bad value in it does no harm then.
std::optional<GivenValue> given_value(CLI::Option const& option, OptionDefinition const& definition, EnvironmentLookup const& environment)
{
    if (option.count() > 0) {
        auto const& results = option.results();
        return GivenValue { results.empty() ? std::string() : results.front(), std::nullopt };
    }
    if (auto text = environment(std::string(definition.env)))
        return GivenValue { std::move(*text), definition.env };
    return std::nullopt;
}

// Takes its argument by value so that the text can be moved out. Empty text stays a given value
// and does not become nullopt.
std::optional<std::string> given_text(std::optional<GivenValue> value)
{
    if (!value)
        return std::nullopt;
    return std::move(value->text);
}

std::optional<std::filesystem::path> given_path(std::optional<GivenValue> value)
{
    if (!value)
        return std::nullopt;
    // The text is UTF-8 (the command line and environment are read as such on Windows too).
    return os::path_from_text(value->text);
}

// Must run after app.parse, which fills the options it reads. The first failing check throws, so
// of several mistakes one is reported: a missing data directory comes before a bad address, and
// that before a bad web admin variable.
ServerConfig config_from(std::array<CLI::Option*, OptionCount> const& options, EnvironmentLookup const& environment)
{
    auto value_of = [&](OptionIndex index) { return given_value(*options[index], option_definitions[index], environment); };

    ServerConfig config;
    auto data_dir = value_of(DataDir);
    if (!data_dir)
        throw CommandLineError { std::string(option_definitions[DataDir].name) + " is required (or set " + std::string(option_definitions[DataDir].env) + ")" };
    config.data_dir = os::path_from_text(data_dir->text);

    auto bind = value_of(Bind);
    // The default stands in for an absent value only. An invalid one throws, so a typing mistake
    // cannot lead to listening on all interfaces.
    config.bind = bind ? parse_bind(*bind) : default_bind();

    config.bootstrap_admin_email = given_text(value_of(BootstrapEmail));
    config.bootstrap_admin_password = given_text(value_of(BootstrapPassword));
    config.tls_cert = given_path(value_of(TlsCert));
    config.tls_key = given_path(value_of(TlsKey));

    // The flag can only switch the dashboard on. When it is given, the variable is ignored, so
    // VELMORA_ENABLE_WEB_ADMIN=false does not undo it.
    if (options[EnableWebAdmin]->count() > 0)
        config.enable_web_admin = true;
    else if (auto variable = environment(std::string(option_definitions[EnableWebAdmin].env)))
        config.enable_web_admin = parse_web_admin_variable({ std::move(*variable), option_definitions[EnableWebAdmin].env });

    config.log_file = given_path(value_of(LogFile));
    return config;
}

} // namespace

boost::asio::ip::tcp::endpoint default_bind()
{
    // Parsed on the first call and kept; C++ makes the initialisation of a local static happen
    // once even with several threads.
    static auto const endpoint = [] {
        auto parsed = parse_socket_address(default_bind_text);
        // The text is a constant of this file and always parses.
        if (!parsed)
            std::abort();
        return *parsed;
    }();
    return endpoint;
}

std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text)
{
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8443"
    // splits into "[::1]" and "8443". Without brackets, "::1:8443" leaves the host "::1", which is
    // not an IPv4 literal and gives nothing.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    // Leading zeros are allowed here, so "08443" means 8443. Port 0 passes too; 65536 does not.
    // The upper limit is what lets the cast below keep the whole number.
    auto port = parse_decimal(text.substr(colon + 1), std::numeric_limits<unsigned short>::max(), true);
    if (!port)
        return std::nullopt;
    auto host = text.substr(0, colon);
    auto port_number = static_cast<unsigned short>(*port);

    // The length check keeps front() and back() off an empty host, which a text such as ":8443"
    // produces.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        boost::system::error_code ec;
        // The error_code overload reports a malformed address through ec, where the plain one
        // would throw.
        auto address = boost::asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
        if (ec)
            return std::nullopt;
        return boost::asio::ip::tcp::endpoint(address, port_number);
    }
    if (auto address = parse_ipv4_literal(host))
        return boost::asio::ip::tcp::endpoint(*address, port_number);
    return std::nullopt;
}

// Built from the option table instead of CLI11's own formatter, so -h and -V, which have no rows,
// are written out at the end and must match the flags set in build_command.
std::string server_help_text(EnvironmentLookup const& environment)
{
    constexpr std::string_view name_indent = "      ";
    constexpr std::string_view text_indent = "          ";

    std::string out;
    out += about_text;
    out += "\n\n";
    out += usage_line;
    out += "\n\nOptions:\n";
    for (auto const& definition : option_definitions) {
        out += name_indent;
        out += definition.name;
        if (definition.kind == OptionKind::Value) {
            out += " <";
            out += definition.value_name;
            out += '>';
        }
        out += '\n';
        out += text_indent;
        if (!definition.help.empty()) {
            out += definition.help;
            out += ' ';
        }
        out += "[env: ";
        out += definition.env;
        // An unset variable looks the same as an empty one: "[env: VELMORA_BIND=]". The password
        // row ends after the name.
        if (definition.env_display == EnvDisplay::WithValue) {
            out += '=';
            out += environment(std::string(definition.env)).value_or("");
        }
        out += ']';
        if (!definition.default_text.empty()) {
            out += " [default: ";
            out += definition.default_text;
            out += ']';
        }
        out += "\n\n";
    }
    out += "  -h, --help\n";
    out += text_indent;
    out += "Print help\n\n";
    out += "  -V, --version\n";
    out += text_indent;
    out += "Print version\n";
    return out;
}

ParseOutcome parse_server_config(std::vector<std::string> const& args, EnvironmentLookup const& environment)
{
    CLI::App app { std::string(about_text), server_program_name };
    std::array<CLI::Option*, OptionCount> options {};
    build_command(app, options);

    // CLI11 takes the arguments without the program name, last one first.
    std::vector<std::string> reversed;
    // Leaves out args[0], which is the last element in reverse order: {"velmora-server", "--bind",
    // "[::1]:8443"} becomes {"[::1]:8443", "--bind"}. With no arguments at all, rend() - 1 would
    // step outside the range, hence the check.
    if (!args.empty())
        reversed.assign(args.rbegin(), args.rend() - 1);

    try {
        app.parse(std::move(reversed));
        // Stays inside the try block, because config_from reports its errors by throwing
        // CommandLineError.
        return config_from(options, environment);
    } catch (CLI::CallForHelp const&) {
        // CLI11 derives its help and version signals from ParseError, so their handlers must come
        // before the general one, or --help would end as an error. Help also works without
        // --data-dir, as parsing throws before config_from checks for it.
        return ParseExit { exit_code_success, server_help_text(environment) };
    } catch (CLI::CallForVersion const& version) {
        return ParseExit { exit_code_success, std::string(version.what()) + "\n" };
    } catch (CLI::ParseError const& error) {
        return ParseExit { exit_code_command_line_error, error_output(error.what()) };
    } catch (CommandLineError const& error) {
        return ParseExit { exit_code_command_line_error, error_output(error.message) };
    }
}

} // namespace velmora
