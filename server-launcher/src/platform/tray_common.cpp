// The parts of the tray that are the same on every system: the menu, its
// items and identifiers, the icon image and the queue of clicks.
#include "platform/tray.hpp"

#include <algorithm>
#include <atomic>

namespace velmora::launcher::platform {

MenuEventQueue& MenuEventQueue::instance()
{
    static MenuEventQueue queue;
    return queue;
}

void MenuEventQueue::push(MenuEvent event)
{
    std::function<void()> waker;
    {
        // The waker is copied under the lock but called after it is released. The mutex is not
        // recursive, so a waker that called try_receive or set_waker on this thread would
        // otherwise deadlock. A waker being replaced at that moment may therefore still get one
        // last call.
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        waker = m_waker;
    }
    if (waker)
        waker();
}

void MenuEventQueue::set_waker(std::function<void()> waker)
{
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

namespace {

std::atomic<bool> g_tray_host_present { false };

} // namespace

bool tray_host_present()
{
    return g_tray_host_present.load();
}

void set_tray_host_present(bool present)
{
    g_tray_host_present = present;
}

MenuItem MenuItem::text(std::string label)
{
    // Identifiers run "menu-item-1", "menu-item-2" and so on across the process, so two items with
    // the same label still differ. The counter is atomic, so threads making items at once get
    // different numbers.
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
        // Separators already in the menu have an empty identifier, which no text item has. Copies
        // of one item share its identifier, so a second copy is refused.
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
    // Widened before multiplying, so large dimensions do not overflow int. A 32 x 32 image needs
    // exactly 4096 bytes.
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return "pixel buffer of " + std::to_string(image.pixels.size()) + " bytes does not match " + std::to_string(image.width) + " x "
            + std::to_string(image.height);
    return TrayIconImage(std::move(image));
}

} // namespace velmora::launcher::platform
