/*
 * Builds the report in one string, returning early for no cause and for a single one, so only two
 * or more reach the numbering loop.
 */
#include "core/failure_report.hpp"

#include <fmt/format.h>

namespace velmora {

std::string render_failure_report(StartupFailure const& failure)
{
    std::string report = "Error: " + failure.message + "\n";
    if (failure.causes.empty())
        return report;
    report += "\nCaused by:\n";
    if (failure.causes.size() == 1) {
        report += "    " + failure.causes.front() + "\n";
        return report;
    }
    // Index 0 gives "    0: " and index 10 "   10: ", which keeps the texts aligned.
    for (std::size_t index = 0; index < failure.causes.size(); ++index)
        report += fmt::format("{:>5}: {}\n", index, failure.causes[index]);
    return report;
}

} // namespace velmora
