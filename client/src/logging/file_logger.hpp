#pragma once
// The one log sink of the client: velmora.log in the data folder, rotated to
// velmora.log.1 (one older generation) after a write takes it past 2 MiB.
//
// Threads: any thread may log. A line is formatted before the lock is taken;
// the write, the size check and the rotation happen under it, so lines never
// interleave and only one thread rotates at a time. Nothing under the lock
// throws. (C++ mutexes are not poisoned by a failure of their holder, so the
// case of a poisoned lock that drops later lines cannot arise.)

#include "logging/log.hpp"

#include "velmora/common/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

namespace velmora::system_log {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// A write that leaves the file larger than this rotates it.
inline constexpr std::uint64_t rotation_limit = 2'097'152;
inline constexpr char const* log_file_name = "velmora.log";
inline constexpr char const* rotated_file_name = "velmora.log.1";

class FileLogger final : public logging::Sink {
public:
    // Creates the parent folder with missing parents (0777 less the umask) and
    // opens `path` for appending (created 0666 less the umask).
    static Result<std::unique_ptr<FileLogger>, std::error_code> open(std::filesystem::path path, Clock clock);
    ~FileLogger() override;

    // Targets beginning with "velmora", and "panic", pass at Info and above;
    // every other target at Warn and above.
    static bool passes(logging::Level level, std::string_view target);

    bool enabled(logging::Level level, std::string_view target) const override { return passes(level, target); }
    void log(logging::Record const& record) override;
    // Lines go straight to the file unbuffered; this only waits for a write in progress.
    void flush() override;

    std::filesystem::path const& path() const { return m_path; }

private:
    FileLogger(std::filesystem::path path, int fd, Clock clock);
    // Under m_lock. Every error is ignored; the next write tries again.
    void rotate_if_needed() noexcept;

    std::filesystem::path const m_path;
    std::filesystem::path const m_rotated_path;
    Clock const m_clock;
    std::mutex m_lock;
    int m_fd; // guarded by m_lock
};

// Installs the file log of `directory` into `facade` once: when the facade
// already has a sink this does nothing. On failure it writes
// "velmora: could not open system log at "…": …" to standard error and
// leaves the facade without a sink. On success the maximum level is Info and
// "system log initialised at "…"" is the first line.
void install(logging::Facade& facade, std::filesystem::path const& directory, Clock clock = std::chrono::system_clock::now);

} // namespace velmora::system_log
