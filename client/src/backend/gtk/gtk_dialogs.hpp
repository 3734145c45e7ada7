#pragma once
// The Dialogs seam on GTK: native file choosers (the desktop portal's when
// there is one), answered asynchronously; modal message dialogs for the
// page's alert, confirm and prompt. Main thread only.

#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

namespace velmora::platform::gtk {

class GtkDialogs final : public Dialogs {
public:
    // Dialogs are placed over this window once it exists.
    void set_parent(GtkWindow* parent) { m_parent = parent; }

    void open(OpenRequest request, OpenAnswer answer) override;
    void save(SaveRequest request, SaveAnswer answer) override;
    void alert(std::string const& message) override;
    bool confirm(std::string const& message) override;
    std::optional<std::string> prompt(std::string const& message, std::string const& default_text) override;

private:
    GtkWindow* m_parent = nullptr;
};

// GTK's glob patterns are case-sensitive, so "enex" also gets "*.ENEX".
std::vector<std::string> filter_patterns(std::vector<std::string> const& extensions);

} // namespace velmora::platform::gtk
