#pragma once
// What the native road needs of the desktop shell, behind one seam: build
// the hidden window on the main thread (its reply awaited), find it, run the
// platform's capture with its web view, and close it (posted, not awaited).
// Implementations: over platform::Windows (windows_pdf_shell), a headless
// one whose every build fails, and the tests' fake.

#include "pdf/one_shot.hpp"
#include "pdf/result_slot.hpp"

#include "velmora/common/result.hpp"

#include <memory>
#include <string>

namespace velmora::pdf {

// Success, or the shell error's text.
using BuildOutcome = Result<void, std::string>;

struct WindowSize {
    int width;
    int height;
};

class PdfShell {
public:
    virtual ~PdfShell() = default;
    // Posts the build to the main thread; `reply` gets its outcome once the
    // page has finished loading, and goes unsent when the job is dropped.
    // The error: the post was refused.
    virtual Result<void, std::string> post_build(std::string const& label, std::string const& url, WindowSize size, OneShotSender<BuildOutcome> reply) = 0;
    // Whether a window has the label.
    virtual bool find(std::string const& label) = 0;
    // Runs the platform's capture with the window's web view on the main
    // thread; it fills `slot`. The error: the request was refused.
    virtual Result<void, std::string> start_render(std::string const& label, std::shared_ptr<PdfResultSlot> slot) = 0;
    // Posts the close; a refused post is ignored, nothing is awaited.
    virtual void post_close(std::string const& label) = 0;
};

// For processes without windows (velmora-invoke): every build fails with
// "no web view in this process", so the browser road runs at once.
PdfShell& headless_pdf_shell();

} // namespace velmora::pdf
