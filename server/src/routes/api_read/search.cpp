#include "routes/api_read/search.hpp"

#include "auth/extract.hpp"
#include "blob/held_removals.hpp"
#include "blob/note_body.hpp"
#include "core/api_messages.hpp"
#include "core/user_slots.hpp"
#include "core/environment.hpp"
#include "db/statement_watch.hpp"
#include "http/extract.hpp"
#include "http/query.hpp"
#include "logging.hpp"
#include "routes/api_read/caller_reply.hpp"
#include "http/record_reply.hpp"
#include "store/note_bodies.hpp"
#include "velmora/common/unicode.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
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
// searches cost. One of them is kept for users whose searches have not run
// long lately, so users looping on costly searches wait behind everyone
// else's ordinary ones, not the other way round. Further searches wait for
// a slot without holding a thread.
UserSlots& search_slots()
{
    static UserSlots slots(searches_at_once, search_light_budget, search_heavy_memory);
    return slots;
}

// One search on its way: the request waits on `answered` (its connection's
// strand owns it) until the work on a reader is done, its user searched
// again, or the answer deadline passed; the work stops as soon as it sees
// it is no longer wanted.
struct SearchRun : std::enable_shared_from_this<SearchRun> {
    explicit SearchRun(asio::any_io_executor executor)
        : strand(std::move(executor))
        , answered(strand)
    {
    }
    // Wakes the request; on its strand.
    void wake()
    {
        asio::post(strand, [run = shared_from_this()] { run->answered.cancel(); });
    }
    bool unwanted() const { return replaced.load() || given_up.load(); }

    asio::any_io_executor strand;
    asio::steady_timer answered;
    std::atomic<bool> replaced { false };
    std::atomic<bool> given_up { false };
    // Set on the strand by the work before it wakes the request.
    std::optional<Result<std::vector<SearchHit>>> hits;
    // Written by the step on its reader, and read by the request only once
    // `hits` is set: the step's completion, posted back to the strand,
    // orders the two. A retry's step starts them afresh.
    StatementWatch::Stop stopped = StatementWatch::Stop::None;
    // What the step saw, for keeping its answer (kept_reads.hpp): the
    // session's expiry, and the body files the page's excerpts were cut
    // from, collected only for an answer worth keeping; `keepable` is false
    // for any other, and once an excerpt's body could not be vouched for
    // later.
    std::optional<TimeInstant> session_expires_at;
    std::vector<KeptReads::Body> bodies;
    bool keepable = false;
};

// The key of a search's kept answer: everything the answer depends on
// besides the caller and the data.
std::string kept_search_key(std::string_view trimmed, PageBounds page, std::optional<std::int64_t> tag)
{
    return fmt::format("{}\n{}\n{}\n{}", page.limit, page.offset, tag ? std::to_string(*tag) : std::string("-"), trimmed);
}

// Each user's latest search.
class LatestSearches {
public:
    // Makes `run` the user's search; the one it replaces is told so.
    void enter(std::string const& user_id, std::shared_ptr<SearchRun> const& run)
    {
        std::shared_ptr<SearchRun> older;
        {
            std::lock_guard lock(m_mutex);
            auto& slot = m_latest[user_id];
            older = std::exchange(slot, run);
        }
        if (older) {
            older->replaced = true;
            // Held by the slot map only until here: the request keeps its
            // own reference while it waits.
            older->wake();
        }
    }

    void leave(std::string const& user_id, SearchRun const* run)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_latest.find(user_id);
        if (found != m_latest.end() && found->second.get() == run)
            m_latest.erase(found);
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<SearchRun>> m_latest;
};

LatestSearches& latest_searches()
{
    static LatestSearches latest;
    return latest;
}

class Entered {
public:
    Entered(std::string user_id, std::shared_ptr<SearchRun> const& run)
        : m_user_id(std::move(user_id))
        , m_run(run.get())
    {
        latest_searches().enter(m_user_id, run);
    }
    ~Entered() { latest_searches().leave(m_user_id, m_run); }
    Entered(Entered const&) = delete;
    Entered& operator=(Entered const&) = delete;

private:
    std::string m_user_id;
    SearchRun const* m_run;
};

char const* stop_reason(StatementWatch::Stop stop)
{
    switch (stop) {
    case StatementWatch::Stop::Deadline:
        return "deadline";
    case StatementWatch::Stop::Abandoned:
        return "client gone";
    default:
        return "none";
    }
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

asio::awaitable<Result<Reply>> search_notes(AppState const& state, Request& request, CallerRead& caller)
{
    // A refusal of the query goes out only after the session check, which
    // authenticated_read makes when no step has.
    auto query = CO_TRY(SearchQuery::from_request(request));

    auto trimmed = std::string(trim(query.q));
    if (trimmed.empty())
        co_return api_message::SearchQueryRequired();
    auto page = page_bounds(query.limit, query.offset);
    // Taken before any read step, whose answer is kept under it.
    auto const stamp = KeptReads::stamp_of(*state.db);

    // The search slots and the replacing of a user's earlier search go by
    // the user a read step has found behind this token before; the search's
    // own step checks the session again, so a signed-in user's search
    // crosses to the readers once. A token no step has named yet is looked
    // up first: nobody takes a slot or replaces a search before being
    // known as signed in.
    auto user_id = caller.known_user();
    if (!user_id) {
        auto looking = caller.look_up();
        auto looked = co_await std::move(looking);
        auto user = CO_TRY(std::move(looked));
        if (!user)
            co_return ApiError::Unauthenticated();
        user_id = user->id;
    }

    // The deadline counts from now: waiting for a slot uses it up too.
    auto const deadline = StatementWatch::Clock::now() + search_deadline();
    auto strand = co_await asio::this_coro::executor;
    auto run = std::make_shared<SearchRun>(strand);
    run->answered.expires_at(deadline + search_answer_grace);
    Entered entered(*user_id, run);

    // The same search made again by this session with nothing written since
    // is answered as it was; like any newer search it has replaced the
    // user's running one.
    auto const key = kept_search_key(trimmed, page, query.tag);
    if (auto reply = kept_reply(state, caller, KeptReads::Kind::Search, key, stamp))
        co_return std::move(*reply);
    // Its answer is kept once it has been asked for again (kept_reads.hpp):
    // a first ask collects nothing to keep.
    bool const worth_keeping = stamp && state.kept_reads->asked_before(*state.db, caller.token(), KeptReads::Kind::Search, key, *stamp);

    // The work owns what it reads: the request may be answered (replaced, or
    // past its deadline) while the work still waits for a slot or a reader.
    auto search = [run, worth_keeping, token = caller.token(), turns = state.read_turns, expression = store::build_match_expression(trimmed), page,
                      tag = query.tag, client_gone = request.client_gone,
                      data_dir = state.config->data_dir](DbConnection& db, StatementWatch::Clock::time_point until) -> Result<std::vector<SearchHit>> {
        auto session = TRY(lookup_caller(db, *turns, token));
        if (!session)
            return ApiError::Unauthenticated();
        run->session_expires_at = session->expires_at;
        run->bodies.clear();
        run->keepable = worth_keeping;
        // Not asking the socket once the request has been answered: its
        // descriptor may belong to another connection by then.
        auto abandoned = [run, client_gone] { return run->unwanted() || (client_gone && client_gone()); };
        StatementWatch watch(db, until, abandoned);
        if ((run->stopped = watch.check()) != StatementWatch::Stop::None)
            return api_message::SearchUnavailable();
        // Excerpts are cut from the body files the page's rows name: none
        // of them is removed while this search reads them. A hit whose body
        // is lost or damaged is still found by its words; it says so in
        // place of an excerpt, and the reader's log names the note.
        blob::StoreReaders reading;
        auto body = [&data_dir, &run](std::string_view note_id, store::BodyRef const& ref) {
            auto text = blob::read_checked_note_body(data_dir, note_id, ref.body_path, ref.check);
            if (!run->keepable)
                return text;
            // A kept answer stands only while each excerpt's body is known
            // whole by the same check. Without a digest in its row (rows
            // older than the digests) a file changed since would pass that
            // check too, once checked again, with other words: such an
            // answer is not kept.
            if (text && ref.check.sha256)
                run->bodies.push_back({ ref.body_path, ref.check });
            else
                run->keepable = false;
            return text;
        };
        auto hits = store::run_note_search(db, session->user, expression, page, body, tag);
        if (!hits && (run->stopped = watch.stopped()) != StatementWatch::Stop::None)
            return api_message::SearchUnavailable();
        return hits;
    };
    auto work = [run, user_id = *user_id, deadline, &database = *state.db, search = std::move(search)]() mutable -> asio::awaitable<void> {
        auto& slots = search_slots();
        for (;;) {
            auto taking = slots.take(user_id);
            auto hold = co_await std::move(taking);
            // In the kept slot a search has the light budget; one that runs
            // past it gives the slot back and goes on as heavy in another.
            auto const started = StatementWatch::Clock::now();
            bool const in_kept_lane = hold.lane() == UserSlots::Lane::Kept;
            auto const until = in_kept_lane ? std::min(deadline, started + slots.light_budget()) : deadline;
            // On the readers' own threads, at the network threads' priority:
            // a search is a read someone waits for, and on the nicer blocking
            // pool a busy machine stretched it beyond its statements' time.
            // The slots keep searches to their share of the readers.
            auto bounded = [&search, until](DbConnection& db) { return search(db, until); };
            auto running = database.read(std::move(bounded));
            auto hits = co_await std::move(running);
            hold.reset();
            auto const now = StatementWatch::Clock::now();
            if (now - started > slots.light_budget() || run->stopped == StatementWatch::Stop::Deadline)
                slots.mark_heavy(user_id, now);
            if (in_kept_lane && run->stopped == StatementWatch::Stop::Deadline && now < deadline && !run->unwanted()) {
                run->stopped = StatementWatch::Stop::None;
                continue;
            }
            run->hits.emplace(std::move(hits));
            run->answered.cancel();
            co_return;
        }
    };
    asio::co_spawn(strand, std::move(work), asio::detached);

    auto [waited] = co_await run->answered.async_wait(asio::as_tuple(asio::use_awaitable));
    static_cast<void>(waited);
    if (!run->hits) {
        run->given_up = true;
        bool const replaced = run->replaced.load();
        log::info(log_target, "search stopped", { log::display("reason", replaced ? "replaced" : "deadline"), log::display("user_id", *user_id) });
        if (replaced)
            co_return api_message::SearchReplaced();
        co_return api_message::SearchUnavailable();
    }
    caller.looked_up_in_step();
    if (run->stopped != StatementWatch::Stop::None)
        log::info(log_target, "search stopped", { log::display("reason", stop_reason(run->stopped)), log::display("user_id", *user_id) });
    auto found = CO_TRY(std::move(*run->hits));
    auto text = to_json_text(SearchResults { std::move(found), std::move(trimmed) });
    // Kept only when every excerpt came from a body that can be vouched for.
    // (A stopped search has no answer to keep: it returned above.)
    if (run->keepable && run->session_expires_at) {
        KeptReads::Read read;
        read.stamp = *stamp;
        read.session_expires_at = *run->session_expires_at;
        read.reply = text;
        read.bodies = std::move(run->bodies);
        state.kept_reads->keep(*state.db, caller.token(), KeptReads::Kind::Search, key, std::move(read));
    }
    co_return json_reply(std::move(text));
}

} // namespace velmora::api_read
