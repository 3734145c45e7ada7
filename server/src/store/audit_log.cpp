#include "store/audit_log.hpp"

#include <algorithm>

namespace velmora {

Result<void> write_audit(DbConnection& db, AuditEvent const& event)
{
    return db.execute("INSERT INTO audit_log (actor_user_id, action, details, note_id, notebook_id, ip) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        event.actor_user_id, event.action, event.details, event.note_id, event.notebook_id, event.ip);
}

AuditPaging settle_audit_paging(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset)
{
    AuditPaging paging;
    if (limit)
        paging.limit = std::clamp<std::int64_t>(*limit, 1, audit_max_limit);
    if (offset && *offset > 0)
        paging.offset = *offset;
    return paging;
}

namespace {

// The statements are put together only from these fixed pieces; filter
// values are always bound. Four texts in all, each kept in the statement cache.
constexpr std::string_view page_select
    = "SELECT a.id, a.ts, a.actor_user_id, u.display_name, a.action, a.note_id, a.notebook_id, a.details, a.ip "
      "FROM audit_log a LEFT JOIN users u ON u.id = a.actor_user_id WHERE 1=1";
// The total sums the per-(action, actor) counts that the schema's triggers
// keep beside audit_log, under the same conditions as the page: the same
// number COUNT(*) over the log would give, without reading a million rows.
constexpr std::string_view count_select = "SELECT COALESCE(SUM(a.n), 0) FROM audit_log_counts a WHERE 1=1";
constexpr std::string_view action_condition = " AND a.action = ?";
constexpr std::string_view actor_condition = " AND a.actor_user_id = ?";
// The id breaks ties between rows of the same second, so pages neither
// repeat nor skip rows.
constexpr std::string_view page_order = " ORDER BY a.ts DESC, a.id DESC LIMIT ? OFFSET ?";

std::string with_filter(std::string_view start, AuditFilter const& filter)
{
    std::string sql(start);
    if (filter.action)
        sql += action_condition;
    if (filter.actor_user_id)
        sql += actor_condition;
    return sql;
}

// Binds the filter's values from parameter 1; the next free number.
Result<int> bind_filter(Statement& statement, AuditFilter const& filter)
{
    int index = 0;
    if (filter.action)
        TRY(statement.bind(++index, *filter.action));
    if (filter.actor_user_id)
        TRY(statement.bind(++index, *filter.actor_user_id));
    return index + 1;
}

Result<AuditEntry> read_audit_entry(Statement const& row)
{
    return AuditEntry {
        .id = TRY(row.integer(0)),
        .ts = TRY(row.text(1)),
        .actor_user_id = TRY(row.optional_text(2)),
        .actor_display_name = TRY(row.optional_text(3)),
        .action = TRY(row.text(4)),
        .note_id = TRY(row.optional_text(5)),
        .notebook_id = TRY(row.optional_integer(6)),
        .details = TRY(row.optional_text(7)),
        .ip = TRY(row.optional_text(8)),
    };
}

} // namespace

Result<AuditPage> query_audit_log(DbConnection& db, AuditFilter const& filter, AuditPaging paging)
{
    AuditPage page;
    auto rows = TRY(db.prepare(with_filter(page_select, filter) + std::string(page_order)));
    auto next = TRY(bind_filter(rows, filter));
    TRY(rows.bind(next, paging.limit));
    TRY(rows.bind(next + 1, paging.offset));
    while (TRY(rows.step()))
        page.entries.push_back(TRY(read_audit_entry(rows)));

    auto count = TRY(db.prepare(with_filter(count_select, filter)));
    TRY(bind_filter(count, filter));
    if (!TRY(count.step()))
        return db_error(std::string("audit count returned no row"));
    page.total = TRY(count.integer(0));
    return page;
}

} // namespace velmora
