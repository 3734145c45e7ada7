// Docket changes and the master-note upkeep route.

#include "routes/api_write/handlers.hpp"

#include "auth/policy.hpp"
#include "core/api_messages.hpp"
#include "core/time_format.hpp"
#include "http/extract.hpp"
#include "http/record_reply.hpp"
#include "logging.hpp"
#include "patient_master/master_note.hpp"
#include "realtime/notebook_notice.hpp"
#include "routes/api_write/requests.hpp"
#include "store/master_notes.hpp"
#include "store/notebook_writes.hpp"
#include "store/notebooks.hpp"
#include "store/records.hpp"
#include "velmora/common/unicode.hpp"
#include "velmora/enex/patient.hpp"

namespace velmora::api_write {

// ---- dockets: create ----

asio::awaitable<Result<Reply>> create_notebook(AppState const& state, Request& request, AuthUser const& user)
{
    auto body_result = co_await read_json_body(request, max_small_record_body_bytes);
    auto body = CO_TRY(std::move(body_result));
    auto fields = CO_TRY(read_create_notebook(body));

    // The name is checked before the role: a nurse with a blank name hears about the name.
    auto const name = std::string(trim(fields.name));
    if (name.empty())
        co_return api_message::NameRequired();
    if (!policy::may_create_notebook(user.role))
        co_return api_message::NotebookCreateRole();

    auto inserting = state.db->write([&](DbConnection& db) {
        return store::insert_notebook(db, user, name, fields.patient_canonical_key, fields.is_shared);
    });
    auto notebook_id_result = co_await std::move(inserting);
    auto notebook_id = CO_TRY(std::move(notebook_id_result));

    // A key sent (even empty) is the patient's; otherwise the name may name one.
    auto key = fields.patient_canonical_key;
    if (!key) {
        if (auto patient = enex::classify_title(name))
            key = patient->canonical_key;
    }

    store::Notebook notebook;
    notebook.id = notebook_id;
    notebook.name = name;
    notebook.owner_user_id = user.id;
    notebook.owner_display_name = user.display_name;
    notebook.is_shared = fields.is_shared;
    notebook.created_at = now_rfc3339();
    notebook.my_permission = Permission::Owner;

    auto generating = patient_master::create_master_note(state, notebook_id, name, key, user.id);
    auto master = co_await std::move(generating);
    if (master) {
        notebook.master_note_id = *master;
        notebook.note_count = 1;
        // What is stored: the key the docket was created with, or the one the
        // master note wrote into the empty column.
        notebook.patient_canonical_key = key;
    } else {
        // The docket stays, without a master note; its name is patient data
        // and stays out of the log.
        log::warn(write_target, "notebook created but master auto-generation failed",
            { log::display("notebook_id", std::to_string(notebook_id)), log::text("error", master.error().message()) });
        notebook.patient_canonical_key = fields.patient_canonical_key;
    }
    // After the master note, so a list read on the notice shows the docket whole.
    co_await announce_notebook_created(state, user, notebook_id);
    co_return record_reply(notebook);
}

// ---- dockets: update ----

asio::awaitable<Result<Reply>> update_notebook(AppState const& state, Request& request, AuthUser const& user)
{
    auto read_result = co_await read_change_request(request, int_path_param(request, "id"), max_small_record_body_bytes, read_update_notebook);
    auto read = CO_TRY(std::move(read_result));
    auto const& notebook_id = read.key;
    auto const& change = read.record;

    auto updating = state.db->write([&](DbConnection& db) { return store::update_notebook_row(db, user, notebook_id, change); });
    if (auto updated = co_await std::move(updating); !updated)
        co_return updated.error();
    auto loading = state.db->read([&](DbConnection& db) { return store::notebook_summary(db, user, notebook_id); });
    auto summary = co_await std::move(loading);
    co_return result_reply(summary);
}

// ---- dockets: master note upkeep ----

asio::awaitable<Result<Reply>> ensure_patient_master(AppState const& state, Request& request, AuthUser const& user)
{
    auto notebook_id = CO_TRY(int_path_param(request, "id"));
    auto finding = state.db->read([&](DbConnection& db) { return store::find_live_master(db, user, notebook_id); });
    auto notebook_result = co_await std::move(finding);
    auto notebook = CO_TRY(std::move(notebook_result));

    auto master_id = notebook.live_master_id;
    if (!master_id) {
        // The stored name and key as stored: a NULL key is not guessed from the name.
        auto generating = patient_master::create_master_note(state, notebook_id, notebook.name, notebook.canonical_key, user.id);
        auto generated_result = co_await std::move(generating);
        auto generated = CO_TRY(std::move(generated_result));
        master_id = std::move(generated);
    }
    co_return co_await reply_with_note(state, user, *master_id);
}

} // namespace velmora::api_write
