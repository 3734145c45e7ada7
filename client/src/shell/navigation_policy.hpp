#pragma once
// What the web view does with a navigation or a new-window request. Only the
// packed page may load in the view, so a link can never put another site
// next to the bridge; links meant for a new window, or clicked with Ctrl or
// Shift held, go to the desktop's browser or mail program when their scheme
// is one the opener may open.

#include <string_view>
#include <vector>

namespace velmora::shell {

// Where the packed page lives; the page's storage is keyed by this origin.
inline constexpr std::string_view app_origin = "velmora://app";
inline constexpr std::string_view app_page_prefix = "velmora://app/";
// The main window's first page.
inline constexpr std::string_view app_start_uri = "velmora://app/";

enum class Frame { Main, Sub };
enum class Request { Navigation, NewWindow };
enum class Modifier { None, CtrlOrShift };

struct NavigationAction {
    std::string_view uri;
    Frame frame = Frame::Main;
    Request request = Request::Navigation;
    Modifier modifier = Modifier::None;
};

enum class NavigationDecision { Show, HandToSystem, Download, Ignore };

bool is_app_page(std::string_view uri);

// `system_scope`: the opener's URL globs ("https://*", "mailto:*", …).
NavigationDecision decide_navigation(NavigationAction const& action, std::vector<std::string_view> const& system_scope);

} // namespace velmora::shell
