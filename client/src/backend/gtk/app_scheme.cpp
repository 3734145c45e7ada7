// The packed page's scheme. Registered per web context; requests arrive on
// the main thread and are answered from memory before the handler returns.
// The files are unpacked once, on a thread started with the scheme, while
// the web process starts: the main thread no longer unpacks the script on
// the road to the first card.

#include "backend/gtk/view_parts.hpp"

#include "logging/log.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/unpacked_files.hpp"

#include <libsoup/soup.h>

namespace velmora::platform::gtk {

namespace {

constexpr char const scheme[] = "velmora";

struct SchemeData {
    shell::PackedFiles const* packed;
    std::string content_security_policy;
    shell::UnpackedFiles unpacked;
};

void fail(WebKitURISchemeRequest* request, char const* text)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    auto* scheme_data = static_cast<SchemeData*>(data);
    std::string_view const uri = webkit_uri_scheme_request_get_uri(request);
    // One origin only: storage is keyed by it, and nothing else is ours.
    if (!shell::is_app_page(uri))
        return fail(request, "not found");
    char const* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::string_view(path) == native_call_path)
        return answer_native_call(request);
    auto const resolved = shell::resolve_packed(*scheme_data->packed, path ? path : "");
    if (!resolved)
        return fail(request, "not found");
    auto unpacked = scheme_data->unpacked.get(*resolved->entry);
    if (!unpacked) {
        VELMORA_LOG(logging::Level::Error, logging::targets::shell, "packed file {} cannot be unpacked: {}", resolved->entry->path, unpacked.error().display());
        return fail(request, "packed file damaged");
    }
    // The body shares the kept bytes; its holder goes when the stream lets go.
    auto* holder = new shell::UnpackedFiles::Bytes(std::move(*unpacked));
    auto const size = static_cast<gint64>((*holder)->size());
    GBytes* body = g_bytes_new_with_free_func((*holder)->data(), (*holder)->size(), [](gpointer owned) { delete static_cast<shell::UnpackedFiles::Bytes*>(owned); }, holder);
    // The stream owns the bytes from here on.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(resolved->mime_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The page's fetch() sees these headers only, so the type goes here too.
    soup_message_headers_append(headers, "Content-Type", std::string(resolved->mime_type).c_str());
    if (resolved->mime_type == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy", scheme_data->content_security_policy.c_str());
    // The response takes the headers.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace

void register_app_scheme(WebKitWebContext* context, shell::PackedFiles const& packed, std::string_view content_security_policy)
{
    auto* data = new SchemeData { &packed, std::string(content_security_policy), shell::UnpackedFiles(packed) };
    data->unpacked.warm();
    webkit_web_context_register_uri_scheme(context, scheme, serve, data, [](gpointer owned) { delete static_cast<SchemeData*>(owned); });
    // A secure context (storage, crypto.randomUUID) whatever the host. Never
    // "local": that breaks fetch() of the page's own files and pushState.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme);
}

} // namespace velmora::platform::gtk
