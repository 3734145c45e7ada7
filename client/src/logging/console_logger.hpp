#pragma once
// The fallback sink when no file log could be installed: lines on standard
// error, filtered by VELMORA_LOG (the variable the server reads too).

#include "logging/log.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::logging {

inline constexpr char const* filter_variable = "VELMORA_LOG";

// The server's filter rule (velmora/common/log_filter.hpp): "level",
// "target=level" or a bare "target" (every level), the most specific target
// deciding. Without the variable, or when it cannot be read, only Error passes.
class EnvFilter {
public:
    static EnvFilter parse(std::optional<std::string> const& text);

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level any directive lets through.
    LevelFilter max_level() const;

private:
    struct Directive {
        std::string target; // empty: every target
        LevelFilter level;
    };
    std::vector<Directive> m_directives;
};

// Fills the facade's slot with the console sink unless it is filled already
// (then nothing changes), and sets the maximum level from the filter.
void install_console_logger(Facade& facade, std::optional<std::string> const& filter_text,
    std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now);

} // namespace velmora::logging
