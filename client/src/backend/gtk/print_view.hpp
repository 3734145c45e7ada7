#pragma once
// The PDF print view: a never-shown offscreen window whose view runs no
// script, has no bridge, shares no storage with the app page (its own
// ephemeral context) and loads nothing but its own page; and the capture
// that prints it to PDF through GTK's "Print to File" printer. Main thread.

#include "backend/gtk/main_window.hpp"
#include "platform/platform.hpp"

#include <memory>
#include <string>

namespace velmora::platform::gtk {

// The window, loading `url`; `reply` is called once when the load has
// finished or failed, and dropped uncalled if the view goes first.
MainWindow open_print_view(std::string const& url, int width, int height, HiddenWindowReply reply);

// Prints the view's page into a private work file and delivers its bytes (or
// the print's error) through `slot`, once; the work file is removed after.
void linux_render(WebKitWebView* view, std::shared_ptr<pdf::PdfResultSlot> slot);

} // namespace velmora::platform::gtk
