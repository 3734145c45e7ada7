// Where the view may go. Only the packed page loads; links for a new window
// or clicked with Ctrl or Shift go to the desktop; the view never makes a
// window of its own; the context menu keeps editing and loses navigation.

#include "backend/gtk/view_parts.hpp"

#include "logging/log.hpp"
#include "shell/navigation_policy.hpp"

namespace velmora::platform::gtk {

namespace {

shell::NavigationDecision decide(ViewServices const& services, WebKitNavigationAction* action, shell::Request request)
{
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto const modifiers = webkit_navigation_action_get_modifiers(action);
    // WebKitGTK does not say which frame navigates. Every navigation is
    // judged as the main frame's: the rules only differ for an object URL,
    // and the page's policy refuses frames altogether.
    shell::NavigationAction const navigation {
        .uri = uri ? uri : "",
        .frame = shell::Frame::Main,
        .request = request,
        .modifier = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) ? shell::Modifier::CtrlOrShift : shell::Modifier::None,
    };
    return shell::decide_navigation(navigation, services.system_scope);
}

void hand_to_system(ViewServices& services, WebKitNavigationAction* action)
{
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (auto opened = services.launcher->open(uri); !opened)
        VELMORA_LOG(logging::Level::Warn, logging::targets::shell, "a link could not be handed to the desktop: {}", opened.error());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto& services = *static_cast<ViewServices*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto const request = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? shell::Request::NewWindow : shell::Request::Navigation;
    switch (decide(services, action, request)) {
    case shell::NavigationDecision::Show:
        webkit_policy_decision_use(decision);
        break;
    case shell::NavigationDecision::Download:
        webkit_policy_decision_download(decision);
        break;
    case shell::NavigationDecision::HandToSystem:
        hand_to_system(services, action);
        webkit_policy_decision_ignore(decision);
        break;
    case shell::NavigationDecision::Ignore:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
}

// window.open() may come here without a new-window decision first.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto& services = *static_cast<ViewServices*>(data);
    if (decide(services, action, shell::Request::NewWindow) == shell::NavigationDecision::HandToSystem)
        hand_to_system(services, action);
    return nullptr;
}

bool is_navigation_item(WebKitContextMenuAction action)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return true;
    default:
        return false;
    }
}

// A reload would drop the sign-in, which lives only in the page.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item; item = item->next) {
        auto* menu_item = static_cast<WebKitContextMenuItem*>(item->data);
        if (is_navigation_item(webkit_context_menu_item_get_stock_action(menu_item)))
            webkit_context_menu_remove(menu, menu_item);
    }
    g_list_free(items);
    // Drop separators left at the edges or doubled.
    GList* remaining = g_list_copy(webkit_context_menu_get_items(menu));
    bool previous_separator = true;
    for (GList* item = remaining; item; item = item->next) {
        auto* menu_item = static_cast<WebKitContextMenuItem*>(item->data);
        bool const separator = webkit_context_menu_item_is_separator(menu_item);
        if (separator && (previous_separator || !item->next))
            webkit_context_menu_remove(menu, menu_item);
        else
            previous_separator = separator;
    }
    g_list_free(remaining);
    // An empty menu is not shown.
    return webkit_context_menu_get_n_items(menu) == 0;
}

} // namespace

void attach_navigation_policy(WebKitWebView* view, ViewServices& services)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &services);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &services);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &services);
}

} // namespace velmora::platform::gtk
