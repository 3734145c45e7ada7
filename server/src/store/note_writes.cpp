#include "store/note_writes.hpp"

#include "store/access.hpp"
#include "auth/policy.hpp"
#include "core/api_messages.hpp"
#include "core/time_format.hpp"
#include "store/audit_log.hpp"
#include "store/user_rows.hpp"
#include "store/note_bodies.hpp"
#include "store/note_tags.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

namespace velmora::store {

Result<void> check_note_create(DbConnection& db, AuthUser const& user, std::int64_t notebook_id)
{
    auto level = TRY(notebook_permission(db, user, notebook_id));
    if (!level)
        return api_message::NotebookNotFound(notebook_id);
    if (!policy::notebook_change_allowed(policy::NotebookChange::AddNote, *level))
        return api_message::NotebookNoWriteOrLimited(notebook_id);
    return {};
}

namespace {

// Templates are readable by every doctor whatever their grants, so only
// those who could share the docket may turn its notes into templates, and
// its master note (the patient's summary) never becomes one. A new note
// created as a template holds only its author's own text: creation keeps
// its own rule (check_note_create).
Result<void> check_template_flag(DbConnection& db, AuthUser const& user, std::int64_t notebook_id, std::string_view note_id, bool wanted)
{
    auto level = TRY(notebook_permission(db, user, notebook_id));
    if (!level || !policy::notebook_change_allowed(policy::NotebookChange::MarkTemplate, *level))
        return api_message::TemplateFlagForbidden();
    if (wanted) {
        auto master = TRY(db.prepare("SELECT 1 FROM notebooks WHERE id = ?1 AND master_note_id = ?2"));
        TRY(master.bind_all(notebook_id, note_id));
        if (TRY(master.step()))
            return api_message::MasterNoteNotTemplate();
    }
    return {};
}

constexpr std::string_view note_create_kind = "note";

Result<std::optional<std::string>> find_create_key(DbConnection& db, std::string_view user_id, std::string_view kind, std::string_view key)
{
    auto statement = TRY(db.prepare("SELECT target_id FROM create_keys WHERE user_id = ?1 AND kind = ?2 AND key = ?3"));
    TRY(statement.bind_all(user_id, kind, key));
    if (!TRY(statement.step()))
        return std::optional<std::string> {};
    return std::optional(TRY(statement.text(0)));
}

} // namespace

Result<InsertedNote> insert_note(DbConnection& db, AuthUser const& user, NewNote const& note, blob::NoteBodyFile& body_file)
{
    auto transaction = TRY(Transaction::begin(db));
    if (note.create_key) {
        if (auto earlier = TRY(find_create_key(db, user.id, note_create_kind, *note.create_key)))
            return InsertedNote { std::nullopt, std::move(*earlier) };
    }
    TRY(check_note_create(db, user, note.notebook_id));
    TRY(insert_note_row(db, { .id = note.id, .notebook_id = note.notebook_id, .title = note.title, .body = note.body,
        .created_at = note.timestamp, .updated_at = note.timestamp, .created_by_user_id = user.id, .is_template = note.is_template },
        body_file));
    TRY(replace_note_tags(db, note.id, note.tags));
    TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::note_create, .note_id = note.id,
        .notebook_id = note.notebook_id, .details = fmt::format("title={}", note.title) }));
    auto tags = TRY(note_tag_names(db, note.id));
    if (note.create_key)
        TRY(db.execute("INSERT INTO create_keys (user_id, kind, key, target_id) VALUES (?1, ?2, ?3, ?4)", user.id, note_create_kind,
            *note.create_key, note.id));
    TRY(commit_with_body(transaction, body_file));

    Note record;
    record.id = note.id;
    record.notebook_id = note.notebook_id;
    record.title = note.title;
    // The body stays the caller's: a body near its bound is not held twice.
    record.body_path = body_file.name();
    record.created_at = note.timestamp;
    record.updated_at = note.timestamp;
    record.created_by_user_id = user.id;
    record.updated_by_display_name = user.display_name;
    record.is_template = note.is_template;
    record.tags = std::move(tags);
    return InsertedNote { std::move(record), {} };
}

Result<NoteTarget> check_note_update(DbConnection& db, AuthUser const& user, std::string_view note_id, NoteChange const& change)
{
    auto row = TRY(db.prepare("SELECT notebook_id, title, body_path, updated_at FROM notes WHERE id = ?1 AND is_deleted = 0"));
    TRY(row.bind(1, note_id));
    if (!TRY(row.step()))
        return api_message::NoteNotFound(note_id);
    NoteTarget target { TRY(row.integer(0)), TRY(row.text(1)), TRY(row.text(2)) };
    auto current_version = TRY(row.text(3));
    TRY(require_note_write(db, user, note_id));
    // After the access check: only a writer learns that the note moved on.
    if (change.base_updated_at && *change.base_updated_at != current_version)
        return api_message::NoteChangedSince(note_id);
    if (change.is_template)
        TRY(check_template_flag(db, user, target.notebook_id, note_id, *change.is_template));
    if (change.title) {
        auto trimmed = trim(*change.title);
        if (trimmed.empty())
            return api_message::TitleEmpty();
        target.title = std::string(trimmed);
    }
    return target;
}

namespace {

// The index keeps no text, so a new title puts the body's words in again
// with it, read from the version the row names. A body that cannot be read
// whole (logged by the reader) goes in without its words: the note is still
// found by its title, and its hits say the body is damaged.
Result<std::string> indexed_body(DbConnection& db, std::string_view note_id, std::filesystem::path const& data_dir)
{
    auto ref = TRY(load_body_ref(db, note_id));
    if (!ref)
        return std::string();
    auto text = blob::read_checked_note_body(data_dir, note_id, ref->body_path, ref->check);
    return text ? std::move(*text) : std::string();
}

} // namespace

Result<std::string> update_note_row(DbConnection& db, AuthUser const& user, std::string_view note_id, NoteChange const& change,
    blob::NoteBodyFile* body_file, std::filesystem::path const& data_dir)
{
    auto transaction = TRY(Transaction::begin(db));
    auto target = TRY(check_note_update(db, user, note_id, change));
    auto updated_at = now_rfc3339();
    if (change.title)
        TRY(db.execute("UPDATE notes SET title = ?1, updated_at = ?2, updated_by_user_id = ?3 WHERE id = ?4", target.title, updated_at, user.id, note_id));
    else
        TRY(db.execute("UPDATE notes SET updated_at = ?1, updated_by_user_id = ?2 WHERE id = ?3", updated_at, user.id, note_id));
    if (change.is_template)
        TRY(db.execute("UPDATE notes SET is_template = ?1 WHERE id = ?2", std::int64_t(*change.is_template ? 1 : 0), note_id));
    if (change.is_shared)
        TRY(db.execute("UPDATE notes SET is_shared = ?1 WHERE id = ?2", std::int64_t(*change.is_shared ? 1 : 0), note_id));
    if (change.tags)
        TRY(replace_note_tags(db, note_id, *change.tags));
    auto rowid = TRY(note_rowid(db, note_id));
    if (change.body && body_file && rowid)
        TRY(replace_note_body(db, note_id, *rowid, target.title, *change.body, *body_file));
    else if (rowid && change.title)
        TRY(sync_note_fts(db, *rowid, target.title, TRY(indexed_body(db, note_id, data_dir))));
    TRY(write_audit(db, { .actor_user_id = user.id, .action = audit_action::note_update, .note_id = std::string(note_id),
        .notebook_id = target.notebook_id }));
    if (!body_file) {
        TRY(transaction.commit());
        return updated_at;
    }
    TRY(commit_with_body(transaction, *body_file));
    // The version the row named until now, once the commit is on disk; the
    // new one has its own name, so no other writer can want the old one.
    db.after_durable([data_dir, old_path = std::move(target.body_path)] { blob::retire_note_body(data_dir, old_path); });
    return updated_at;
}

Result<void> set_note_deleted(DbConnection& db, AuthUser const& user, std::string_view note_id, NoteDeleted deleted)
{
    auto transaction = TRY(Transaction::begin(db));
    auto row = TRY(db.prepare("SELECT notebook_id FROM notes WHERE id = ?1"));
    TRY(row.bind(1, note_id));
    if (!TRY(row.step()))
        return api_message::NoteNotFound(note_id);
    auto notebook_id = TRY(row.integer(0));
    TRY(require_note_write(db, user, note_id));
    bool const is_delete = deleted == NoteDeleted::Yes;
    TRY(db.execute("UPDATE notes SET is_deleted = ?1, updated_at = ?2, updated_by_user_id = ?3 WHERE id = ?4", std::int64_t(is_delete ? 1 : 0),
        now_rfc3339(), user.id, note_id));
    TRY(write_audit(db, { .actor_user_id = user.id, .action = is_delete ? audit_action::note_delete : audit_action::note_restore,
        .note_id = std::string(note_id), .notebook_id = notebook_id }));
    return transaction.commit();
}

Result<std::vector<std::string>> note_update_audience(DbConnection& db, std::string_view note_id)
{
    auto candidates = TRY(db.prepare(
        "WITH cand(user_id) AS ( SELECT created_by_user_id FROM notes WHERE id = ?1 AND created_by_user_id IS NOT NULL "
        "UNION SELECT user_id FROM note_acl WHERE note_id = ?1 "
        "UNION SELECT na.user_id FROM notebook_acl na JOIN notes n ON n.notebook_id = na.notebook_id WHERE n.id = ?1 AND na.permission <> 'limited' "
        "UNION SELECT nb.owner_user_id FROM notebooks nb JOIN notes n ON n.notebook_id = nb.id WHERE n.id = ?1 AND nb.owner_user_id IS NOT NULL "
        "UNION SELECT id FROM users WHERE role = 'admin' AND active = 1 ) "
        "SELECT DISTINCT u.id, u.role FROM cand c JOIN users u ON u.id = c.user_id WHERE u.active = 1"));
    TRY(candidates.bind(1, note_id));
    auto users = TRY(read_user_rows(candidates));
    // Only those who may read the note now: an author whose docket access
    // was taken away hears nothing of it.
    std::vector<std::string> audience;
    for (auto const& candidate : users) {
        if (TRY(note_access(db, candidate, note_id)))
            audience.push_back(candidate.id);
    }
    return audience;
}

} // namespace velmora::store
