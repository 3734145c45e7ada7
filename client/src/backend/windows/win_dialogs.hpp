#pragma once
// The Windows dialogs and notifier: the shell's file dialogs
// (IFileOpenDialog, IFileSaveDialog), message boxes for the page's script
// dialogs, and desktop notifications as the notification area's balloons.

#include "platform/dialogs.hpp"
#include "platform/notifier.hpp"

#include <windows.h>

namespace velmora::platform::windows {

class WinDialogs final : public Dialogs {
public:
    // Dialogs are modal to this window once it exists.
    void set_owner(HWND owner) { m_owner = owner; }

    void open(OpenRequest request, OpenAnswer answer) override;
    void save(SaveRequest request, SaveAnswer answer) override;
    void alert(std::string const& message) override;
    bool confirm(std::string const& message) override;
    // Windows has no stock text-input box: the page's prompt() is dismissed.
    std::optional<std::string> prompt(std::string const& message, std::string const& default_text) override;

private:
    HWND m_owner = nullptr;
};

class WinNotifier final : public Notifier {
public:
    ~WinNotifier() override;
    void notify(std::string const& title, std::string const& body, NotifyAnswer answer) override;

private:
    HWND m_window = nullptr;
    bool m_icon_added = false;
};

} // namespace velmora::platform::windows
