#include "routes/api_read/search.hpp"

#include "auth/extract.hpp"
#include "blob/note_body.hpp"
#include "core/api_messages.hpp"
#include "core/blocking_slots.hpp"
#include "core/environment.hpp"
#include "db/statement_watch.hpp"
#include "http/extract.hpp"
#include "http/query.hpp"
#include "logging.hpp"
#include "http/record_reply.hpp"
#include "store/note_bodies.hpp"
#include "velmora/common/unicode.hpp"

#include <mutex>
#include <unordered_map>

namespace velmora::api_read {

nlohmann::ordered_json SearchResults::to_record() const { return record_value(*this); }

Result<SearchQuery> SearchQuery::from_request(Request const& request)
{
    // Decoded as an HTML form query: '+' is a blank and "%2B" a plus.
    auto reader = read_query(request, { "q", "limit", "offset", "tag" });
    if (!reader)
        return std::move(reader).error();
    SearchQuery query;
    TRY(read_page_fields(*reader, query.limit, query.offset));
    TRY(read_tag_field(*reader, query.tag));
    auto q = reader->text("q");
    if (!q)
        return api_message::QueryFieldMissing("q");
    query.q = std::move(*q);
    return query;
}

namespace {

constexpr std::string_view log_target = "velmora_server::routes::api_read";

// Searches on database readers at once, server-wide: the other readers stay
// free for session lookups and the short reads of every screen, whatever the
// searches cost. Further searches wait for a slot without holding a thread.
BlockingSlots& search_slots()
{
    static BlockingSlots slots(searches_at_once);
    return slots;
}

// Each user's searches in flight (waiting or running).
class SearchesInFlight {
public:
    bool enter(std::string const& user_id)
    {
        std::lock_guard lock(m_mutex);
        auto& count = m_counts[user_id];
        if (count >= searches_per_user) {
            if (count == 0)
                m_counts.erase(user_id);
            return false;
        }
        ++count;
        return true;
    }

    void leave(std::string const& user_id)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_counts.find(user_id);
        if (found != m_counts.end() && --found->second == 0)
            m_counts.erase(found);
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::size_t> m_counts;
};

SearchesInFlight& searches_in_flight()
{
    static SearchesInFlight in_flight;
    return in_flight;
}

class InFlight {
public:
    explicit InFlight(std::string user_id)
        : m_user_id(std::move(user_id))
        , m_entered(searches_in_flight().enter(m_user_id))
    {
    }
    ~InFlight()
    {
        if (m_entered)
            searches_in_flight().leave(m_user_id);
    }
    InFlight(InFlight const&) = delete;
    InFlight& operator=(InFlight const&) = delete;
    bool entered() const { return m_entered; }

private:
    std::string m_user_id;
    bool m_entered;
};

// The full-text index keeps a copy of each body, so a note whose body file
// is lost or damaged is still found by its words: such a hit says so in
// place of an excerpt (the lost words are never shown as the note's text),
// and the log names the note.
Result<void> mark_damaged_hits(DbConnection& db, std::filesystem::path const& data_dir, std::vector<SearchHit>& hits)
{
    for (auto& hit : hits) {
        auto ref = TRY(store::load_body_ref(db, hit.note_id));
        if (!ref || blob::note_body_is_whole(data_dir, ref->body_path, ref->check))
            continue;
        log::error(log_target, "search hit's note body is damaged", { log::text("note_id", hit.note_id) });
        hit.snippet = ApiError::BodyDamaged().message();
    }
    return {};
}

} // namespace

std::chrono::milliseconds search_deadline()
{
    static auto const deadline = [] {
        if (auto text = process_environment("VELMORA_SEARCH_DEADLINE_MS")) {
            if (auto value = parse_int64(*text); value && *value > 0)
                return std::chrono::milliseconds(*value);
        }
        return default_search_deadline;
    }();
    return deadline;
}

asio::awaitable<Result<Reply>> search_notes(AppState const& state, Request& request, AuthUser const& user)
{
    auto query = CO_TRY(SearchQuery::from_request(request));

    auto trimmed = std::string(trim(query.q));
    if (trimmed.empty())
        co_return api_message::SearchQueryRequired();
    auto page = page_bounds(query.limit, query.offset);
    auto expression = store::build_match_expression(trimmed);

    InFlight in_flight(user.id);
    if (!in_flight.entered())
        co_return api_message::SearchUnavailable();

    // The deadline counts from now: waiting for a slot uses it up too.
    auto deadline = StatementWatch::Clock::now() + search_deadline();
    auto stopped = StatementWatch::Stop::None;
    auto search = [&](DbConnection& db) -> Result<std::vector<SearchHit>> {
        StatementWatch watch(db, deadline, request.client_gone);
        if ((stopped = watch.check()) != StatementWatch::Stop::None)
            return api_message::SearchUnavailable();
        auto hits = store::run_note_search(db, user, expression, page, query.tag);
        if (!hits && (stopped = watch.stopped()) != StatementWatch::Stop::None)
            return api_message::SearchUnavailable();
        if (hits)
            TRY(mark_damaged_hits(db, state.config->data_dir, *hits));
        return hits;
    };
    auto on_reader = [&database = *state.db, &search] { return database.run_read(search); };
    auto running = search_slots().run(std::move(on_reader));
    auto hits = co_await std::move(running);
    if (stopped != StatementWatch::Stop::None) {
        log::info(log_target, "search stopped",
            { log::display("reason", stopped == StatementWatch::Stop::Deadline ? "deadline" : "client gone"), log::display("user_id", user.id) });
    }
    auto found = CO_TRY(std::move(hits));
    co_return record_reply(SearchResults { std::move(found), std::move(trimmed) });
}

} // namespace velmora::api_read
