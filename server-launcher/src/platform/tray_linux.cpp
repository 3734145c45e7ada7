#include "platform/tray.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace velmora::launcher::platform {

namespace {

// A menu label is short; anything longer in the FIFO is not a click.
constexpr std::size_t max_click_line_bytes = 256;

} // namespace

MenuEventQueue& MenuEventQueue::instance()
{
    static MenuEventQueue queue;
    return queue;
}

void MenuEventQueue::push(MenuEvent event)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

std::optional<MenuEvent> MenuEventQueue::try_receive()
{
    std::lock_guard lock(m_mutex);
    for (auto* icon : m_icons)
        icon->collect_clicks(m_events);
    if (m_events.empty())
        return std::nullopt;
    MenuEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

MenuItem MenuItem::text(std::string label)
{
    static std::atomic<std::uint64_t> next_id { 1 };
    MenuItem item;
    item.m_id = "menu-item-" + std::to_string(next_id++);
    item.m_label = std::move(label);
    return item;
}

MenuItem MenuItem::separator()
{
    MenuItem item;
    item.m_separator = true;
    return item;
}

Result<void> Menu::append(MenuItem item)
{
    if (!item.is_separator()) {
        bool taken = std::any_of(m_items.begin(), m_items.end(), [&](MenuItem const& existing) { return existing.id() == item.id(); });
        if (taken)
            return "menu item " + item.id() + " is in the menu already";
    }
    m_items.push_back(std::move(item));
    return {};
}

Result<TrayIconImage> TrayIconImage::from_rgba(RgbaImage image)
{
    if (image.width <= 0 || image.height <= 0)
        return std::string("empty image");
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return "pixel buffer of " + std::to_string(image.pixels.size()) + " bytes does not match " + std::to_string(image.width) + " x "
            + std::to_string(image.height);
    return TrayIconImage(std::move(image));
}

TrayIcon::TrayIcon(Menu menu, std::string tooltip, TrayIconImage image, std::optional<std::filesystem::path> fifo_path, UniqueFd fifo)
    : m_menu(std::move(menu))
    , m_tooltip(std::move(tooltip))
    , m_image(std::move(image))
    , m_fifo_path(std::move(fifo_path))
    , m_fifo(std::move(fifo))
{
    if (m_fifo.valid()) {
        auto& queue = MenuEventQueue::instance();
        std::lock_guard lock(queue.m_mutex);
        queue.m_icons.push_back(this);
    }
}

Result<TrayIcon> TrayIcon::create(Menu menu, std::string tooltip, TrayIconImage image)
{
    auto path = environment_variable(tray_fifo_variable);
    if (!path || path->empty())
        return TrayIcon(std::move(menu), std::move(tooltip), std::move(image), std::nullopt, UniqueFd());
    if (::mkfifo(path->c_str(), 0600) != 0 && errno != EEXIST)
        return "control FIFO " + *path + ": " + os_error_text(errno);
    // Non-blocking, so reading never holds up a frame, and opening does not
    // wait for a writer.
    UniqueFd fifo(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fifo.valid())
        return "control FIFO " + *path + ": " + os_error_text(errno);
    struct stat info {};
    if (::fstat(fifo.get(), &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != ::geteuid())
        return "control FIFO " + *path + " is not this user's FIFO";
    return TrayIcon(std::move(menu), std::move(tooltip), std::move(image), std::filesystem::path(*path), std::move(fifo));
}

TrayIcon::TrayIcon(TrayIcon&& other) noexcept
    : m_menu(std::move(other.m_menu))
    , m_tooltip(std::move(other.m_tooltip))
    , m_image(std::move(other.m_image))
    , m_fifo_path(std::move(other.m_fifo_path))
    , m_fifo(std::move(other.m_fifo))
    , m_pending(std::move(other.m_pending))
{
    other.m_fifo_path.reset();
    // The queue keeps the address of the icon that reads the FIFO.
    auto& queue = MenuEventQueue::instance();
    std::lock_guard lock(queue.m_mutex);
    std::erase(queue.m_icons, &other);
    if (m_fifo.valid())
        queue.m_icons.push_back(this);
}

TrayIcon::~TrayIcon()
{
    auto& queue = MenuEventQueue::instance();
    {
        std::lock_guard lock(queue.m_mutex);
        std::erase(queue.m_icons, this);
    }
    if (m_fifo_path)
        ::unlink(m_fifo_path->c_str());
}

void TrayIcon::collect_clicks(std::deque<MenuEvent>& events)
{
    char buffer[512];
    for (;;) {
        auto count = ::read(m_fifo.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break; // nothing waiting, or no writer at the moment
        m_pending.append(buffer, static_cast<std::size_t>(count));
    }
    for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        for (auto const& item : m_menu.items()) {
            if (!item.is_separator() && item.label() == line) {
                events.push_back(MenuEvent { item.id() });
                break;
            }
        }
    }
    if (m_pending.size() > max_click_line_bytes)
        m_pending.clear();
}

} // namespace velmora::launcher::platform
