#pragma once
// The log commands the interface calls: writing its own entries into the
// client log, and finding or showing the folder the log lives in.

#include "logging/log.hpp"
#include "platform/launcher.hpp"
#include "storage/app_dirs.hpp"

#include "velmora/common/decode_error.hpp"
#include "velmora/common/result.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace velmora::logger {

// The argument `entry` of log_frontend; all three fields are required.
struct FrontendLogEntry {
    std::string level;
    std::string target;
    std::string message;
};
Result<FrontendLogEntry, DecodeError> read_frontend_log_entry(nlohmann::json const& value);

// "error"/"err", "warn"/"warning", "debug", "trace" in any ASCII case; anything else is Info.
logging::Level frontend_level(std::string_view level);

// Logs "[{target}] {message}" under target velmora_lib::frontend; without a
// sink, or below the maximum level (debug, trace), nothing is written.
void log_frontend(FrontendLogEntry const& entry, logging::Facade& facade = logging::Facade::global());

// The data folder, in which the log lies; creates nothing. Fails with
// Other("cannot resolve project directories").
Result<std::filesystem::path, error::AppError> log_directory(storage::AppDirs const& app_dirs);

// The log file's full path as text (bytes that are not UTF-8 become U+FFFD);
// the file need not exist.
Result<std::string, error::AppError> log_file_path(storage::AppDirs const& app_dirs);

// Shows the data folder in the file manager, creating it first when it is
// missing (a file in its place counts as present). Fails with Other: the
// system's text alone when it cannot be created, or
// "could not launch {file manager}: {}".
// `file_manager` names the program in that text (this desktop's by default).
Result<void, error::AppError> open_log_directory(storage::AppDirs const& app_dirs, platform::Launcher& launcher,
    std::string_view file_manager = platform::file_manager_name);

} // namespace velmora::logger
