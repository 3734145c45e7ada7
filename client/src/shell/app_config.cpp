/*
 * Parses semantic versions and assembles the client's fixed configuration. The parser cuts the
 * text from the back: build metadata first, then the pre-release, then the three numbers at their
 * dots, each step working on what the one before left over. The configuration is filled with its
 * constants first; its version string is then parsed, and a failure is returned with the offending
 * text in place of the configuration.
 */
#include "shell/app_config.hpp"

#include "shell/service_names.hpp"

#include "velmora/common/version.hpp"

#include <charconv>

namespace velmora::shell {

namespace {

bool is_identifier_character(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// ASCII digits only. Empty text is not numeric, which is how parse_number refuses the middle of
// "1..3".
bool is_numeric(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers; numeric ones of a pre-release have no leading zero.
Result<void, std::string> check_identifiers(std::string_view text, std::string_view what, bool numbers_without_zeros)
{
    // Each turn checks the identifier before the next dot. For the pre-release "rc.01", "rc"
    // passes and "01" is refused, while "0" and "01a" would pass. A trailing dot leaves empty
    // text, which the next turn reports as an empty identifier.
    while (true) {
        auto const dot = text.find('.');
        auto const identifier = text.substr(0, dot);
        if (identifier.empty())
            return std::string(what) + " has an empty identifier";
        for (char c : identifier) {
            if (!is_identifier_character(c))
                return std::string(what) + " has a character outside [0-9A-Za-z-]";
        }
        if (numbers_without_zeros && is_numeric(identifier) && identifier.size() > 1 && identifier.front() == '0')
            return std::string(what) + " has a number with a leading zero";
        if (dot == std::string_view::npos)
            return {};
        text.remove_prefix(dot + 1);
    }
}

Result<unsigned long, std::string> parse_number(std::string_view text, std::string_view what)
{
    if (!is_numeric(text))
        return std::string(what) + " is not a number";
    if (text.size() > 1 && text.front() == '0')
        return std::string(what) + " has a leading zero";
    unsigned long value = 0;
    // The text is known to be all digits, so only overflow can fail here. The limit follows the
    // platform's unsigned long: where that has 32 bits, as on Windows, 4294967296 is refused.
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::string(what) + " is out of range";
    return value;
}

constexpr char const* compiled_version = product_version;

} // namespace

Result<SemanticVersion, std::string> parse_semantic_version(std::string_view text)
{
    SemanticVersion version;
    // The "+" must be cut before the "-", because build metadata may contain hyphens: in
    // "1.2.3+a-b" the hyphen belongs to the build.
    if (auto const plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        TRY(check_identifiers(version.build, "build metadata", false));
        text = text.substr(0, plus);
    }
    // The first hyphen starts the pre-release and later ones are part of it: "1.2.3-rc-1" gives
    // "rc-1".
    if (auto const minus = text.find('-'); minus != std::string_view::npos) {
        version.pre_release = std::string(text.substr(minus + 1));
        TRY(check_identifiers(version.pre_release, "pre-release", true));
        text = text.substr(0, minus);
    }
    auto const first_dot = text.find('.');
    auto const second_dot = first_dot == std::string_view::npos ? first_dot : text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos)
        return std::string("expected MAJOR.MINOR.PATCH");
    version.major = TRY(parse_number(text.substr(0, first_dot), "major version"));
    // For "1.20.3" the dots are at 1 and 4, so the length is 4 - 1 - 1 = 2 and the text "20".
    version.minor = TRY(parse_number(text.substr(first_dot + 1, second_dot - first_dot - 1), "minor version"));
    version.patch = TRY(parse_number(text.substr(second_dot + 1), "patch version"));
    return version;
}

Result<AppConfig, std::string> build_app_config()
{
    AppConfig config {
        .identity = { .product_name = "velmora", .version = compiled_version, .identifier = "com.dorvik.velmora", .package_name = "velmora" },
        .version = {},
        .main_window = {
            .label = "main",
            .page = "index.html",
            .title = "Velmora",
            .width = 1280,
            .height = 800,
            .min_width = 900,
            .min_height = 600,
        },
        .capability = {
            .window_label = "main",
            // The dialogs, the notification query and notice, and the opener.
            .granted = { services::dialog_open, services::dialog_save, services::notification_is_permission_granted,
                services::notification_notify, services::opener_open_url, services::opener_open_path },
            .opener_url_scope = { "mailto:*", "tel:*", "http://*", "https://*" },
        },
        .content_security_policy = app_content_security_policy(),
        .bundle_icons = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" },
    };
    auto version = parse_semantic_version(config.identity.version);
    if (!version)
        return "version \"" + std::string(config.identity.version) + "\": " + version.error();
    config.version = std::move(*version);
    return config;
}

} // namespace velmora::shell
