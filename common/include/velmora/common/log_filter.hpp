#pragma once
// The VELMORA_LOG filter text, one rule for the server and the desktop
// client: comma-separated directives, each a level for every target
// ("debug"), a level for a target ("velmora_server::http=debug") or a bare
// target for every level ("chatty"). Levels: off, error, warn, info, debug,
// trace, in any case. Blanks and tabs around directives, targets and levels
// are ignored. A directive that cannot be read makes the whole text
// unreadable, and each program then keeps its own default. A target covers
// itself and its module-path children: "velmora_server" covers
// "velmora_server::http" but not "velmora_serverx".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::log_filter {

// How much a directive lets through: nothing, or its level and the less
// verbose ones.
enum class Verbosity { Off, Error, Warn, Info, Debug, Trace };

struct Directive {
    std::string target; // empty: every target
    Verbosity verbosity;

    bool operator==(Directive const&) const = default;
};

// The directives of `text`, most specific (longest target) first, a later
// directive for the same target replacing an earlier one. Nothing when a
// directive is unreadable (an unknown level, a target with characters other
// than letters, digits and "_:-.") or when there is no directive at all.
std::optional<std::vector<Directive>> parse(std::string_view text);

// Whether `directive_target` covers `target` (the empty target covers all).
// The first directive in parse()'s order that covers a target decides for it;
// when none does, the event is dropped.
bool covers(std::string_view directive_target, std::string_view target);

} // namespace velmora::log_filter
