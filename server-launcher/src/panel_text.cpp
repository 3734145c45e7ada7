/*
 * Stateless conversions from process state, elapsed time and log lines to display values; no lock
 * is taken, so the caller must keep the log unchanged during the join.
 */
#include "panel_text.hpp"

#include <cstdio>

namespace velmora::launcher {

StatusView status_view(bool running, std::optional<std::int32_t> exit_code)
{
    // Tested first, so an exit code still set while running is not shown.
    if (running)
        return { "\u25CF", "Running", running_colour };
    if (exit_code)
        return { "\u25CF", "Stopped (exit " + std::to_string(*exit_code) + ")", stopped_colour };
    return { "\u25CB", "Idle", idle_colour };
}

std::string uptime_text(std::chrono::seconds elapsed)
{
    // A negative span counts as zero; 3599 s gives 59:59 and 3725 s gives 01:02:05.
    long long s = elapsed.count() < 0 ? 0 : elapsed.count();
    char text[48];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld", s / 60, s % 60);
    return text;
}

std::string join_log(std::deque<std::string> const& lines)
{
    std::string text;
    for (auto const& line : lines) {
        // Compares addresses, not text, so a later line equal to the first still gets its
        // separator.
        if (&line != &lines.front())
            text += '\n';
        text += line;
    }
    return text;
}

bool flash_visible(std::chrono::steady_clock::duration age)
{
    // The cast drops fractions: 4.9 s counts as 4 and shows, 5.0 s does not.
    return std::chrono::duration_cast<std::chrono::seconds>(age) < flash_duration;
}

} // namespace velmora::launcher
