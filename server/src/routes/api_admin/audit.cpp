// GET /admin/audit: pages through the audit log, newest first.

#include "auth/policy.hpp"
#include "http/extract.hpp"
#include "http/record_reply.hpp"
#include "routes/api_admin/handlers.hpp"
#include "store/audit_log.hpp"
#include "store/records.hpp"

namespace velmora::api_admin {

namespace {

struct AuditQuery {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    AuditFilter filter;
};

// A limit or offset that is not an integer makes the whole query unreadable.
Result<AuditQuery> read_audit_query(Request const& request)
{
    auto reader = TRY(read_query(request, { "limit", "offset", "action", "actor" }));
    auto limit = TRY(query_integer(reader, "limit"));
    auto offset = TRY(query_integer(reader, "offset"));
    return AuditQuery { .limit = limit, .offset = offset, .filter = { .action = reader.text("action"), .actor_user_id = reader.text("actor") } };
}

} // namespace

asio::awaitable<Result<Reply>> audit_log(AppState const& state, Request& request, AuthUser const& caller)
{
    auto query = CO_TRY(read_audit_query(request));
    CO_TRY(policy::require_admin(caller));

    auto paging = settle_audit_paging(query.limit, query.offset);
    auto querying = state.db->read([&filter = query.filter, paging](DbConnection& db) { return query_audit_log(db, filter, paging); });
    auto page = co_await std::move(querying);
    co_return result_reply(page);
}

} // namespace velmora::api_admin
