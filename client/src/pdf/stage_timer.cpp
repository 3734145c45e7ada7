/*
 * Writes the log line for a finished stage, with its milliseconds and, when given, its byte count;
 * a timer that never started logs nothing.
 */
#include "pdf/stage_timer.hpp"

namespace velmora::pdf {

void log_stage(char const* name, StageTimer const& timer, std::optional<std::size_t> bytes)
{
    auto const ms = timer.elapsed_ms();
    if (!ms)
        return;
    if (bytes)
        VELMORA_LOG(logging::Level::Info, logging::targets::pdf, "pdf.stage {} ms={} bytes={}", name, *ms, *bytes);
    else
        VELMORA_LOG(logging::Level::Info, logging::targets::pdf, "pdf.stage {} ms={}", name, *ms);
}

} // namespace velmora::pdf
