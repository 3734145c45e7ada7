// Intake routes: decode, ask the policy, run the store step, reply.

#include "routes/api_intake.hpp"

#include "auth/extract.hpp"
#include "auth/policy.hpp"
#include "blob/spool_file.hpp"
#include "blob/startup_sweep.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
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

// The list is read a page at a time. A list of one page is answered from
// memory; a longer one is written page by page to a spool file that the
// reply streams from: a read holds at most one page of forms in memory,
// however many are waiting, and no database reader for longer than one
// page's query.
constexpr std::size_t pending_page_rows = 32;
constexpr std::string_view pending_list_prefix = "pending-intakes-";

Result<std::shared_ptr<blob::SpoolFile>> pending_list_spool(std::filesystem::path const& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return ApiError::Io(error.message());
    auto spool = blob::SpoolFile::create(folder, pending_list_prefix, ".json");
    if (!spool)
        return ApiError::Io(spool.error().message());
    return std::make_shared<blob::SpoolFile>(std::move(*spool));
}

asio::awaitable<Result<Reply>> list_pending_intakes(AppState const& state, Request&, AuthUser const& user)
{
    if (!policy::intake_allowed(IntakeAction::BrowsePending, user.role))
        co_return api_message::IntakeBrowseForbidden();

    auto const folder = state.config->data_dir / blob::imports_folder_name;
    std::shared_ptr<blob::SpoolFile> spool;
    std::optional<store::PendingCursor> after;
    bool first = true;
    for (;;) {
        auto loading = state.db->read([&after](DbConnection& db) { return store::load_pending_intake_page(db, after, pending_page_rows); });
        auto page_result = co_await std::move(loading);
        auto page = CO_TRY(std::move(page_result));
        bool const last_page = page.size() < pending_page_rows;
        if (!page.empty())
            after = store::PendingCursor { page.back().intake.submitted_at, page.back().intake.id };
        // The forms are read and written out on the blocking pool, not on a
        // database reader or a network thread. A page after the first follows
        // a full one: its first row needs a comma.
        auto render = [folder, spool, rows = std::move(page), opening = first, closing = last_page]() mutable
            -> Result<std::pair<std::shared_ptr<blob::SpoolFile>, std::string>> {
            std::string text = opening ? "[" : "";
            bool comma = !opening;
            for (auto& stored : rows) {
                if (comma)
                    text += ',';
                comma = true;
                text += api_intake::pending_intake_json_text(stored);
                stored = {};
            }
            if (closing)
                text += ']';
            if (opening && closing)
                return std::pair { spool, std::move(text) };
            if (!spool)
                spool = TRY(pending_list_spool(folder));
            if (auto written = spool->write(text); !written)
                return ApiError::Io(written.error().message());
            if (closing) {
                if (auto finished = spool->finish(); !finished)
                    return ApiError::Io(finished.error().message());
            }
            return std::pair { spool, std::string() };
        };
        auto rendering = run_blocking(std::move(render));
        auto rendered_result = co_await std::move(rendering);
        auto rendered = CO_TRY(std::move(rendered_result));
        if (first && last_page)
            co_return json_reply(std::move(rendered.second));
        spool = std::move(rendered.first);
        if (last_page)
            break;
        first = false;
    }

    Reply reply;
    reply.headers.set(http::field::content_type, "application/json");
    reply.headers.set(http::field::content_length, std::to_string(spool->size()));
    reply.file = FileBody { spool->path(), spool->size(), spool };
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
