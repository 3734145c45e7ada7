// The page's permissions. The Linux desktop asks applications for no
// permission to notify, and WebKit forgets a decision between runs, so the
// app's origin is granted notifications up front and every query for them
// answers "granted"; any other permission (camera, location, …) is refused.

#include "backend/gtk/view_parts.hpp"

#include "logging/log.hpp"
#include "shell/navigation_policy.hpp"

namespace velmora::platform::gtk {

namespace {

void on_initialize_notification_permissions(WebKitWebContext* context, gpointer)
{
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(std::string(shell::app_start_uri).c_str());
    GList* allowed = g_list_append(nullptr, origin);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
{
    char const* uri = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri && shell::is_app_page(uri))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer)
{
    if (std::string_view(webkit_permission_state_query_get_name(query)) != "notifications")
        return FALSE;
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
    return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data)
{
    auto& services = *static_cast<ViewServices*>(data);
    char const* title = webkit_notification_get_title(notification);
    char const* body = webkit_notification_get_body(notification);
    services.notifier->notify(title ? title : "", body ? body : "", [](Result<void, std::string> sent) {
        // The page cannot hear of it; the text is the service's, never the notice's.
        if (!sent)
            VELMORA_LOG(logging::Level::Warn, logging::targets::shell, "a page notification was not shown: {}", sent.error());
    });
    return TRUE;
}

} // namespace

void grant_app_notifications(WebKitWebContext* context)
{
    g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notification_permissions), nullptr);
}

void attach_permissions(WebKitWebView* view, ViewServices& services)
{
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &services);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), &services);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), &services);
}

} // namespace velmora::platform::gtk
