#include "shell/navigation_policy.hpp"

#include "shell/url_scope.hpp"

namespace velmora::shell {

namespace {

// An object URL the page made, such as the backup it just fetched.
bool is_app_blob(std::string_view uri)
{
    constexpr std::string_view blob = "blob:";
    return uri.starts_with(blob) && is_app_page(uri.substr(blob.size()));
}

} // namespace

bool is_app_page(std::string_view uri)
{
    return uri.starts_with(app_page_prefix);
}

NavigationDecision decide_navigation(NavigationAction const& action, std::vector<std::string_view> const& system_scope)
{
    bool const for_the_system = action.request == Request::NewWindow || action.modifier == Modifier::CtrlOrShift;
    if (for_the_system && url_in_scope(action.uri, system_scope))
        return NavigationDecision::HandToSystem;
    // The view never opens a second window of its own.
    if (action.request == Request::NewWindow)
        return NavigationDecision::Ignore;
    if (is_app_page(action.uri))
        return NavigationDecision::Show;
    // Showing the blob would replace the page, and the sign-in lives only in it.
    if (is_app_blob(action.uri) && action.frame == Frame::Main)
        return NavigationDecision::Download;
    return NavigationDecision::Ignore;
}

} // namespace velmora::shell
