#pragma once
// Which window may call which command, checked before anything runs. The
// client's own commands need no grant but answer only the main window; the
// shell services answer only windows the capability names, and only within
// their scope.

#include "shell/app_config.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

struct Verdict {
    enum class Kind { Allowed, Refused, Unknown };
    Kind kind;
    std::string refusal; // Refused: the text the page's call is rejected with

    static Verdict allowed() { return { Kind::Allowed, {} }; }
    static Verdict refused(std::string text) { return { Kind::Refused, std::move(text) }; }
    static Verdict unknown() { return { Kind::Unknown, {} }; }
};

class Capability {
public:
    // `own_commands`: the client's commands (names compared exactly).
    Capability(CapabilityConfig config, std::vector<std::string_view> own_commands);

    // Unknown when the name is neither an own command nor a shell service
    // (the caller answers "unknown command: …"). A missing or mistyped scope
    // argument is left to the service's decoding.
    Verdict decide(std::string_view window_label, std::string_view command, nlohmann::json const& arguments) const;

private:
    bool is_own(std::string_view command) const;
    bool is_granted(std::string_view command) const;
    Verdict within_scope(std::string_view command, nlohmann::json const& arguments) const;

    CapabilityConfig m_config;
    std::vector<std::string_view> m_own_commands;
};

} // namespace velmora::shell
