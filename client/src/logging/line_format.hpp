#pragma once
// One log line: "2026-03-01T08:15:02.045Z  [INFO ] velmora_lib - message\n".
// UTC with milliseconds and a literal Z, two blanks, the level padded to five
// characters inside the brackets, the target, " - ", the message as it is
// (line feeds and all) and one line feed.

#include "logging/log.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace velmora::system_log {

std::string format_time(std::chrono::system_clock::time_point time);
std::string format_line(std::chrono::system_clock::time_point time, logging::Level level, std::string_view target, std::string_view message);

} // namespace velmora::system_log
