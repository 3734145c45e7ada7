// The page's channel: window.webkit.messageHandlers.velmora.postMessage({cmd,
// args}) answers a promise. A result goes back as a real JavaScript value, a
// failure as an Error whose message is the text (the page's bridge module
// turns it into a plain string).
//
// The same message may come as the body of a POST to the app's own scheme
// instead: WebKitGTK carries a channel message's strings at a few MB a
// second, a request body at the speed of a copy. The page sends its large
// calls (an attachment to open, an export) that way. When the header
// Velmora-Message-Length is given, the message is that many bytes at the
// start of the body and the rest is raw content beside it (an attachment's
// bytes, spared Base64 and JSON both ways). The answer is the response: 200
// with the result's JSON, or 422 with the failure text.

#include "backend/gtk/view_parts.hpp"

#include "logging/log.hpp"
#include "shell/bridge_router.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <charconv>
#include <chrono>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::platform::gtk {

namespace {

constexpr char const handler_name[] = "velmora";
// Messages from this size on have their stages logged: where a large
// export's or attachment's time goes.
constexpr std::size_t large_message_bytes = 1 << 20;
// Where a view keeps its bridge, for calls that come through the scheme.
constexpr char const bridge_key[] = "velmora-bridge";
// A call through the scheme must carry this header. A page of another
// origin cannot add it without a preflight, which the scheme never grants.
constexpr char const native_call_header[] = "Velmora-Native-Call";
constexpr char const message_length_header[] = "Velmora-Message-Length";
// The largest body read: a JavaScript string (the page's JSON text of the
// call) holds at most 2^31 - 1 characters in WebKit's engine anyway.
constexpr std::size_t max_native_call_bytes = std::size_t(1) << 31;
constexpr std::size_t body_read_chunk = 4 << 20;
constexpr guint native_call_failed_status = 422;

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

// The scheme's counterpart of PendingReply: the request is finished once,
// with the answer, or with a failure when it is dropped unanswered.
class PendingResponse {
public:
    explicit PendingResponse(WebKitURISchemeRequest* request)
        : m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
    {
    }
    ~PendingResponse()
    {
        if (!m_answered)
            answer(dispatch::Answer::failed("internal error: the call was not answered"));
        g_object_unref(m_request);
    }
    PendingResponse(PendingResponse const&) = delete;
    PendingResponse& operator=(PendingResponse const&) = delete;

    void answer(dispatch::Answer answer)
    {
        if (std::exchange(m_answered, true))
            return;
        bool const ok = answer.kind == dispatch::Answer::Kind::Ok;
        char const* type = ok ? "application/json" : "text/plain; charset=utf-8";
        auto* text = new std::string(std::move(answer.text));
        auto const size = static_cast<gint64>(text->size());
        GBytes* body = g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        g_bytes_unref(body);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_status(response, ok ? 200 : native_call_failed_status, nullptr);
        webkit_uri_scheme_response_set_content_type(response, type);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type);
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(m_request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

private:
    WebKitURISchemeRequest* m_request;
    bool m_answered = false;
};

// The request's body, whole; nullopt past max_native_call_bytes or when it
// cannot be read. WebKit hands it over from memory; its length, when the
// headers give it, sizes the buffer once.
std::optional<std::string> read_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers)
{
    std::unique_ptr<GInputStream, decltype(&g_object_unref)> const stream(webkit_uri_scheme_request_get_http_body(request), g_object_unref);
    std::string body;
    if (!stream)
        return body;
    auto const announced = static_cast<std::size_t>(headers ? soup_message_headers_get_content_length(headers) : 0);
    auto chunk = announced > 0 && announced <= max_native_call_bytes ? announced + 1 : body_read_chunk;
    for (;;) {
        auto const had = body.size();
        if (had > max_native_call_bytes)
            return std::nullopt;
        body.resize(had + chunk);
        gsize read = 0;
        GError* error = nullptr;
        if (!g_input_stream_read_all(stream.get(), body.data() + had, chunk, &read, nullptr, &error)) {
            g_clear_error(&error);
            return std::nullopt;
        }
        body.resize(had + read);
        if (read < chunk)
            return body.size() > max_native_call_bytes ? std::nullopt : std::optional(std::move(body));
        chunk = body_read_chunk;
    }
}

// The decimal byte count of the message when the body carries content
// beside it: nullopt without the header, a bad count gives `malformed`.
struct Split {
    std::string_view message;
    std::optional<std::string_view> attached;
    bool malformed = false;
};

Split split_body(std::string_view body, SoupMessageHeaders* headers)
{
    char const* given = headers ? soup_message_headers_get_one(headers, message_length_header) : nullptr;
    if (!given)
        return { body, std::nullopt };
    std::string_view const digits(given);
    std::size_t length = 0;
    auto const [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (digits.empty() || failure != std::errc() || end != digits.data() + digits.size() || length > body.size())
        return { {}, std::nullopt, true };
    return { body.substr(0, length), body.substr(length) };
}

void log_stages(std::string_view carrier, std::size_t bytes, std::chrono::steady_clock::time_point received, std::chrono::steady_clock::time_point as_text)
{
    // Sizes and times only: the text is the page's, patient data included.
    if (bytes < large_message_bytes)
        return;
    auto const ms = [](auto from, auto to) { return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count(); };
    VELMORA_LOG(logging::Level::Info, logging::targets::shell, "bridge {}: {} bytes, as text {} ms, routed {} ms", carrier, bytes, ms(received, as_text),
        ms(as_text, std::chrono::steady_clock::now()));
}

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
    log_stages("message", message_json.size(), received, as_text);
    return TRUE;
}

} // namespace

void answer_native_call(WebKitURISchemeRequest* request)
{
    auto const received = std::chrono::steady_clock::now();
    auto pending = std::make_shared<PendingResponse>(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto const* bridge = view ? static_cast<Bridge const*>(g_object_get_data(G_OBJECT(view), bridge_key)) : nullptr;
    char const* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    char const* marker = headers ? soup_message_headers_get_one(headers, native_call_header) : nullptr;
    if (!bridge || !method || std::string_view(method) != "POST" || !marker || std::string_view(marker) != "1")
        return pending->answer(dispatch::Answer::failed("not a native call"));
    auto const body = read_body(request, headers);
    if (!body)
        return pending->answer(dispatch::Answer::failed(fmt::format("native call unreadable or over {} bytes", max_native_call_bytes)));
    auto const split = split_body(*body, headers);
    if (split.malformed)
        return pending->answer(dispatch::Answer::failed(fmt::format("malformed {} header", message_length_header)));
    auto const as_text = std::chrono::steady_clock::now();
    // As on the channel, the view's own address is the sender's.
    char const* uri = webkit_web_view_get_uri(bridge->view);
    bridge->services->router->route(bridge->services->window_label, uri ? uri : "", split.message,
        [pending](dispatch::Answer answer) { pending->answer(std::move(answer)); }, split.attached);
    log_stages("body", body->size(), received, as_text);
}

void attach_bridge(WebKitUserContentManager* manager, WebKitWebView* view, ViewServices& services)
{
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
    auto* bridge = new Bridge { view, &services };
    // The bridge outlives the view: the manager, which owns it, is the view's.
    g_object_set_data(G_OBJECT(view), bridge_key, bridge);
    g_signal_connect_data(manager, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), bridge,
        [](gpointer owned, GClosure*) { delete static_cast<Bridge*>(owned); }, GConnectFlags(0));
}

} // namespace velmora::platform::gtk
