// The Windows backend's windows: the main window with the packed page, and
// the PDF export's hidden print windows. Everything here runs on the main
// thread; WebView2 calls its handlers there too, from the message loop.
#include "backend/windows/win_platform.hpp"

#include "backend/windows/com.hpp"
#include "backend/windows/print_to_pdf.hpp"
#include "logging/log.hpp"
#include "logging/panic.hpp"
#include "pdf/temp_items.hpp"
#include "pdf/windows/win_text.hpp"
#include "shell/bridge_router.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/unpacked_files.hpp"
#include "text/path_text.hpp"

#include <nlohmann/json.hpp>
#include <shlwapi.h>

#include <fmt/format.h>

#include <charconv>
#include <map>

namespace velmora::platform {

// What a job receives for a window: its web view's controller.
struct NativeWebView {
    // Borrowed, with no reference held here. It is null until the view's controller has been
    // created, so a job has to cope with an empty view, and code that needs the controller after
    // the job returns must take its own reference.
    ICoreWebView2Controller* controller = nullptr;
};

} // namespace velmora::platform

namespace velmora::platform::windows {

namespace {

using pdf::windows::utf8;
using pdf::windows::wide;

constexpr wchar_t window_class[] = L"VelmoraWindow";
// Timer ids are counted per window, so this one only has to differ from other timers set on the
// main window.
constexpr UINT_PTR close_bound_timer = 1;
// Compared with the path left after the query and fragment are cut off, and tested before the
// packed table is searched, so a packed file of this name would not be reached.
constexpr char native_call_path[] = "/.native-call";
constexpr char native_call_header[] = "Velmora-Native-Call";
// Tells where the message ends and the attached bytes begin when one POST body carries both.
constexpr char message_length_header[] = "Velmora-Message-Length";
// As on Linux: a JavaScript string holds at most 2^31 - 1 characters.
constexpr std::uint64_t max_native_call_bytes = std::uint64_t(1) << 31;
// The page's own message that its last save has settled (the close wait).
constexpr char close_settled_message[] = "velmora-close-settled";

// Run in every document of the main view before the page's own scripts:
// the page's channel as on Linux (window.webkit.messageHandlers.velmora,
// whose postMessage answers a promise) over WebView2's messages, and the
// count of keys the page was given, for the close wait.
constexpr wchar_t const bridge_script[] = LR"js((() => {
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  const webview = window.chrome.webview;
  const pending = new Map();
  let next = 1;
  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (!data || typeof data.velmoraReply !== 'number') return;
    const call = pending.get(data.velmoraReply);
    if (!call) return;
    pending.delete(data.velmoraReply);
    if (data.ok) call.resolve(data.value); else call.reject(new Error(data.error));
  });
  const channel = Object.freeze({
    postMessage(message) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        webview.postMessage(id + '\n' + JSON.stringify(message));
      });
    },
  });
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: Object.freeze({ velmora: channel }) }) });
  let seen = 0;
  addEventListener('keydown', () => { seen += 1; }, { capture: true, passive: true });
  Object.defineProperty(window, 'velmoraKeysSeen', { get: () => seen });
})();)js";

// The close wait: the page's pending save starts and is awaited, then the
// page says so. Keys the page has been given are all counted in.
constexpr wchar_t const close_script[] = LR"js((async () => {
  try {
    if (typeof window.velmoraBeforeClose === 'function') await window.velmoraBeforeClose(window.velmoraKeysSeen || 0);
  } catch (failure) {}
  window.chrome.webview.postMessage('velmora-close-settled');
})(); null;)js";

std::string co_text(LPWSTR text)
{
    return take_co_string(text);
}

// SHCreateMemStream copies the bytes, so the caller's buffer may go as soon as this returns.
// Attach takes over the reference the call already made; assigning the pointer instead would add a
// second one and leak the stream.
ComPtr<IStream> memory_stream(std::string_view bytes)
{
    ComPtr<IStream> stream;
    stream.Attach(SHCreateMemStream(reinterpret_cast<BYTE const*>(bytes.data()), static_cast<UINT>(bytes.size())));
    return stream;
}

// The request's body whole; nullopt past the bound or when unreadable.
std::optional<std::string> read_stream(IStream* stream)
{
    std::string body;
    // A request without content has no stream; that is an empty body, not a failure.
    if (!stream)
        return body;
    // 4 << 20 is 4194304 bytes, so a large body arrives in 4 MiB steps.
    std::vector<char> chunk(4 << 20);
    for (;;) {
        ULONG read = 0;
        HRESULT const result = stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &read);
        if (FAILED(result))
            return std::nullopt;
        body.append(chunk.data(), read);
        // Tested after the append, so the body can pass the bound by at most one chunk before it
        // is refused. Exactly 2147483648 bytes still pass.
        if (body.size() > max_native_call_bytes)
            return std::nullopt;
        // Streams differ in how they tell the end: S_FALSE with the last short read, or S_OK with
        // nothing read. Testing only one of the two could loop for ever on the other kind.
        if (result == S_FALSE || read == 0)
            return body;
    }
}

// Gives nullopt for an absent header, so callers can compare the result directly with the value
// they need and a missing one counts as different.
std::optional<std::string> header(ICoreWebView2HttpRequestHeaders* headers, char const* name)
{
    if (!headers)
        return std::nullopt;
    LPWSTR value = nullptr;
    if (FAILED(headers->GetHeader(wide(name).c_str(), &value)) || !value)
        return std::nullopt;
    return co_text(value);
}

// The path of a velmora://app/ address: from the slash after the host up to
// any query or fragment.
std::string app_path(std::string_view uri)
{
    auto rest = uri.substr(shell::app_origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string("/") : std::string(rest);
}

// One window and the web view inside it. The entry goes into the map before WebView2 has made
// anything, so controller and webview stay null until create_controller's handler has run, and
// code that reaches a view earlier must test them.
struct View {
    std::string label;
    HWND window = nullptr;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    bool main = false;
    // The hidden print window: loads nothing but this address.
    std::string only_url;
    // Set for print windows only and answered at most once: by the first finished navigation or by
    // fail_hidden. Both move it out before calling it, because the caller may close the window
    // from inside the reply.
    HiddenWindowReply reply;
};

// Owns the views by label and ties three flows together. Opening runs from the window to the
// environment to the controller to the set-up of the view, each step started by the handler of the
// one before. Requests and messages from the page go to the router, whose answers come back
// through callbacks. Closing the main window goes through ask_page_before_close and close_now, and
// its WM_DESTROY ends the message loop. Handlers capture this, so the platform has to outlive the
// web views it made.
class WinPlatform final : public Platform, public Windows {
public:
    WinPlatform(PlatformSetup const& setup, WebViewRuntime& runtime, WinDialogs* win_dialogs, std::chrono::milliseconds close_bound)
        : m_setup(setup)
        , m_runtime(runtime)
        , m_win_dialogs(win_dialogs)
        , m_close_bound(close_bound)
        , m_unpacked(setup.packed)
        , m_system_scope(setup.config.capability.opener_url_scope)
    {
        m_unpacked.warm();
    }

    ~WinPlatform() override
    {
        // Controllers are closed before their windows. After a normal close the main window is
        // already destroyed while its View is still in the map, hence the IsWindow test. Clearing
        // the user data first keeps the messages DestroyWindow sends from reaching a platform that
        // is being torn down.
        for (auto& [label, view] : m_views) {
            if (view->controller)
                view->controller->Close();
            if (view->window && IsWindow(view->window)) {
                SetWindowLongPtrW(view->window, GWLP_USERDATA, 0);
                DestroyWindow(view->window);
            }
        }
    }

    // Success means only that the window exists and the environment's creation has begun. The web
    // view arrives later from the message loop, and failures from then on end in
    // environment_failed instead of this result.
    Result<void, std::string> open_main_window()
    {
        register_window_class();
        auto const& config = m_setup.config.main_window;
        UINT const dpi = GetDpiForSystem();
        // The configured size is in units of 1/96 inch and describes the client area. At 144 dpi a
        // width of 1200 becomes 1200 * 144 / 96 = 1800 pixels. AdjustWindowRectEx then grows the
        // rectangle by borders and title bar, which makes left and top negative, so the window's
        // size is right - left by bottom - top.
        RECT frame { 0, 0, MulDiv(config.width, static_cast<int>(dpi), 96), MulDiv(config.height, static_cast<int>(dpi), 96) };
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
        auto view = std::make_unique<View>();
        view->label = std::string(config.label);
        view->main = true;
        view->window = CreateWindowExW(0, window_class, wide(config.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!view->window)
            return fmt::format("the main window could not be made: {}", com_text(HRESULT_FROM_WIN32(GetLastError())));
        // Only from here on do the window's messages reach on_window_message; those sent during
        // creation had the default handling.
        SetWindowLongPtrW(view->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        set_icons(view->window);
        if (m_win_dialogs)
            m_win_dialogs->set_owner(view->window);
        ShowWindow(view->window, SW_SHOWDEFAULT);
        UpdateWindow(view->window);
        // Taken before the View is moved into the map. The map holds a pointer to it, so the
        // View's address does not change when other views are added or removed.
        m_main = view.get();
        m_views.emplace(view->label, std::move(view));

        auto options = make_environment_options();
        auto done = VELMORA_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                if (FAILED(result) || !environment)
                    return environment_failed(FAILED(result) ? result : E_POINTER);
                // Kept for the platform's whole life: print windows and the responses to page
                // requests are made from it too. build_hidden_window refuses to work until it is
                // set.
                m_environment = environment;
                create_controller(*m_main);
                return S_OK;
            });
        HRESULT const started = m_runtime.create_environment(m_setup.website_data_dir.native(), options.Get(), done.Get());
        if (FAILED(started))
            return fmt::format("the WebView2 environment could not be started: {}", com_text(started));
        return {};
    }

    // ---- Platform
    void run() override { m_setup.main_thread.run(); }
    void quit() override { m_setup.main_thread.quit(); }
    Windows& windows() override { return *this; }

    // ---- Windows
    bool find(std::string_view label) const override { return m_views.contains(std::string(label)); }

    // The main window is sent the same WM_CLOSE as its title bar button, so the page's last save
    // is still waited for. It is posted, not sent, so this call returns before the closing starts.
    // Other views are destroyed at once.
    void close(std::string_view label) override
    {
        auto found = m_views.find(std::string(label));
        if (found == m_views.end())
            return;
        if (found->second->main) {
            PostMessageW(found->second->window, WM_CLOSE, 0, 0);
            return;
        }
        destroy_view(found);
    }

    bool with_webview(std::string_view label, WebViewJob const& job) override
    {
        auto found = m_views.find(std::string(label));
        if (found == m_views.end())
            return false;
        // Lives only for the duration of the job; the job must not keep the pointer to it. The
        // result says whether the label was found, not whether its controller is ready.
        NativeWebView native { found->second->controller.Get() };
        job(&native);
        return true;
    }

    // Answers through reply, not through a result: at once when the environment or the window is
    // missing, otherwise after the page has loaded or failed to. The window is never shown and
    // gets no user data, so its messages have the default handling.
    void build_hidden_window(std::string const& label, std::string const& url, int width, int height, HiddenWindowReply reply) override
    {
        if (!m_environment)
            return reply(std::string("the web view environment is not ready"));
        auto view = std::make_unique<View>();
        view->label = label;
        view->only_url = url;
        view->reply = std::move(reply);
        view->window = CreateWindowExW(WS_EX_TOOLWINDOW, window_class, wide(label).c_str(), WS_POPUP, 0, 0, width, height, nullptr, nullptr,
            GetModuleHandleW(nullptr), nullptr);
        if (!view->window) {
            // Moved out first so that the answer no longer depends on the View, which goes away on
            // return.
            auto answer = std::move(view->reply);
            return answer(fmt::format("the print window could not be made: {}", com_text(HRESULT_FROM_WIN32(GetLastError()))));
        }
        auto& kept = *view;
        m_views.emplace(label, std::move(view));
        create_controller(kept);
    }

    void render_pdf(NativeWebView* view, std::shared_ptr<pdf::PdfResultSlot> slot) override
    {
        windows::render_pdf(view ? view->controller : nullptr, std::move(slot), pdf::temp_folder());
    }

    // ---- the window procedure's part
    LRESULT on_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        // Null while the main window is being shown for the first time, since its View enters the
        // map only afterwards. The cases below therefore test it.
        View* view = view_of(window);
        switch (message) {
        case WM_SIZE:
            // Sizes that arrive before the controller exists are dropped here; create_controller's
            // handler reads the client area itself once it has one.
            if (view && view->controller) {
                RECT bounds;
                GetClientRect(window, &bounds);
                view->controller->put_Bounds(bounds);
            }
            return 0;
        case WM_GETMINMAXINFO:
            if (view && view->main) {
                auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
                // Takes the window's own dpi, not the system's, so the limit follows the window to
                // a monitor with another scale. At 120 dpi a minimum width of 800 becomes 800 *
                // 120 / 96 = 1000 pixels, plus the frame.
                UINT const dpi = GetDpiForWindow(window);
                RECT frame { 0, 0, MulDiv(m_setup.config.main_window.min_width, static_cast<int>(dpi), 96),
                    MulDiv(m_setup.config.main_window.min_height, static_cast<int>(dpi), 96) };
                AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
                limits->ptMinTrackSize = { frame.right - frame.left, frame.bottom - frame.top };
            }
            return 0;
        case WM_CLOSE:
            // Returning without DefWindowProcW matters: the default handling would destroy the
            // window before the page had saved.
            if (view && view->main)
                return ask_page_before_close(), 0;
            break;
        case WM_TIMER:
            if (wparam == close_bound_timer) {
                // The page did not report in time. close_now also stops the timer, which would
                // otherwise fire again after each interval.
                close_now("waited the longest for the page's last save");
                return 0;
            }
            break;
        case WM_DESTROY:
            // Reached when close_now destroys the main window; the other places that destroy
            // windows clear the user data first. The View itself stays in the map until the
            // destructor, so only the shortcut m_main is cleared, and later answers and requests
            // see that there is no main view.
            if (view && view->main) {
                m_main = nullptr;
                m_setup.main_thread.quit();
            }
            return 0;
        default:
            break;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        // The user data is the one link from a window to its platform. It is zero before
        // open_main_window stores it, after a teardown clears it, and at all times for print
        // windows; all of these take the default handling.
        auto* platform = reinterpret_cast<WinPlatform*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!platform)
            return DefWindowProcW(window, message, wparam, lparam);
        return platform->on_window_message(window, message, wparam, lparam);
    }

    static void register_window_class()
    {
        WNDCLASSEXW type { sizeof(type) };
        // The class is registered once per process. A second platform finds it here and leaves,
        // since registering the same name again would fail.
        if (GetClassInfoExW(GetModuleHandleW(nullptr), window_class, &type))
            return;
        type.lpfnWndProc = window_procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // Windows takes a system colour as a brush when it is written as the colour's index plus
        // one.
        type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        type.lpszClassName = window_class;
        RegisterClassExW(&type);
    }

    // The .ico's 16 × 16 image in the title bar, its 32 × 32 one for Alt+Tab.
    static void set_icons(HWND window)
    {
        auto* small_icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
        auto* large_icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
        if (small_icon)
            SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
        if (large_icon)
            SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large_icon));
    }

    View* view_of(HWND window)
    {
        for (auto& [label, view] : m_views)
            if (view->window == window)
                return view.get();
        return nullptr;
    }

    // The end for anything the main view cannot do without. The user sees the message box first,
    // then fatal ends the program; nothing is returned after it, so fatal must not come back.
    HRESULT environment_failed(HRESULT result)
    {
        auto const reason = fmt::format("the WebView2 environment could not be created: {}", com_text(result));
        VELMORA_LOG(logging::Level::Error, logging::targets::shell, "{}", reason);
        MessageBoxW(m_main ? m_main->window : nullptr, wide(missing_runtime_text(reason)).c_str(), wide(missing_runtime_title).c_str(),
            MB_OK | MB_ICONERROR);
        logging::fatal("running the application failed: " + reason);
    }

    // Needs m_environment to be set. The creation is asynchronous and the view may be closed
    // meanwhile, so the handler carries the label and not the reference.
    void create_controller(View& view)
    {
        std::string const label = view.label;
        auto done = VELMORA_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this, label](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                // A view closed in the meantime is no longer in the map. The new controller is
                // then not stored, and WebView2 drops it when the handler returns.
                auto found = m_views.find(label);
                if (found == m_views.end())
                    return S_OK;
                auto& view = *found->second;
                if (FAILED(result) || !controller) {
                    auto const reason = com_text(FAILED(result) ? result : E_POINTER);
                    if (view.main)
                        return environment_failed(FAILED(result) ? result : E_POINTER);
                    fail_hidden(found, fmt::format("the print view could not be made: {}", reason));
                    return S_OK;
                }
                view.controller = controller;
                controller->get_CoreWebView2(view.webview.GetAddressOf());
                if (!view.webview) {
                    if (view.main)
                        return environment_failed(E_POINTER);
                    fail_hidden(found, "the print view has no web view");
                    return S_OK;
                }
                RECT bounds;
                // The first bounds must be set by hand. The main window got its size before there
                // was a controller to pass it to, and for a print window this is the only time the
                // bounds are set.
                GetClientRect(view.window, &bounds);
                controller->put_Bounds(bounds);
                if (view.main)
                    set_up_main_view(view);
                else
                    set_up_print_view(view);
                return S_OK;
            });
        // Both outcomes must be watched: a failure to start is reported here and the handler is
        // not called for it, while a failure after the start comes only through the handler.
        HRESULT const started = m_environment->CreateCoreWebView2Controller(view.window, done.Get());
        if (FAILED(started)) {
            auto found = m_views.find(label);
            if (view.main)
                environment_failed(started);
            else if (found != m_views.end())
                fail_hidden(found, fmt::format("the print view could not be made: {}", com_text(started)));
        }
    }

    void fail_hidden(std::map<std::string, std::unique_ptr<View>>::iterator found, std::string text)
    {
        // The order lets the reply do as it likes: the view is already out of the map, so the
        // caller may build another window under the same label. The iterator is invalid after
        // destroy_view, which is why the reply is moved out before it.
        auto reply = std::move(found->second->reply);
        destroy_view(found);
        if (reply)
            reply(std::move(text));
    }

    void destroy_view(std::map<std::string, std::unique_ptr<View>>::iterator found)
    {
        // Taken out of the map before anything is torn down, so a handler that runs during Close
        // or DestroyWindow looks its label up and finds nothing, instead of a half-closed view.
        auto view = std::move(found->second);
        m_views.erase(found);
        if (view->controller)
            view->controller->Close();
        if (view->window) {
            SetWindowLongPtrW(view->window, GWLP_USERDATA, 0);
            DestroyWindow(view->window);
        }
        // A build still waiting is dropped unanswered, as on Linux.
    }

    // Everything here has to be in place before Navigate at the end: the bridge script runs only
    // in documents created after it was added, and the start page itself is served by the request
    // handler.
    void set_up_main_view(View& view)
    {
        auto* webview = view.webview.Get();
        ComPtr<ICoreWebView2Settings> settings;
        if (SUCCEEDED(webview->get_Settings(settings.GetAddressOf())) && settings) {
            // The shell's defaults: no zoom keys, the inspector only for support.
            char const* devtools = std::getenv("VELMORA_DEVTOOLS");
            // Only the exact value 1 turns the inspector on; an unset variable or any other text
            // leaves it off.
            bool const inspector = devtools && std::string_view(devtools) == "1";
            settings->put_AreDevToolsEnabled(inspector);
            settings->put_IsZoomControlEnabled(FALSE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_IsWebMessageEnabled(TRUE);
            settings->put_IsScriptEnabled(TRUE);
        }
        webview->AddScriptToExecuteOnDocumentCreated(bridge_script, nullptr);
        // Every request under the scheme is ours: the packed page, or refused.
        webview->AddWebResourceRequestedFilter(L"velmora://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        // Each registration overwrites the token. None of the handlers is ever removed one by one;
        // they last until the controller is closed.
        EventRegistrationToken token {};
        webview->add_WebResourceRequested(VELMORA_HANDLER(ICoreWebView2WebResourceRequestedEventHandler,
                                              [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                                                  serve(args);
                                                  return S_OK;
                                              })
                                              .Get(),
            &token);
        webview->add_WebMessageReceived(VELMORA_HANDLER(ICoreWebView2WebMessageReceivedEventHandler,
                                            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                                                on_web_message(args);
                                                return S_OK;
                                            })
                                            .Get(),
            &token);
        webview->add_NavigationStarting(VELMORA_HANDLER(ICoreWebView2NavigationStartingEventHandler,
                                            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                                                LPWSTR uri = nullptr;
                                                args->get_Uri(&uri);
                                                auto const target = co_text(uri);
                                                // Cancels links handed to the desktop as well as
                                                // refused ones: decide has opened the address
                                                // outside already, and the view has to stay on its
                                                // page.
                                                if (decide(target, shell::Request::Navigation) != shell::NavigationDecision::Show)
                                                    args->put_Cancel(TRUE);
                                                return S_OK;
                                            })
                                            .Get(),
            &token);
        webview->add_FrameNavigationStarting(VELMORA_HANDLER(ICoreWebView2NavigationStartingEventHandler,
                                                 [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                                                     // The page's policy refuses frames; so does the shell.
                                                     args->put_Cancel(TRUE);
                                                     return S_OK;
                                                 })
                                                 .Get(),
            &token);
        webview->add_NewWindowRequested(VELMORA_HANDLER(ICoreWebView2NewWindowRequestedEventHandler,
                                            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                                // The view never makes a window of its own.
                                                args->put_Handled(TRUE);
                                                LPWSTR uri = nullptr;
                                                args->get_Uri(&uri);
                                                // The decision itself is not needed, as no window
                                                // opens in any case. The call is made for its side
                                                // effect, which is to pass an allowed address to the
                                                // desktop.
                                                decide(co_text(uri), shell::Request::NewWindow);
                                                return S_OK;
                                            })
                                            .Get(),
            &token);
        webview->add_PermissionRequested(VELMORA_HANDLER(ICoreWebView2PermissionRequestedEventHandler,
                                             [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                                                 // As on Linux: notifications for the app's own page, nothing else.
                                                 COREWEBVIEW2_PERMISSION_KIND kind {};
                                                 args->get_PermissionKind(&kind);
                                                 LPWSTR uri = nullptr;
                                                 args->get_Uri(&uri);
                                                 bool const allowed = kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS && shell::is_app_page(co_text(uri));
                                                 // Setting either state answers the request at once;
                                                 // left at the default, WebView2 would ask the user
                                                 // with a prompt of its own.
                                                 args->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
                                                 return S_OK;
                                             })
                                             .Get(),
            &token);
        ComPtr<ICoreWebView2_24> notifying;
        // Older runtimes do not have this interface. The query then fails, no handler is added,
        // and WebView2 deals with page notifications by itself.
        if (SUCCEEDED(webview->QueryInterface(IID_ICoreWebView2_24, reinterpret_cast<void**>(notifying.GetAddressOf()))) && notifying) {
            notifying->add_NotificationReceived(VELMORA_HANDLER(ICoreWebView2NotificationReceivedEventHandler,
                                                    [this](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) -> HRESULT {
                                                        show_notification(args);
                                                        return S_OK;
                                                    })
                                                    .Get(),
                &token);
        }
        webview->Navigate(wide(std::string(shell::app_start_uri) + std::string(m_setup.config.main_window.page)).c_str());
    }

    // The address given to build_hidden_window is the one page this view may show. Its handlers
    // look the view up by label each time, since close may remove it while a load is under way.
    void set_up_print_view(View& view)
    {
        auto* webview = view.webview.Get();
        ComPtr<ICoreWebView2Settings> settings;
        if (SUCCEEDED(webview->get_Settings(settings.GetAddressOf())) && settings) {
            // No script, no bridge, no menus: a page to print, nothing more.
            settings->put_IsScriptEnabled(FALSE);
            settings->put_IsWebMessageEnabled(FALSE);
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_AreDevToolsEnabled(FALSE);
        }
        // The window around it is never shown; this concerns the web view alone.
        view.controller->put_IsVisible(TRUE);
        std::string const label = view.label;
        EventRegistrationToken token {};
        webview->add_NavigationStarting(VELMORA_HANDLER(ICoreWebView2NavigationStartingEventHandler,
                                            [this, label](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                                                LPWSTR uri = nullptr;
                                                args->get_Uri(&uri);
                                                auto found = m_views.find(label);
                                                // Compared as exact text, so the address passed to
                                                // build_hidden_window must be spelled the way
                                                // WebView2 reports it, or the view's own first
                                                // navigation is cancelled and the reply is a
                                                // failure.
                                                if (found == m_views.end() || co_text(uri) != found->second->only_url)
                                                    args->put_Cancel(TRUE);
                                                return S_OK;
                                            })
                                            .Get(),
            &token);
        webview->add_NewWindowRequested(VELMORA_HANDLER(ICoreWebView2NewWindowRequestedEventHandler,
                                            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                                args->put_Handled(TRUE);
                                                return S_OK;
                                            })
                                            .Get(),
            &token);
        webview->add_NavigationCompleted(VELMORA_HANDLER(ICoreWebView2NavigationCompletedEventHandler,
                                             [this, label](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                                                 auto found = m_views.find(label);
                                                 // The reply is gone after the first completed
                                                 // navigation, so later ones are ignored.
                                                 if (found == m_views.end() || !found->second->reply)
                                                     return S_OK;
                                                 BOOL success = FALSE;
                                                 args->get_IsSuccess(&success);
                                                 COREWEBVIEW2_WEB_ERROR_STATUS status {};
                                                 args->get_WebErrorStatus(&status);
                                                 // Moved to a local and cleared before the call: the
                                                 // caller may close this window from inside the
                                                 // reply, which destroys the View. The explicit null
                                                 // is needed because a moved-from callable need not
                                                 // be empty.
                                                 auto reply = std::move(found->second->reply);
                                                 found->second->reply = nullptr;
                                                 if (success)
                                                     reply({});
                                                 else
                                                     reply(fmt::format("the page could not be loaded (web error status {})", static_cast<int>(status)));
                                                 return S_OK;
                                             })
                                             .Get(),
            &token);
        webview->Navigate(wide(view.only_url).c_str());
    }

    shell::NavigationDecision decide(std::string const& uri, shell::Request request)
    {
        // WebView2 reports the modifier keys of a click to no handler; a
        // link for a new window is judged as such.
        auto const decision = shell::decide_navigation({ .uri = uri, .frame = shell::Frame::Main, .request = request }, m_system_scope);
        if (decision == shell::NavigationDecision::HandToSystem) {
            if (auto opened = m_setup.launcher.open(uri); !opened)
                VELMORA_LOG(logging::Level::Warn, logging::targets::shell, "a link could not be handed to the desktop: {}", opened.error());
        }
        return decision;
    }

    void show_notification(ICoreWebView2NotificationReceivedEventArgs* args)
    {
        // Marks the notification as dealt with, so WebView2 does not show a second one beside the
        // notifier's.
        args->put_Handled(TRUE);
        ComPtr<ICoreWebView2Notification> notification;
        if (FAILED(args->get_Notification(notification.GetAddressOf())) || !notification)
            return;
        LPWSTR title = nullptr;
        LPWSTR body = nullptr;
        notification->get_Title(&title);
        notification->get_Body(&body);
        m_setup.notifier.notify(co_text(title), co_text(body), [](Result<void, std::string> sent) {
            // The text is the service's, never the notice's.
            if (!sent)
                VELMORA_LOG(logging::Level::Warn, logging::targets::shell, "a page notification was not shown: {}", sent.error());
        });
    }

    std::string current_page()
    {
        // Empty when there is no main view or no page yet; the router then receives an empty
        // sender.
        if (!m_main || !m_main->webview)
            return {};
        LPWSTR uri = nullptr;
        m_main->webview->get_Source(&uri);
        return co_text(uri);
    }

    // ---- the bridge: "<id>\n<{cmd, args}>" in, {velmoraReply, ok, value|error} out
    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args)
    {
        LPWSTR text = nullptr;
        // Fails for a message that is not a string. The bridge script sends only strings, so
        // anything else is dropped.
        if (FAILED(args->TryGetWebMessageAsString(&text)) || !text)
            return;
        auto const message = co_text(text);
        // This one message has no id and gets no answer, so it is caught before the parsing. It
        // counts only after a close was asked for; a page that sends it earlier closes nothing.
        if (message == close_settled_message) {
            if (m_close_asked)
                close_now("the page's last save has settled");
            return;
        }
        LPWSTR source = nullptr;
        args->get_Source(&source);
        auto const sender = co_text(source);
        auto const newline = message.find('\n');
        std::uint64_t id = 0;
        // The id must fill the whole first line. In "7\n{...}" the newline is at 1, and parsing
        // stops there with id 7. In "7x\n{...}" parsing stops at 1 but the newline is at 2, so the
        // message is dropped. An empty first line fails to parse, and a missing newline gives an
        // empty range.
        auto const [end, failure] = std::from_chars(message.data(), message.data() + (newline == std::string::npos ? 0 : newline), id);
        if (newline == std::string::npos || failure != std::errc() || end != message.data() + newline)
            return; // not the channel's shape: nobody waits for an answer
        // Points into message, which lasts only until this handler returns.
        std::string_view const call = std::string_view(message).substr(newline + 1);
        ComPtr<ICoreWebView2> webview = m_main ? m_main->webview : nullptr;
        // The callback holds its own reference to the web view and does not capture the platform,
        // so an answer may come long after this handler has returned.
        m_setup.router.route(m_main ? m_main->label : "main", sender, call, [webview, id](dispatch::Answer answer) {
            if (!webview)
                return;
            std::string reply;
            if (answer.kind == dispatch::Answer::Kind::Ok)
                reply = fmt::format(R"({{"velmoraReply":{},"ok":true,"value":{}}})", id, answer.text.empty() ? "null" : answer.text);
            else
                reply = fmt::format(R"({{"velmoraReply":{},"ok":false,"error":{}}})", id, nlohmann::json(answer.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            webview->PostWebMessageAsJson(wide(reply).c_str());
        });
    }

    // ---- the scheme: velmora://app/… from the packed table
    void respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status, char const* reason, std::string_view headers, std::string_view body)
    {
        if (!m_environment)
            return;
        ComPtr<ICoreWebView2WebResourceResponse> response;
        auto stream = memory_stream(body);
        if (SUCCEEDED(m_environment->CreateWebResourceResponse(stream.Get(), status, wide(reason).c_str(), wide(headers).c_str(), response.GetAddressOf())))
            args->put_Response(response.Get());
    }

    // Decides in a fixed order: other origins get 404, the native call path goes to the router,
    // and the rest is looked up in the packed table. The origin test must come first because
    // app_path relies on it.
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args)
    {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.GetAddressOf())) || !request)
            return;
        LPWSTR raw_uri = nullptr;
        request->get_Uri(&raw_uri);
        auto const uri = co_text(raw_uri);
        // One origin only: storage is keyed by it, and nothing else is ours.
        if (!shell::is_app_page(uri))
            return respond(args, 404, "Not Found", "Content-Type: text/plain; charset=utf-8", "not found");
        auto const path = app_path(uri);
        if (path == native_call_path)
            return answer_native_call(args, request.Get());
        auto const resolved = shell::resolve_packed(m_setup.packed, path);
        if (!resolved)
            return respond(args, 404, "Not Found", "Content-Type: text/plain; charset=utf-8", "not found");
        auto unpacked = m_unpacked.get(*resolved->entry);
        if (!unpacked) {
            VELMORA_LOG(logging::Level::Error, logging::targets::shell, "packed file {} cannot be unpacked: {}", resolved->entry->path, unpacked.error().display());
            return respond(args, 500, "Internal Server Error", "Content-Type: text/plain; charset=utf-8", "packed file damaged");
        }
        std::string headers = fmt::format("Content-Type: {}", resolved->mime_type);
        // Only documents carry the policy; scripts, styles and images are governed by the policy
        // of the page that loads them.
        if (resolved->mime_type == "text/html")
            headers += fmt::format("\r\nContent-Security-Policy: {}", m_setup.config.content_security_policy);
        respond(args, 200, "OK", headers, **unpacked);
    }

    // A call carried as a POST body, as on Linux: 200 with the result's
    // JSON, or 422 with the failure's text.
    void answer_native_call(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2WebResourceRequest* request)
    {
        // For refusals made before the router is involved. They are answered inside the event
        // handler and so need no deferral.
        auto const fail = [&](std::string const& text) { respond(args, 422, "Unprocessable Entity", "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store", text); };
        LPWSTR raw_method = nullptr;
        request->get_Method(&raw_method);
        ComPtr<ICoreWebView2HttpRequestHeaders> headers;
        request->get_Headers(headers.GetAddressOf());
        // A missing header is nullopt, which differs from "1" as well, so the header must be
        // present with exactly that value.
        if (co_text(raw_method) != "POST" || header(headers.Get(), native_call_header) != "1")
            return fail("not a native call");
        ComPtr<IStream> content;
        request->get_Content(content.GetAddressOf());
        auto body = read_stream(content.Get());
        if (!body)
            return fail(fmt::format("native call unreadable or over {} bytes", max_native_call_bytes));
        std::string_view message = *body;
        std::optional<std::string_view> attached;
        // With the header, a body of {}abc and a length of 2 give the message {} and the
        // attachment abc. A length equal to the body's size gives an empty attachment, which is
        // not the same as none. Without the header the whole body is the message and attached
        // stays nullopt.
        if (auto const given = header(headers.Get(), message_length_header)) {
            std::size_t length = 0;
            auto const [end, failure] = std::from_chars(given->data(), given->data() + given->size(), length);
            // The number must fill the header's whole value: signs, spaces and trailing text are
            // refused, and so is a length beyond the end of the body, which would make the substr
            // below throw.
            if (given->empty() || failure != std::errc() || end != given->data() + given->size() || length > body->size())
                return fail(fmt::format("malformed {} header", message_length_header));
            message = std::string_view(*body).substr(0, length);
            attached = std::string_view(*body).substr(length);
        }
        // Without a deferral WebView2 would take the response when this handler returns, before a
        // later answer is there. The callback keeps both the event's arguments and the deferral
        // alive until then.
        ComPtr<ICoreWebView2Deferral> deferral;
        args->GetDeferral(deferral.GetAddressOf());
        ComPtr<ICoreWebView2WebResourceRequestedEventArgs> kept(args);
        m_setup.router.route(m_main ? m_main->label : "main", current_page(), message,
            [this, kept, deferral](dispatch::Answer answer) {
                bool const ok = answer.kind == dispatch::Answer::Kind::Ok;
                respond(kept.Get(), ok ? 200 : 422, ok ? "OK" : "Unprocessable Entity",
                    ok ? "Content-Type: application/json\r\nCache-Control: no-store" : "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store",
                    answer.text);
                // Must follow respond, since completing the deferral releases the request with
                // whatever response is set. A deferral that is never completed leaves the page's
                // request hanging.
                if (deferral)
                    deferral->Complete();
            },
            attached);
    }

    // ---- the close: the page's last save first, bounded
    void ask_page_before_close()
    {
        // The usual path is: start the timer, run the close script, return to the message loop.
        // Then either the page's settled message or the timer calls close_now, whichever comes
        // first.
        if (m_close_allowed || !m_main)
            return close_now("closing");
        // Further clicks on the close button while the page is saving change nothing; they neither
        // run the script again nor restart the timer.
        if (m_close_asked)
            return;
        m_close_asked = true;
        if (!m_main->webview)
            return close_now("no page to wait for");
        // Set before the script is run, so a page that hangs or never reports is still closed when
        // the bound runs out.
        SetTimer(m_main->window, close_bound_timer, static_cast<UINT>(m_close_bound.count()), nullptr);
        HRESULT const started = m_main->webview->ExecuteScript(close_script, nullptr);
        if (FAILED(started))
            close_now("the page could not be asked for its last save");
    }

    void close_now(char const* why)
    {
        // The settled message, the timer and a failed start can all lead here; the first one
        // closes the window and the others return.
        if (!m_main || m_closing)
            return;
        // Set before DestroyWindow, which sends WM_DESTROY while it runs: that clears m_main and
        // quits the loop. For the same reason the timer and the log come first, as m_main is not
        // to be used after the window is destroyed.
        m_closing = true;
        m_close_allowed = true;
        KillTimer(m_main->window, close_bound_timer);
        VELMORA_LOG(logging::Level::Info, logging::targets::shell, "window close: {}", why);
        DestroyWindow(m_main->window);
    }

    // Held by reference, as is the runtime, so both must outlive the platform.
    PlatformSetup const& m_setup;
    WebViewRuntime& m_runtime;
    WinDialogs* m_win_dialogs;
    std::chrono::milliseconds const m_close_bound;
    shell::UnpackedFiles m_unpacked;
    // Holds views, not copies, so the configuration's strings must stay in place for as long as
    // links are judged.
    std::vector<std::string_view> m_system_scope;
    ComPtr<ICoreWebView2Environment> m_environment;
    std::map<std::string, std::unique_ptr<View>> m_views;
    View* m_main = nullptr;
    bool m_close_asked = false;
    bool m_close_allowed = false;
    bool m_closing = false;
};

} // namespace

WinBackend::WinBackend(WinBackendOptions options)
    : m_options(options)
{
    // The loader is made only when the options bring no runtime of their own; create relies on
    // exactly one of the two being there.
    if (!m_options.runtime)
        m_loader = loader_runtime();
}

WinBackend::~WinBackend() = default;

Dialogs& WinBackend::dialogs()
{
    return m_options.dialogs ? *m_options.dialogs : m_win_dialogs;
}

Notifier& WinBackend::notifier()
{
    return m_options.notifier ? *m_options.notifier : m_win_notifier;
}

Result<std::unique_ptr<Platform>, std::string> WinBackend::create(PlatformSetup const& setup)
{
    // The version is asked for before any window is made, so a machine without the runtime gets
    // one message box and an error instead of an empty window.
    auto& runtime = m_options.runtime ? *m_options.runtime : *m_loader;
    auto const version = runtime.version();
    if (!version) {
        MessageBoxW(nullptr, wide(missing_runtime_text(version.error().reason)).c_str(), wide(missing_runtime_title).c_str(), MB_OK | MB_ICONERROR);
        return version.error().reason;
    }
    VELMORA_LOG(logging::Level::Info, logging::targets::shell, "WebView2 runtime {}", *version);
    // Passes the backend's own dialogs only when they are the ones in use, so that they get the
    // main window as owner; dialogs given in the options are left alone. The platform keeps
    // pointers into this backend, which therefore has to outlive it.
    auto platform = std::make_unique<WinPlatform>(setup, runtime, m_options.dialogs ? nullptr : &m_win_dialogs, m_options.close_bound);
    // On failure the error is returned from here, and the platform's destructor takes down
    // whatever was already opened.
    TRY(platform->open_main_window());
    return std::unique_ptr<Platform>(std::move(platform));
}

} // namespace velmora::platform::windows
