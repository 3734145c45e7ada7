/*
 * Turns a comma-separated filter such as "warn,net=debug" into directives, and tells whether a
 * directive's target applies to a log target. parse returns one directive per target, longest
 * target first, so a caller that takes the first one accepted by covers gets the most specific; an
 * empty target, which covers everything, comes last. One malformed entry refuses the whole text.
 */
#include "velmora/common/log_filter.hpp"

#include "velmora/common/ascii.hpp"

#include <algorithm>

namespace velmora::log_filter {

namespace {

std::optional<Verbosity> parse_verbosity(std::string_view text)
{
    struct Name {
        std::string_view name;
        Verbosity verbosity;
    };
    static constexpr Name names[] = {
        { "off", Verbosity::Off }, { "error", Verbosity::Error }, { "warn", Verbosity::Warn },
        { "info", Verbosity::Info }, { "debug", Verbosity::Debug }, { "trace", Verbosity::Trace },
    };
    for (auto const& entry : names) {
        // The table is lower case, so only the input is folded: "WARN" matches. The size test must
        // come first, as std::equal would read past a shorter name.
        bool const same = text.size() == entry.name.size() && std::equal(text.begin(), text.end(), entry.name.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
        if (same)
            return entry.verbosity;
    }
    return std::nullopt;
}

bool is_target_name(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

} // namespace

std::optional<std::vector<Directive>> parse(std::string_view text)
{
    std::vector<Directive> directives;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        auto part = trim_blanks(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // One past the end stops the loop; a trailing comma leaves start equal to the size and
        // yields a last empty part, which is skipped.
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (part.empty())
            continue;

        auto equals = part.find('=');
        if (equals == std::string_view::npos) {
            // A level name wins over a target name: "debug" sets the level for the empty target,
            // "net" means net at Trace.
            if (auto verbosity = parse_verbosity(part))
                directives.push_back({ {}, *verbosity });
            else if (is_target_name(part))
                directives.push_back({ std::string(part), Verbosity::Trace });
            else
                return std::nullopt;
            continue;
        }
        auto target = trim_blanks(part.substr(0, equals));
        auto verbosity = parse_verbosity(trim_blanks(part.substr(equals + 1)));
        if (!is_target_name(target) || !verbosity)
            return std::nullopt;
        directives.push_back({ std::string(target), *verbosity });
    }
    if (directives.empty())
        return std::nullopt;

    std::vector<Directive> unique;
    // Backwards, so the last of repeated targets wins: "net=info,net=debug" keeps debug.
    for (auto it = directives.rbegin(); it != directives.rend(); ++it) {
        bool seen = std::any_of(unique.begin(), unique.end(), [&](Directive const& kept) { return kept.target == it->target; });
        if (!seen)
            unique.push_back(*it);
    }
    // The order among equal lengths does not matter: two different targets of one length cannot
    // both begin the same name.
    std::stable_sort(unique.begin(), unique.end(), [](Directive const& a, Directive const& b) { return a.target.size() > b.target.size(); });
    return unique;
}

bool covers(std::string_view directive_target, std::string_view target)
{
    if (directive_target.empty())
        return true;
    if (!target.starts_with(directive_target))
        return false;
    // "net" covers "net" and "net::http" but not "network".
    auto rest = target.substr(directive_target.size());
    return rest.empty() || rest.starts_with("::");
}

} // namespace velmora::log_filter
