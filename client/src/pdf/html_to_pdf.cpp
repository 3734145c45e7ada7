/*
 * Tries the native road first and calls the fallback only when that fails. The fallback is passed
 * in as a function, and browser_fallback makes the one that runs a real browser.
 */
#include "pdf/html_to_pdf.hpp"

#include "logging/log.hpp"

namespace velmora::pdf {

Fallback browser_fallback(PdfOptions const& options)
{
    // Captures options by reference, so they must outlive the returned function; the browser list
    // and limit are read at each call.
    return [&options](std::string const& html, std::string const& dest) {
        return fallback_headless_browser(html, dest, { options.browsers, platform_browsers().none_found, options.browser_limit });
    };
}

Result<void, error::AppError> html_to_pdf(PdfShell& shell, std::string const& html, std::string const& dest, PdfOptions const& options, Fallback const& fallback)
{
    VELMORA_LOG(logging::Level::Info, logging::targets::pdf, "html_to_pdf start; html_len={} output={}", html.size(), dest);
    auto const native = native_attempt(shell, html, dest, options);
    if (native) {
        VELMORA_LOG(logging::Level::Info, logging::targets::pdf, "html_to_pdf done via native webview");
        return {};
    }
    // The native error is logged before the fallback starts, as the caller does not get to see it.
    VELMORA_LOG(logging::Level::Warn, logging::targets::pdf, "native PDF render failed ({}); falling back to headless browser", native.error().display());
    // An empty function would throw here.
    auto const fallen_back = fallback(html, dest);
    if (!fallen_back) {
        VELMORA_LOG(logging::Level::Error, logging::targets::pdf, "html_to_pdf fallback failed: {}", fallen_back.error().display());
        return fallen_back.error();
    }
    VELMORA_LOG(logging::Level::Info, logging::targets::pdf, "html_to_pdf done via fallback browser");
    return {};
}

} // namespace velmora::pdf
