/*
 * Serves a body already in memory through the on-demand reading interface, and builds and queries
 * requests without a socket. Both reads mark the body finished, while a refused read_all leaves it
 * untouched.
 */
#include "http/request.hpp"

namespace velmora {

asio::awaitable<Result<std::string, BodyReadError>> StringBodySource::read_all(std::uint64_t limit)
{
    if (m_body.size() > limit)
        co_return BodyReadError { BodyReadError::Kind::TooLarge, "length limit exceeded" };
    m_done = true;
    co_return std::move(m_body);
}

asio::awaitable<Result<std::string, BodyReadError>> StringBodySource::read_some()
{
    m_done = true;
    // The exchange leaves m_body empty for certain, so the next call returns the empty piece that
    // means the end.
    co_return std::exchange(m_body, std::string());
}

std::string_view Request::param(std::string_view name) const
{
    for (auto const& [key, value] : params) {
        if (key == name)
            return value;
    }
    return {};
}

std::optional<std::string_view> Request::header(std::string_view name) const
{
    auto found = headers.find(name);
    if (found == headers.end())
        return std::nullopt;
    return found->value();
}

void split_target(Request& request)
{
    auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    // Only the first '?' splits: "/a?b=1?c" gives path "/a" and query "b=1?c".
    request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

Request make_request(http::verb method, std::string target, std::string body)
{
    Request request;
    request.method = method;
    request.method_text = std::string(http::to_string(method));
    request.target = std::move(target);
    split_target(request);
    request.body = std::make_shared<StringBodySource>(std::move(body));
    return request;
}

} // namespace velmora
