#pragma once
// The desktop shell behind one seam: the loop, the main window and a
// registry of windows by label. The Linux backend is GTK with WebKitGTK
// (backend/gtk/); a Windows (WebView2) or macOS (WKWebView) backend
// implements the same interface, with its own dialogs and notifier.
//
// Threads: every member is called on the main thread (the thread that runs
// GLib's default main context), except quit(), which any thread may call.

#include "platform/dialogs.hpp"
#include "platform/launcher.hpp"
#include "platform/main_thread.hpp"
#include "platform/notifier.hpp"
#include "shell/app_config.hpp"
#include "shell/packed_files.hpp"

#include "velmora/common/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::shell {
class BridgeRouter;
}

namespace velmora::pdf {
class PdfResultSlot;
}

namespace velmora::platform {

// The backend's own web view object (WebKitWebView* on Linux), handed to a
// job for the duration of the call only.
struct NativeWebView;
using WebViewJob = std::function<void(NativeWebView*)>;
// Success, or the shell error's text.
using HiddenWindowReply = std::function<void(Result<void, std::string>)>;

class Windows {
public:
    virtual ~Windows() = default;
    virtual bool find(std::string_view label) const = 0;
    // Closing the main window ends the loop.
    virtual void close(std::string_view label) = 0;
    // Runs `job` with the window's view now, on the main thread; false when
    // no window has that label.
    virtual bool with_webview(std::string_view label, WebViewJob const& job) = 0;

    // The PDF print view: a window that is never shown, `width` × `height`,
    // registered under `label` (so find, with_webview and close work on it),
    // whose view runs no script, carries no bridge, keeps no storage and
    // loads nothing but `url`. `reply` is called once: success when the page
    // has finished loading, or the error's text. A window closed before that
    // drops `reply` uncalled.
    virtual void build_hidden_window(std::string const& label, std::string const& url, int width, int height, HiddenWindowReply reply) = 0;
    // Prints the view's page to PDF and fills `slot` with the bytes or the
    // error text, once, possibly after returning.
    virtual void render_pdf(NativeWebView* view, std::shared_ptr<pdf::PdfResultSlot> slot) = 0;
};

class Platform {
public:
    virtual ~Platform() = default;
    // Runs the loop until the main window closes or quit() is called.
    virtual void run() = 0;
    virtual void quit() = 0;
    virtual Windows& windows() = 0;
};

// What a backend builds the application from.
struct PlatformSetup {
    shell::AppConfig const& config;
    shell::PackedFiles const& packed;
    MainThread& main_thread;
    // Website data (storage, IndexedDB) under <data>/webkit; caches apart.
    std::filesystem::path website_data_dir;
    std::filesystem::path website_cache_dir;
    // Receives every message of the main window's page.
    shell::BridgeRouter& router;
    Dialogs& dialogs;
    Notifier& notifier;
    Launcher& launcher;
};

// A backend: its dialogs and notifier exist before the application is built,
// so the shell services can be registered first; create() opens the window.
class Backend {
public:
    virtual ~Backend() = default;
    virtual Dialogs& dialogs() = 0;
    virtual Notifier& notifier() = 0;
    // The error says why (no display, for one).
    virtual Result<std::unique_ptr<Platform>, std::string> create(PlatformSetup const& setup) = 0;
};

} // namespace velmora::platform
