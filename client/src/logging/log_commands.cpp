/*
 * Backs the interface's log commands: decoding an entry and passing it to the facade, and locating
 * or showing the log's folder. An entry goes through read_frontend_log_entry, then log_frontend,
 * which maps its level text. The folder commands all start from log_directory, so the path shown
 * and the folder opened agree.
 */
#include "logging/log_commands.hpp"
#include "text/path_text.hpp"

#include "logging/file_logger.hpp"
#include "text/os_error.hpp"

#include "velmora/common/strict_json.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

namespace velmora::logger {

Result<FrontendLogEntry, DecodeError> read_frontend_log_entry(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "FrontendLogEntry", { "level", "target", "message" }));
    return FrontendLogEntry { TRY(reader.required_string("level")), TRY(reader.required_string("target")), TRY(reader.required_string("message")) };
}

logging::Level frontend_level(std::string_view level)
{
    auto const lower = ascii_lower(level);
    if (lower == "error" || lower == "err")
        return logging::Level::Error;
    if (lower == "warn" || lower == "warning")
        return logging::Level::Warn;
    if (lower == "debug")
        return logging::Level::Debug;
    if (lower == "trace")
        return logging::Level::Trace;
    return logging::Level::Info;
}

void log_frontend(FrontendLogEntry const& entry, logging::Facade& facade)
{
    // The entry's own target goes into the text, while filtering uses the fixed frontend target.
    // Level "warning", target "editor" and message "slow" give a Warn record "[editor] slow".
    // Braces in the message stay as they are because it is an argument, not the format string.
    VELMORA_LOG_TO(facade, frontend_level(entry.level), logging::targets::frontend, "[{}] {}", entry.target, entry.message);
}

Result<std::filesystem::path, error::AppError> log_directory(storage::AppDirs const& app_dirs)
{
    return app_dirs.data_dir();
}

Result<std::string, error::AppError> log_file_path(storage::AppDirs const& app_dirs)
{
    auto const folder = TRY(log_directory(app_dirs));
    return lossy_utf8(text::path_utf8(folder / system_log::log_file_name));
}

Result<void, error::AppError> open_log_directory(storage::AppDirs const& app_dirs, platform::Launcher& launcher, std::string_view file_manager)
{
    auto const folder = TRY(log_directory(app_dirs));
    // Recreates the folder when it was removed while the client ran.
    std::error_code unreadable;
    // A status that can't be read is treated like a missing folder: create_directories then either
    // succeeds or supplies the error to report.
    if (std::filesystem::status(folder, unreadable).type() == std::filesystem::file_type::not_found || unreadable) {
        std::error_code failure;
        std::filesystem::create_directories(folder, failure);
        if (failure)
            return error::AppError::other(text::os_error_text(failure));
    }
    auto launched = launcher.open(text::path_utf8(folder));
    if (!launched)
        return error::AppError::other(fmt::format("could not launch {}: {}", file_manager, launched.error()));
    return {};
}

} // namespace velmora::logger
