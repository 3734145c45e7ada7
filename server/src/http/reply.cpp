/*
 * Builds in-memory replies from a status, a content type and a body. Errors take one of two
 * shapes: error_reply sends those of the plain form through plain_refusal as text and turns the
 * others into a JSON object, both under the error's own status.
 */
#include "http/reply.hpp"

#include "velmora/common/strict_json.hpp"

namespace velmora {

Reply json_reply(std::string json_text, http::status status)
{
    Reply reply;
    reply.status = status;
    reply.headers.set(http::field::content_type, "application/json");
    reply.body = std::move(json_text);
    return reply;
}

Reply text_reply(http::status status, std::string text, std::string_view content_type)
{
    Reply reply;
    reply.status = status;
    reply.headers.set(http::field::content_type, content_type);
    reply.body = std::move(text);
    return reply;
}

Reply empty_reply(http::status status)
{
    Reply reply;
    reply.status = status;
    return reply;
}

Reply ok_reply()
{
    return json_reply(R"({"ok":true})");
}

Reply plain_refusal(http::status status, std::string text)
{
    return text_reply(status, std::move(text), "text/plain; charset=utf-8");
}

Reply error_reply(ApiError const& error)
{
    if (error.form() == ApiErrorForm::plain)
        return plain_refusal(error.status(), error.message());
    // An ordered_json keeps its keys in insertion order, so "error" stays ahead of "code".
    nlohmann::ordered_json body;
    body["error"] = error.message();
    body["code"] = std::string(error.code());
    return json_reply(to_compact(body), error.status());
}

} // namespace velmora
