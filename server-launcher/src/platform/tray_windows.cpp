/*
 * Puts the launcher's icon into the Windows notification area and turns clicks on its popup menu
 * into events in the process-wide queue. TrayIcon holds a NotifyIconWindow, whose hidden window
 * receives the shell's mouse messages, opens the menu and gets the chosen command back as
 * WM_COMMAND. That command is mapped to the item's identifier and pushed; try_receive hands it out
 * later. The window's creation, message handling and destruction must stay on one thread, because
 * Windows ties a window to the thread that made it.
 */
#include "platform/tray.hpp"
#include "platform/windows_text.hpp"

#include <windows.h>
#include <shellapi.h>

namespace velmora::launcher::platform {

std::optional<MenuEvent> MenuEventQueue::try_receive()
{
    std::lock_guard lock(m_mutex);
    if (m_events.empty())
        return std::nullopt;
    MenuEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

namespace {

constexpr wchar_t tray_window_class[] = L"VelmoraTrayWindow";
constexpr UINT tray_callback_message = WM_APP + 1;
constexpr UINT tray_icon_id = 1;

} // namespace

// The icon's picture as a 32-bit top-down DIB with alpha.
HICON make_icon(RgbaImage const& image)
{
    BITMAPV5HEADER header {};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    // A negative height makes the rows run from the top down, the order in which the pixels are
    // copied below.
    header.bV5Height = -image.height;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (colour == nullptr)
        return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        // The masks above put blue in the lowest byte, so red and blue change places: the bytes 10
        // 20 30 FF become 30 20 10 FF. Rows of four-byte pixels need no padding, so one running
        // index serves both buffers.
        out[i + 0] = image.pixels[i + 2];
        out[i + 1] = image.pixels[i + 1];
        out[i + 2] = image.pixels[i + 0];
        out[i + 3] = image.pixels[i + 3];
    }
    HBITMAP mask = ::CreateBitmap(image.width, image.height, 1, 1, nullptr);
    ICONINFO info { TRUE, 0, 0, mask, colour };
    // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it succeeds.
    // The caller owns the returned icon.
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
    ::DeleteObject(colour);
    return icon;
}

// The hidden window that owns the notification-area icon and receives its
// clicks and its menu's commands; it lives on the window thread, whose
// message loop (the launcher's window loop) dispatches its messages.
class NotifyIconWindow {
public:
    static Result<std::unique_ptr<NotifyIconWindow>> create(Menu const& menu, std::string const& tooltip, RgbaImage const& image)
    {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class { sizeof window_class };
        window_class.lpfnWndProc = window_procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = tray_window_class;
        // The class stays registered for the life of the process, so making another icon finds it
        // there already, which is fine.
        if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return last_error_text();
        // From here on an early return runs the destructor, which releases just the handles made
        // so far.
        auto tray = std::unique_ptr<NotifyIconWindow>(new NotifyIconWindow(menu));
        // An ordinary top-level window without WS_VISIBLE, not a message-only one: broadcasts such
        // as TaskbarCreated do not reach message-only windows.
        tray->m_window = ::CreateWindowExW(0, tray_window_class, L"Velmora Server tray", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
        if (tray->m_window == nullptr)
            return last_error_text();
        ::SetWindowLongPtrW(tray->m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
        tray->m_icon = make_icon(image);
        if (tray->m_icon == nullptr)
            return last_error_text();
        tray->m_menu = ::CreatePopupMenu();
        if (tray->m_menu == nullptr)
            return last_error_text();
        // Separators advance the number too, so it stays the item's position plus one. With Open,
        // a separator and Quit, Open is command 1 and Quit is command 3.
        UINT command = 1;
        for (auto const& item : menu.items()) {
            BOOL appended = item.is_separator() ? ::AppendMenuW(tray->m_menu, MF_SEPARATOR, 0, nullptr)
                                                : ::AppendMenuW(tray->m_menu, MF_STRING, command, wide_text(item.label()).c_str());
            if (!appended)
                return last_error_text();
            ++command;
        }
        tray->m_tooltip = wide_text(tooltip);
        tray->m_taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
        // No shell (no notification area) is no failure: the window is then
        // all there is, and tray_host_present says so.
        tray->add_icon();
        return tray;
    }

    ~NotifyIconWindow()
    {
        // The icon is removed while the window it is registered under still exists. Messages sent
        // during DestroyWindow still find this object whole.
        if (m_added) {
            NOTIFYICONDATAW data = icon_data();
            ::Shell_NotifyIconW(NIM_DELETE, &data);
            set_tray_host_present(false);
        }
        if (m_window != nullptr)
            ::DestroyWindow(m_window);
        if (m_menu != nullptr)
            ::DestroyMenu(m_menu);
        if (m_icon != nullptr)
            ::DestroyIcon(m_icon);
    }

private:
    // The items are copied because TrayIcon::create moves the menu away after this window is made.
    explicit NotifyIconWindow(Menu const& menu)
        : m_items(menu.items())
    {
    }

    // The window and the number together name the icon to the shell, so adding and deleting must
    // use the same pair.
    NOTIFYICONDATAW icon_data() const
    {
        NOTIFYICONDATAW data {};
        data.cbSize = sizeof data;
        data.hWnd = m_window;
        data.uID = tray_icon_id;
        return data;
    }

    void add_icon()
    {
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = tray_callback_message;
        data.hIcon = m_icon;
        // The structure starts zeroed and its last character is never written, so a tooltip too
        // long for the field is cut but still terminated.
        wcsncpy(data.szTip, m_tooltip.c_str(), std::size(data.szTip) - 1);
        m_added = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
        set_tray_host_present(m_added);
    }

    // TrackPopupMenu returns once the menu has closed; the choice arrives separately as a
    // WM_COMMAND. The empty message posted afterwards makes the next opening of the menu behave
    // properly, a known need of notification icons.
    void show_menu()
    {
        POINT at {};
        ::GetCursorPos(&at);
        // Without this the menu does not close when the user clicks elsewhere.
        ::SetForegroundWindow(m_window);
        ::TrackPopupMenu(m_menu, TPM_RIGHTBUTTON, at.x, at.y, 0, m_window, nullptr);
        ::PostMessageW(m_window, WM_NULL, 0, 0);
    }

    void command(UINT id)
    {
        // Commands are menu positions counted from 1; separators take one too.
        if (id == 0 || id > m_items.size() || m_items[id - 1].is_separator())
            return;
        MenuEventQueue::instance().push(MenuEvent { m_items[id - 1].id() });
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        // Null for messages sent while CreateWindowExW is still running, before create stores the
        // pointer; those get the default handling.
        auto* self = reinterpret_cast<NotifyIconWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) {
            if (message == tray_callback_message) {
                if (LOWORD(lparam) == WM_LBUTTONUP || LOWORD(lparam) == WM_RBUTTONUP)
                    self->show_menu();
                return 0;
            }
            // A zero high word marks a menu command; accelerators and control notifications carry
            // other values or a control handle.
            if (message == WM_COMMAND && HIWORD(wparam) == 0) {
                self->command(LOWORD(wparam));
                return 0;
            }
            // Sent to this hidden window as to every top-level one; the
            // server must be stopped before it returns.
            if (message == WM_ENDSESSION) {
                // A false wparam means the session is not ending after all, so nothing is stopped.
                if (wparam != FALSE)
                    end_session();
                return 0;
            }
            // Explorer restarted: its new notification area has no icon of ours.
            if (message == self->m_taskbar_created && message != 0) {
                // The message number is zero if registering it failed, and zero is also WM_NULL,
                // which show_menu posts; hence the second test above.
                self->add_icon();
                return 0;
            }
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    std::vector<MenuItem> m_items;
    HWND m_window = nullptr;
    HMENU m_menu = nullptr;
    HICON m_icon = nullptr;
    std::wstring m_tooltip;
    UINT m_taskbar_created = 0;
    bool m_added = false;
};

TrayIcon::TrayIcon(Menu menu, std::string tooltip, TrayIconImage image, std::unique_ptr<NotifyIconWindow> native)
    : m_native(std::move(native))
    , m_menu(std::move(menu))
    , m_tooltip(std::move(tooltip))
    , m_image(std::move(image))
{
}

Result<TrayIcon> TrayIcon::create(Menu menu, std::string tooltip, TrayIconImage image)
{
    // Made before the arguments are moved from, since it reads all three. On failure TRY returns
    // the error and no TrayIcon is made.
    auto native = TRY(NotifyIconWindow::create(menu, tooltip, image.image()));
    return TrayIcon(std::move(menu), std::move(tooltip), std::move(image), std::move(native));
}

// The window's stored pointer leads to the heap-allocated NotifyIconWindow, not to the TrayIcon,
// so a move needs no re-registration.
TrayIcon::TrayIcon(TrayIcon&& other) noexcept
    : m_native(std::move(other.m_native))
    , m_menu(std::move(other.m_menu))
    , m_tooltip(std::move(other.m_tooltip))
    , m_image(std::move(other.m_image))
{
}

// Defaulted here because destroying the unique_ptr needs the complete NotifyIconWindow, which the
// header only declares.
TrayIcon::~TrayIcon() = default;

// There is no FIFO on Windows; clicks enter the queue through the window procedure.
void TrayIcon::collect_clicks(std::deque<MenuEvent>&)
{
}

} // namespace velmora::launcher::platform
