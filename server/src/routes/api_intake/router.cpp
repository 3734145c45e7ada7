// Intake routes: decode, ask the policy, run the store step, reply.

#include "routes/api_intake.hpp"

#include "auth/extract.hpp"
#include "auth/policy.hpp"
#include "core/api_messages.hpp"
#include "core/secure_random.hpp"
#include "core/time_format.hpp"
#include "http/extract.hpp"
#include "patient_master/intake_master.hpp"
#include "realtime/notebook_notice.hpp"
#include "routes/api_intake/requests.hpp"
#include "routes/write_gate_layer.hpp"
#include "store/intakes.hpp"
#include "velmora/common/strict_json.hpp"

namespace velmora {

namespace {

using policy::IntakeAction;

Result<Reply> intake_reply(Result<store::Intake> const& intake)
{
    if (!intake)
        return intake.error();
    return json_reply(api_intake::intake_json_text(*intake));
}

// ---- intake: submit ----

asio::awaitable<Result<Reply>> submit_intake(AppState const& state, Request& request, AuthUser const& user)
{
    auto body_result = co_await read_json_body(request, api_intake::max_intake_body_bytes);
    auto body = CO_TRY(std::move(body_result));
    auto data = CO_TRY(api_intake::read_submit_intake(body));
    if (!policy::intake_allowed(IntakeAction::Submit, user.role))
        co_return ApiError::Forbidden();

    store::Intake intake;
    intake.id = new_uuid_v4();
    intake.status = "pending";
    intake.submitted_at = now_rfc3339();
    intake.submitted_by_user_id = user.id;
    intake.data = std::move(data);
    auto data_json = to_compact(intake.data);
    auto inserting = state.db->write([&](DbConnection& db) { return store::insert_intake(db, intake, data_json); });
    if (auto inserted = co_await std::move(inserting); !inserted)
        co_return inserted.error();
    // Built from what was written, not read back.
    co_return intake_reply(intake);
}

// ---- intake: pending list ----

// The list is read and sent a page of forms at a time (pending_page_rows): a
// read holds at most one page in memory, however many forms wait; the next
// page is read only once the client has taken the last; and each page is
// read and written out on the database's bulk reader, which gives way to
// every other request at once: a user looping on the list takes the
// processor only when nobody else wants it.
using api_intake::pending_page_rows;

struct PendingPage {
    std::string text;
    std::size_t rows = 0;
    std::optional<store::PendingCursor> last; // none for an empty page
};

// One page after `after` as the list's text: the forms are checked (or
// parsed and written again) in the same step, on the bulk reader's thread.
// A page after the first follows a full one: its first row needs a comma;
// a page shorter than full ends the list.
asio::awaitable<Result<PendingPage>> read_pending_page(Database& db, std::optional<store::PendingCursor> after)
{
    auto loading = db.read_bulk([&after](DbConnection& connection) -> Result<PendingPage> {
        auto rows = TRY(store::load_pending_intake_page(connection, after, pending_page_rows));
        bool const opening = !after;
        PendingPage page { opening ? "[" : "", rows.size(), std::nullopt };
        if (!rows.empty())
            page.last = store::PendingCursor { rows.back().intake.submitted_at, rows.back().intake.id };
        bool comma = !opening;
        for (auto& stored : rows) {
            if (comma)
                page.text += ',';
            comma = true;
            page.text += api_intake::pending_intake_json_text(stored);
            stored = {};
        }
        if (rows.size() < pending_page_rows)
            page.text += ']';
        return page;
    });
    co_return co_await std::move(loading);
}

// The pages after the first, each read when the session asks for it.
class PendingListStream final : public BodyStream {
public:
    PendingListStream(AppState const& state, ReadTurns::Turn list_turn, std::string first_page, std::optional<store::PendingCursor> after)
        : m_db(state.db)
        , m_list_turns(state.pending_list_turns)
        , m_list_turn(std::in_place, std::move(list_turn))
        , m_first_page(std::move(first_page))
        , m_after(std::move(after))
    {
    }

    asio::awaitable<Result<std::string>> next() override
    {
        if (!m_first_page.empty())
            co_return std::exchange(m_first_page, std::string());
        if (m_done) {
            // The list is made: the user's next one may start.
            m_list_turn.reset();
            co_return std::string();
        }
        auto reading = read_pending_page(*m_db, m_after);
        auto read = co_await std::move(reading);
        auto page = CO_TRY(std::move(read));
        m_done = page.rows < pending_page_rows;
        if (page.last)
            m_after = std::move(page.last);
        // Never empty: a page has a form or closes the list.
        co_return std::move(page.text);
    }

private:
    std::shared_ptr<Database> m_db;
    std::shared_ptr<ReadTurns> m_list_turns; // outlives m_list_turn
    std::optional<ReadTurns::Turn> m_list_turn;
    std::string m_first_page;
    std::optional<store::PendingCursor> m_after;
    bool m_done = false;
};

asio::awaitable<Result<Reply>> list_pending_intakes(AppState const& state, Request&, AuthUser const& user)
{
    if (!policy::intake_allowed(IntakeAction::BrowsePending, user.role))
        co_return api_message::IntakeBrowseForbidden();

    // One list at a time per user: his further reads of it wait their turn
    // here, without a thread, so looping on it takes one list's share.
    auto taking = state.pending_list_turns->take(user.id);
    auto list_turn = co_await std::move(taking);
    auto reading = read_pending_page(*state.db, std::nullopt);
    auto read = co_await std::move(reading);
    auto page = CO_TRY(std::move(read));
    if (page.rows < pending_page_rows)
        co_return json_reply(std::move(page.text));

    Reply reply;
    reply.headers.set(http::field::content_type, "application/json");
    reply.stream = std::make_shared<PendingListStream>(state, std::move(list_turn), std::move(page.text), std::move(page.last));
    co_return reply;
}

// ---- intake: one ----

asio::awaitable<Result<Reply>> get_intake(AppState const& state, Request& request, AuthUser const& user)
{
    auto intake_id = CO_TRY(text_path_param(request, "id"));
    // The role first: a station hears the same for every id, its own included.
    if (!policy::intake_allowed(IntakeAction::Read, user.role))
        co_return api_message::IntakeReadForbidden();
    auto loading = state.db->read([&](DbConnection& db) { return store::load_intake(db, intake_id); });
    co_return intake_reply(co_await std::move(loading));
}

// ---- intake: apply ----

asio::awaitable<Result<Reply>> apply_intake(AppState const& state, Request& request, AuthUser const& user)
{
    auto intake_id = CO_TRY(text_path_param(request, "id"));
    auto body_result = co_await read_json_body(request, max_json_body_bytes);
    auto body = CO_TRY(std::move(body_result));
    auto fields = CO_TRY(api_intake::read_apply_intake(body));
    if (!policy::intake_allowed(IntakeAction::Apply, user.role))
        co_return api_message::IntakeApplyForbidden();
    auto applying = patient_master::apply_intake(state, user, std::move(intake_id), std::move(fields));
    auto applied = co_await std::move(applying);
    // The intake made the patient's docket: those who may see it hear of it.
    if (applied && applied->applied_to_notebook_id)
        co_await announce_notebook_created(state, user, *applied->applied_to_notebook_id);
    co_return intake_reply(applied);
}

} // namespace

Router api_intake_router()
{
    auto signed_in = [](AuthenticatedHandler handler) { return authenticated(TokenSource::HeaderOrQuery, std::move(handler)); };
    // Changes wait while a restore replaces the database.
    auto change = [&](AuthenticatedHandler handler) { return behind_write_gate(signed_in(std::move(handler))); };
    Router router;
    router.post("/intake/submit", change(submit_intake))
        .get("/intake/pending", signed_in(list_pending_intakes))
        .get("/intake/:id", signed_in(get_intake))
        .post("/intake/:id/apply", change(apply_intake));
    return router;
}

} // namespace velmora
