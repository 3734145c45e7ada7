#pragma once
// pdf_from_html's flow: the native road (the hidden print view), then, on
// any failure of it, the browser road. Every stage of the native road is
// timed in the log under "velmora_lib::pdf".

#include "error/app_error.hpp"
#include "pdf/fallback_browser.hpp"
#include "pdf/pdf_shell.hpp"

#include "velmora/common/result.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velmora::pdf {

// The bounds and the browser list; tests shorten and replace them.
struct PdfOptions {
    std::vector<std::string> browsers = platform_browsers().candidates;
    std::chrono::milliseconds layout_pause { 200 };
    std::chrono::milliseconds render_limit { 60'000 };
    std::chrono::milliseconds browser_limit { 120'000 };
};

using Fallback = std::function<Result<void, error::AppError>(std::string const& html, std::string const& dest)>;

// The browser road with the options' list and bound, and this build's no-browser text.
Fallback browser_fallback(PdfOptions const& options);

// The native road: page file, hidden window, pause, capture, close, then the
// PDF written beside dest and renamed over it. The page file is gone and the
// window closed (once built) on every way out.
Result<void, error::AppError> native_attempt(PdfShell& shell, std::string const& html, std::string const& dest, PdfOptions const& options);

// The two roads and their log lines. The caller sees only the fallback's
// error; the native one goes to the Warn line.
Result<void, error::AppError> html_to_pdf(PdfShell& shell, std::string const& html, std::string const& dest, PdfOptions const& options, Fallback const& fallback);

} // namespace velmora::pdf
