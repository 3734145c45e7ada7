#pragma once
// The Windows backend: a Win32 window hosting a WebView2 web view. The loop
// is the main thread's message loop (platform/main_thread_windows.cpp), so
// jobs of the rest of the client run beside window messages and the web
// views' callbacks, as on Linux.

#include "backend/windows/webview_runtime.hpp"
#include "backend/windows/win_dialogs.hpp"
#include "platform/platform.hpp"

#include <chrono>
#include <memory>

namespace velmora::platform::windows {

struct WinBackendOptions {
    // Tests substitute recorders; null means the real dialogs and notifier.
    Dialogs* dialogs = nullptr;
    Notifier* notifier = nullptr;
    // Where the web views come from; null means the SDK's loader. Tests hand
    // in a stand-in environment here.
    WebViewRuntime* runtime = nullptr;
    // How long the close waits for the page's last save.
    std::chrono::milliseconds close_bound { 5'000 };
};

class WinBackend final : public Backend {
public:
    explicit WinBackend(WinBackendOptions options = {});
    ~WinBackend() override;

    Dialogs& dialogs() override;
    Notifier& notifier() override;
    // Fails (after a message box naming what to install) when no WebView2
    // runtime is installed.
    Result<std::unique_ptr<Platform>, std::string> create(PlatformSetup const& setup) override;

private:
    WinBackendOptions m_options;
    std::unique_ptr<WebViewRuntime> m_loader;
    WinDialogs m_win_dialogs;
    WinNotifier m_win_notifier;
};

} // namespace velmora::platform::windows
