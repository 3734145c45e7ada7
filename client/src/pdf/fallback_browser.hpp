#pragma once
// The browser road: an installed Chromium-family browser prints the page in
// headless mode. The candidate lists of the three platforms are data
// compiled everywhere; the build's own is chosen at compile time, and tests
// hand in their own through the options.

#include "error/app_error.hpp"

#include "velmora/common/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pdf {

struct BrowserList {
    std::vector<std::string> candidates;
    std::string_view none_found;
};

BrowserList const& linux_browsers();
BrowserList const& windows_browsers();
BrowserList const& macos_browsers();
// This build's own.
BrowserList const& platform_browsers();

// The arguments after the program, in order; `no_sandbox` (Linux as root)
// puts "--no-sandbox" just before the page address, which stays last.
std::vector<std::string> browser_arguments(std::string const& profile_folder, std::string const& print_target, std::string const& page_url, bool no_sandbox);

// "browser exited with code Some(<n>); stderr: <stderr>", or "None" when a
// signal ended it; the error output decoded lossily, untrimmed.
std::string exit_message(std::optional<int> exit_code, std::string_view stderr_bytes);

// "browser timed out after 120 s" (whole seconds), else in ms.
std::string timed_out_message(std::chrono::milliseconds limit);

struct FallbackOptions {
    std::vector<std::string> candidates;
    std::string_view none_found;
    std::chrono::milliseconds time_limit;
};

// Chooses the first candidate whose metadata can be read (a folder counts),
// writes the page to ".tmpXXXXXX.html" and a fresh profile ".tmpXXXXXX" in
// the temporary folder, creates dest's folders, and lets the browser print
// into a new file beside dest, which is renamed over dest only when it holds
// a PDF. The work items are removed on every way out, the profile first.
Result<void, error::AppError> fallback_headless_browser(std::string const& html, std::string const& dest, FallbackOptions const& options);

} // namespace velmora::pdf
