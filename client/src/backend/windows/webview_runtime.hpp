#pragma once
// Where the web views come from: the WebView2 runtime through the SDK's
// loader (WebView2Loader.dll beside velmora.exe), or, in tests, a stand-in
// environment handed in at this seam in place of the loader's.

#include "backend/windows/com.hpp"

#include "velmora/common/result.hpp"

#include <memory>
#include <string>

namespace velmora::platform::windows {

// Why no runtime can be used (no runtime installed, no loader).
struct MissingRuntime {
    std::string reason;
};

class WebViewRuntime {
public:
    virtual ~WebViewRuntime() = default;
    // The installed runtime's version, or why there is none (no runtime, no
    // loader): checked before any window is made.
    virtual Result<std::string, MissingRuntime> version() = 0;
    // Starts creating the environment; `done` is called once, later, on
    // this thread (through its message loop), unless this fails at once.
    virtual HRESULT create_environment(std::wstring const& user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) = 0;
};

// The SDK's loader, loaded from the program's own folder only.
std::unique_ptr<WebViewRuntime> loader_runtime();

// What the user reads in a message box when the runtime is missing; the
// program then stops as at any fatal start-up failure (status 101).
inline constexpr char const* missing_runtime_title = "Velmora cannot start";
std::string missing_runtime_text(std::string const& reason);

// Options for the environment: the application scheme "velmora" registered
// as secure, with an authority ("velmora://app/…"), so the page's origin and
// its storage are the same as on Linux.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

} // namespace velmora::platform::windows
