#pragma once
// The admin routes over a small clinic on disk (ContentFixture), with JSON
// bodies and a look into the tables they write.

#include "routes/api_admin.hpp"
#include "test_support/content_fixture.hpp"

#include <optional>
#include <string>

namespace velmora::test {

class AdminClinic : public ContentFixture {
public:
    AdminClinic() { serve(api_admin_router()); }

    // `method target` with `token` as bearer (none when empty) and, when
    // given, `json` as an application/json body.
    Reply call(http::verb method, std::string target, std::string const& token = {}, std::optional<std::string> json = {})
    {
        auto request = make_request(method, std::move(target), json.value_or(""));
        if (json)
            request.headers.set(http::field::content_type, "application/json");
        if (!token.empty())
            request.headers.set(http::field::authorization, "Bearer " + token);
        return send(request);
    }

    std::int64_t count(std::string const& sql)
    {
        auto db = lock();
        return query_integer(*db, sql);
    }
    std::vector<std::string> texts(std::string const& sql)
    {
        auto db = lock();
        return query_texts(*db, sql);
    }
};

// The ErrorBody text of an ApiError reply.
inline std::string error_body(std::string const& error, std::string const& code)
{
    return nlohmann::ordered_json { { "error", error }, { "code", code } }.dump();
}

inline std::string const forbidden_admin_body
    = error_body("forbidden: admin role required for backup operations", "forbidden");
inline std::string const unauthenticated_body = error_body("not authenticated", "unauthenticated");

} // namespace velmora::test
