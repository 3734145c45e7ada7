// The page's channel: window.webkit.messageHandlers.velmora.postMessage({cmd,
// args}) answers a promise. A result goes back as a real JavaScript value, a
// failure as an Error whose message is the text (the page's bridge module
// turns it into a plain string).

#include "platform/gtk/view_parts.hpp"

#include "logging/log.hpp"
#include "shell/bridge_router.hpp"

#include <chrono>

#include <memory>
#include <string_view>

namespace velmora::platform::gtk {

namespace {

constexpr char const handler_name[] = "velmora";
// Messages from this size on have their stages logged: where a large
// export's or attachment's time goes.
constexpr std::size_t large_message_bytes = 1 << 20;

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
    auto const received = std::chrono::steady_clock::now();
    std::unique_ptr<gchar, decltype(&g_free)> const json(jsc_value_to_json(message, 0), g_free);
    std::string_view const message_json = json ? std::string_view(json.get()) : std::string_view();
    auto const as_text = std::chrono::steady_clock::now();
    // The channel does not say which frame sent the message; frames are
    // refused by the policy, so the view's own address is the sender's.
    char const* uri = webkit_web_view_get_uri(bridge->view);
    auto pending = std::make_shared<PendingReply>(message, reply);
    bridge->services->router->route(bridge->services->window_label, uri ? uri : "", message_json,
        [pending](dispatch::Answer answer) { pending->answer(answer); });
    // Sizes and times only: the text is the page's, patient data included.
    if (message_json.size() >= large_message_bytes) {
        auto const ms = [](auto from, auto to) { return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count(); };
        VELMORA_LOG(logging::Level::Info, logging::targets::shell, "bridge message: {} bytes, as text {} ms, routed {} ms", message_json.size(),
            ms(received, as_text), ms(as_text, std::chrono::steady_clock::now()));
    }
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
