// The page's channel: window.webkit.messageHandlers.velmora.postMessage({cmd,
// args}) answers a promise. A result goes back as a real JavaScript value, a
// failure as an Error whose message is the text (the page's bridge module
// turns it into a plain string).

#include "platform/gtk/view_parts.hpp"

#include "shell/bridge_router.hpp"

#include <memory>
#include <string_view>

namespace velmora::platform::gtk {

namespace {

constexpr char const handler_name[] = "velmora";

struct Bridge {
    WebKitWebView* view; // not owned: the bridge lives as long as the view's manager
    ViewServices* services;
};

// Holds the reply (and the message, whose context builds the answer's value)
// until the answer comes, possibly from a task thread through the main
// thread; a reply dropped unanswered still settles the page's promise.
class PendingReply {
public:
    PendingReply(JSCValue* message, WebKitScriptMessageReply* reply)
        : m_message(JSC_VALUE(g_object_ref(message)))
        , m_reply(webkit_script_message_reply_ref(reply))
    {
    }
    ~PendingReply()
    {
        if (!m_answered)
            webkit_script_message_reply_return_error_message(m_reply, "internal error: the call was not answered");
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_message);
    }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;

    void answer(dispatch::Answer const& answer)
    {
        if (m_answered)
            return;
        m_answered = true;
        if (answer.kind == dispatch::Answer::Kind::Failed) {
            webkit_script_message_reply_return_error_message(m_reply, answer.text.c_str());
            return;
        }
        // Built in the message's own context: a fresh context made here
        // before the first load stalls every load.
        JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(m_message), answer.text.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    JSCValue* m_message;
    WebKitScriptMessageReply* m_reply;
    bool m_answered = false;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto const* bridge = static_cast<Bridge const*>(data);
    // Read in place: a docket's export is 150 MB of text, and the router
    // copies only the arguments it hands on.
    std::unique_ptr<gchar, decltype(&g_free)> const json(jsc_value_to_json(message, 0), g_free);
    std::string_view const message_json = json ? std::string_view(json.get()) : std::string_view();
    // The channel does not say which frame sent the message; frames are
    // refused by the policy, so the view's own address is the sender's.
    char const* uri = webkit_web_view_get_uri(bridge->view);
    auto pending = std::make_shared<PendingReply>(message, reply);
    bridge->services->router->route(bridge->services->window_label, uri ? uri : "", message_json,
        [pending](dispatch::Answer answer) { pending->answer(answer); });
    return TRUE;
}

} // namespace

void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, ViewServices& services)
{
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
    auto* bridge = new Bridge { view, &services };
    g_signal_connect_data(manager, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), bridge,
        [](gpointer owned, GClosure*) { delete static_cast<Bridge*>(owned); }, GConnectFlags(0));
}

} // namespace velmora::platform::gtk
