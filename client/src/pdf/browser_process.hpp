#pragma once
// What the browser road asks of the system, in one form per platform
// (fallback_browser.cpp for POSIX, windows/fallback_browser_windows.cpp);
// the road itself, from choosing the browser to the rename over dest, is
// written once in fallback_browser.cpp.

#include "pdf/error_text.hpp"
#include "velmora/common/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::pdf::browser_process {

struct BrowserEnd {
    std::optional<int> exit_code; // nothing when a signal ended it
    std::string stderr_bytes;
    bool timed_out = false;
};

// Whether the candidate's metadata can be read (a folder counts).
bool exists(std::string const& candidate);

// The page file's address as the browser is given it; the error is the reason.
Result<std::string, ErrorText> page_url(std::filesystem::path const& page);

// A work item's path as the browser's arguments carry it (UTF-8).
std::string argument_path(std::filesystem::path const& path);

// Whether the browser needs "--no-sandbox" (Linux as root).
bool needs_no_sandbox();

// Runs the browser with standard input empty and both output streams drained
// together, waits at most `limit`, and ends everything it started. The error
// is the system's text.
Result<BrowserEnd, std::string> run(std::string const& program, std::vector<std::string> const& arguments, std::chrono::milliseconds limit);

// Read by path: the browser may have replaced the file instead of writing into it.
bool starts_like_pdf(std::filesystem::path const& path);

} // namespace velmora::pdf::browser_process
