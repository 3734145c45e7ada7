// The window loop on Windows: a Win32 window drawn with Dear ImGui through
// OpenGL 3 (WGL). The loop waits in MsgWaitForMultipleObjectsEx, so it also
// dispatches the messages of the tray icon's hidden window (same thread).
#include "window_loop.hpp"

#include "fonts.hpp"
#include "mouse_button_feed.hpp"
#include "platform/windows_text.hpp"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_win32.h>

#include <windows.h>
#include <windowsx.h>
#include <GL/gl.h>

#include <algorithm>
#include <optional>
#include <utility>

// The backend header leaves this declaration to its user, so it is repeated here at global scope,
// outside the namespace, where the definition lives.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

namespace velmora::launcher {

namespace {

constexpr wchar_t launcher_window_class[] = L"VelmoraLauncherWindow";

// State shared between window_procedure, which reaches it through GWLP_USERDATA, and the loop,
// which hands it to Win32WindowCommands and draw_frame. Messages are dispatched on the loop's own
// thread, so it has no lock.
struct WindowData {
    bool close_requested = false;
    int min_width = 0;
    int min_height = 0;
    MouseButtonFeed mouse;
};

// Maps a Win32 button message to ImGui's button numbers (0 left, 1 right, 2 middle, 3 and 4
// extra), or nullopt for other messages. Windows sends a double-click message in place of the
// second press, so it has to count as down; otherwise that press would be lost and only its
// release seen.
std::optional<MouseButtonChange> mouse_button_change(UINT message, WPARAM wparam, LPARAM lparam)
{
    int button = 0;
    bool down = false;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        down = true;
        [[fallthrough]];
    case WM_LBUTTONUP:
        button = 0;
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        down = true;
        [[fallthrough]];
    case WM_RBUTTONUP:
        button = 1;
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        down = true;
        [[fallthrough]];
    case WM_MBUTTONUP:
        button = 2;
        break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
        down = true;
        [[fallthrough]];
    case WM_XBUTTONUP:
        // All extra buttons share one message; the high word of wparam tells which. XBUTTON1
        // becomes 3, the other 4.
        button = GET_XBUTTON_WPARAM(wparam) == XBUTTON1 ? 3 : 4;
        break;
    default:
        return std::nullopt;
    }
    // The coordinates are signed. While the mouse is captured, a pointer 5 pixels left of the
    // client area arrives as 0xFFFB, which GET_X_LPARAM reads as -5 and LOWORD would read as
    // 65531.
    return MouseButtonChange { button, down, ImVec2(static_cast<float>(GET_X_LPARAM(lparam)), static_cast<float>(GET_Y_LPARAM(lparam))) };
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null until run_window_loop has stored the pointer. CreateWindowExW already sends messages
    // such as WM_GETMINMAXINFO before it returns, so each use below checks for null.
    auto* data = reinterpret_cast<WindowData*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Buttons go through the feed, not the ImGui backend, which would set and
    // clear a button within one frame (mouse_button_feed.hpp).
    if (auto change = mouse_button_change(message, wparam, lparam); change && data != nullptr) {
        // Capture starts with the first button pressed, so that its release reaches this window
        // even outside it. The check comes before push, while the feed does not know this press
        // yet.
        if (change->down && !data->mouse.any_down() && ::GetCapture() == nullptr)
            ::SetCapture(window);
        // Only queued here; draw_frame hands the changes to ImGui. The release check below follows
        // the push, so capture is kept until the last held button is up.
        data->mouse.push(*change);
        if (!data->mouse.any_down() && ::GetCapture() == window)
            ::ReleaseCapture();
        // Windows expects TRUE from a handled extra-button message and 0 from the other button
        // messages.
        bool extra_button = message == WM_XBUTTONDOWN || message == WM_XBUTTONUP || message == WM_XBUTTONDBLCLK;
        return extra_button ? TRUE : 0;
    }
    if (ImGui_ImplWin32_WndProcHandler(window, message, wparam, lparam))
        return TRUE;
    switch (message) {
    case WM_QUERYENDSESSION:
        // Never holds up a logoff; the server is stopped at WM_ENDSESSION,
        // once the ending is certain (another program may still cancel it).
        return TRUE;
    case WM_ENDSESSION:
        // Logoff or shutdown: Windows may end the process as soon as this
        // returns, and the job object would end the server with it.
        if (wparam != FALSE)
            platform::end_session();
        return 0;
    case WM_CLOSE:
        // The application decides in its next frame (it hides the window).
        if (data != nullptr)
            data->close_requested = true;
        // Returned without DefWindowProcW, whose answer to WM_CLOSE is to destroy the window.
        return 0;
    case WM_GETMINMAXINFO:
        if (data != nullptr) {
            // The minimum is given as client size, but Windows limits the outer size, so the frame
            // and title bar are added first. AdjustWindowRectEx moves left and top below zero,
            // hence the differences.
            RECT frame { 0, 0, data->min_width, data->min_height };
            ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            limits->ptMinTrackSize.x = frame.right - frame.left;
            limits->ptMinTrackSize.y = frame.bottom - frame.top;
        }
        return 0;
    // The system uses the low four bits of wparam itself, so they are masked off before the
    // comparison.
    case WM_SYSCOMMAND:
        // No menu on Alt: it would stop the loop.
        if ((wparam & 0xfff0) == SC_KEYMENU)
            return 0;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// The application's view of the window during update. Visibility changes act at once; closing only
// sets a flag that the loop reads after the frame.
class Win32WindowCommands final : public WindowCommands {
public:
    Win32WindowCommands(HWND window, WindowData& data)
        : m_window(window)
        , m_data(data)
    {
    }
    // Stays true in later frames too, until cancel_close is called.
    bool close_requested() override { return m_data.close_requested; }
    void cancel_close() override { m_data.close_requested = false; }
    void set_visible(bool visible) override
    {
        // SW_SHOW would leave a minimised window minimised, so that case needs SW_RESTORE.
        if (!visible)
            ::ShowWindow(m_window, SW_HIDE);
        else
            ::ShowWindow(m_window, ::IsIconic(m_window) ? SW_RESTORE : SW_SHOW);
    }
    void minimize() override { ::ShowWindow(m_window, SW_MINIMIZE); }
    void focus() override { ::SetForegroundWindow(m_window); }
    void close() override { m_leave = true; }
    bool leave() const { return m_leave; }

private:
    HWND m_window;
    WindowData& m_data;
    bool m_leave = false;
};

// Owns what run_window_loop acquires, step by step, so that a return at any failed step releases
// just what exists. The destructor goes backwards: the OpenGL backend frees its objects while the
// context is still current, the backends go before the ImGui context they are attached to, and the
// device context is released before its window is destroyed.
struct Win32Session {
    HWND window = nullptr;
    HDC device = nullptr;
    HGLRC context = nullptr;
    HICON icon = nullptr;
    bool imgui = false;
    bool win32_backend = false;
    bool gl_backend = false;
    ~Win32Session()
    {
        if (gl_backend)
            ImGui_ImplOpenGL3_Shutdown();
        if (win32_backend)
            ImGui_ImplWin32_Shutdown();
        if (imgui)
            ImGui::DestroyContext();
        if (context != nullptr) {
            ::wglMakeCurrent(nullptr, nullptr);
            ::wglDeleteContext(context);
        }
        if (device != nullptr)
            ::ReleaseDC(window, device);
        if (window != nullptr)
            ::DestroyWindow(window);
        if (icon != nullptr)
            ::DestroyIcon(icon);
    }
};

// Returns whether mouse input waits for the next frame.
bool draw_frame(Win32Session& session, WindowApp& app, GuiContext const& gui, Win32WindowCommands& commands, MouseButtonFeed& mouse)
{
    // Both backends prepare their part first. The mouse changes must be in the IO queue before
    // ImGui::NewFrame, which works that queue off; later ones would show a frame late.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplWin32_NewFrame();
    bool input_waiting = mouse.apply(ImGui::GetIO());
    ImGui::NewFrame();
    app.update(gui, commands);
    ImGui::Render();
    // Read anew in every frame, so a resized window gets a matching viewport without handling
    // WM_SIZE here.
    RECT client {};
    ::GetClientRect(session.window, &client);
    glViewport(0, 0, client.right - client.left, client.bottom - client.top);
    auto background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(background.x, background.y, background.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ::SwapBuffers(session.device);
    return input_waiting;
}

} // namespace

platform::Result<void> run_window_loop(WindowOptions const& options, AppCreator const& create_app)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // Declared before the application pointer, so window and drawing context outlive the
    // application on every way out.
    Win32Session session;
    WindowData data { false, options.min_width, options.min_height };
    if (!options.icon.pixels.empty())
        session.icon = platform::make_icon(options.icon);

    WNDCLASSEXW window_class { sizeof window_class };
    // The window keeps one device context of its own for life, so the pixel format and the OpenGL
    // context bound to it stay valid.
    window_class.style = CS_OWNDC;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = session.icon;
    window_class.hIconSm = session.icon;
    window_class.lpszClassName = launcher_window_class;
    // The class belongs to the process. A second call in the same process finds it registered and
    // can go on.
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return "window system: " + platform::last_error_text();

    RECT frame { 0, 0, options.width, options.height };
    ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    std::wstring title = platform::wide_text(options.title);
    session.window = ::CreateWindowExW(0, launcher_window_class, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (session.window == nullptr)
        return "create window: " + platform::last_error_text();
    ::SetWindowLongPtrW(session.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&data));

    session.device = ::GetDC(session.window);
    PIXELFORMATDESCRIPTOR format {};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cAlphaBits = 8;
    format.iLayerType = PFD_MAIN_PLANE;
    int chosen = ::ChoosePixelFormat(session.device, &format);
    // The pixel format must be set before wglCreateContext, which creates a context for exactly
    // that format.
    if (chosen == 0 || !::SetPixelFormat(session.device, chosen, &format))
        return "drawing context: " + platform::last_error_text();
    session.context = ::wglCreateContext(session.device);
    if (session.context == nullptr || !::wglMakeCurrent(session.device, session.context))
        return "drawing context: " + platform::last_error_text();

    start_launcher_imgui();
    session.imgui = true;
    session.win32_backend = ImGui_ImplWin32_Init(session.window);
    // Needs the OpenGL context made current above. It is skipped when the Win32 backend failed, so
    // testing gl_backend alone covers both.
    session.gl_backend = session.win32_backend && ImGui_ImplOpenGL3_Init("#version 130");
    if (!session.gl_backend)
        return std::string("drawing context: OpenGL 3 is not available");

    ::ShowWindow(session.window, SW_SHOWNORMAL);
    HWND window = session.window;
    // Posting to the window is safe from any thread and ends the loop's wait.
    GuiContext gui([window] { ::PostMessageW(window, WM_NULL, 0, 0); });
    // Created after window and ImGui context, so its constructor may use ImGui.
    std::unique_ptr<WindowApp> app = create_app(gui);
    Win32WindowCommands commands(session.window, data);
    bool session_ended = false;
    platform::set_session_end_handler([&] {
        // Both windows are told; the first does the work.
        if (std::exchange(session_ended, true))
            return;
        // What Windows shows beside the launcher while the logoff waits for it.
        ::ShutdownBlockReasonCreate(window, L"Stopping the Velmora server");
        app->end_session();
        ::ShutdownBlockReasonDestroy(window);
    });

    while (!commands.leave()) {
        bool input_waiting = draw_frame(session, *app, gui, commands, data.mouse);
        // Leaves before the wait, which could otherwise last for ever with no further frame
        // requested.
        if (commands.leave())
            break;
        DWORD wait = INFINITE;
        if (auto next = gui.take_next_frame()) {
            // A frame due in 200 ms waits up to 200; one 5 ms overdue gives -5, clamped to 0; one
            // due in 90 s waits 60000 and then draws early. take_next_frame has cleared the
            // request, so after an early wake the application must ask again during its update.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - GuiContext::Clock::now()).count();
            wait = static_cast<DWORD>(std::clamp<long long>(left, 0, 60'000));
        }
        // The feed held back a change for the next frame, so that frame is drawn without waiting
        // for a new message.
        if (input_waiting)
            wait = 0;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // A null window handle takes messages for all windows of this thread. The queue is emptied
        // before the next frame, so a burst of messages costs one redraw.
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // The application (and the tray icon it holds) goes before the window.
    platform::set_session_end_handler({});
    // Runs after the handler is cleared, since the handler refers to app and session_ended by
    // reference.
    app.reset();
    return {};
}

} // namespace velmora::launcher
