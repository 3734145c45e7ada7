#pragma once
// A stage's timer: reads the clock only when the log admits Info for the
// pdf target, so a quiet log costs no clock reads.

#include "logging/log.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora::pdf {

class StageTimer {
public:
    static StageTimer start()
    {
        StageTimer timer;
        if (logging::Facade::global().enabled(logging::Level::Info, logging::targets::pdf))
            timer.m_started = std::chrono::steady_clock::now();
        return timer;
    }
    // Whole milliseconds, truncated; nullopt when the clock was not read.
    std::optional<std::int64_t> elapsed_ms() const
    {
        if (!m_started)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *m_started).count();
    }

private:
    std::optional<std::chrono::steady_clock::time_point> m_started;
};

// "pdf.stage <name> ms=<n>" (and " bytes=<n>" when given), when it was timed.
void log_stage(char const* name, StageTimer const& timer, std::optional<std::size_t> bytes = std::nullopt);

} // namespace velmora::pdf
