#include "db/migrations.hpp"

#include "db/migration_scripts.hpp"

#include <array>
#include <limits>

namespace velmora {

namespace {

// Every item is IF NOT EXISTS. chat_messages gets only its first seven
// columns here; migration 3 adds the rest, so creating the final shape here
// would make migration 3 fail on a duplicate column. notebook_acl does not
// admit 'limited' yet; migration 2 rebuilds it. notes keeps its implicit
// rowid: it is the key of the note's row in notes_fts.
constexpr char const* migration_1 = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    display_name TEXT NOT NULL,
    role TEXT NOT NULL CHECK (role IN ('admin','doctor','nurse','intake')),
    password_hash TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    last_login_at TEXT
);

CREATE TABLE IF NOT EXISTS sessions (
    token TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    expires_at TEXT NOT NULL,
    user_agent TEXT,
    ip TEXT
);
CREATE INDEX IF NOT EXISTS idx_sessions_expires ON sessions(expires_at);

CREATE TABLE IF NOT EXISTS notebooks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    owner_user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    patient_canonical_key TEXT,
    master_note_id TEXT,
    is_shared INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (name)
);
CREATE INDEX IF NOT EXISTS idx_notebooks_owner ON notebooks(owner_user_id);
CREATE INDEX IF NOT EXISTS idx_notebooks_patient_key ON notebooks(patient_canonical_key);

CREATE TABLE IF NOT EXISTS notes (
    id TEXT PRIMARY KEY,
    notebook_id INTEGER NOT NULL REFERENCES notebooks(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    body_path TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    created_by_user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    is_template INTEGER NOT NULL DEFAULT 0,
    is_shared INTEGER NOT NULL DEFAULT 0,
    is_deleted INTEGER NOT NULL DEFAULT 0,
    source_template_id TEXT REFERENCES notes(id) ON DELETE SET NULL,
    evernote_guid TEXT
);
CREATE INDEX IF NOT EXISTS idx_notes_notebook ON notes(notebook_id);
CREATE INDEX IF NOT EXISTS idx_notes_updated ON notes(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_notes_is_template ON notes(is_template);

CREATE TABLE IF NOT EXISTS notebook_acl (
    notebook_id INTEGER NOT NULL REFERENCES notebooks(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    permission TEXT NOT NULL CHECK (permission IN ('read','write','admin')),
    granted_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (notebook_id, user_id)
);

CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS note_tags (
    note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (note_id, tag_id)
);

CREATE TABLE IF NOT EXISTS attachments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    hash TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    filename TEXT,
    size_bytes INTEGER NOT NULL,
    rel_path TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_attachments_note ON attachments(note_id);

CREATE TABLE IF NOT EXISTS note_links (
    from_note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    to_note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (from_note_id, to_note_id)
);

CREATE TABLE IF NOT EXISTS reminders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    remind_at TEXT NOT NULL,
    label TEXT,
    dismissed INTEGER NOT NULL DEFAULT 0
);

CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
    title,
    body,
    tokenize = 'porter unicode61'
);

CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts TEXT NOT NULL DEFAULT (datetime('now')),
    actor_user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    action TEXT NOT NULL,
    note_id TEXT,
    notebook_id INTEGER,
    details TEXT,
    ip TEXT
);
CREATE INDEX IF NOT EXISTS idx_audit_ts ON audit_log(ts DESC);
CREATE INDEX IF NOT EXISTS idx_audit_actor ON audit_log(actor_user_id);

CREATE TABLE IF NOT EXISTS intakes (
    id TEXT PRIMARY KEY,
    status TEXT NOT NULL DEFAULT 'pending',
    submitted_at TEXT NOT NULL,
    submitted_by_user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    data_json TEXT NOT NULL,
    applied_at TEXT,
    applied_by_user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    applied_to_notebook_id INTEGER REFERENCES notebooks(id) ON DELETE SET NULL,
    applied_to_master_id TEXT REFERENCES notes(id) ON DELETE SET NULL,
    clinician_notes TEXT
);
CREATE INDEX IF NOT EXISTS idx_intakes_status ON intakes(status);

CREATE TABLE IF NOT EXISTS chat_messages (
    id TEXT PRIMARY KEY,
    from_user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    to_user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
    body TEXT NOT NULL,
    sent_at TEXT NOT NULL DEFAULT (datetime('now')),
    delivered_at TEXT,
    read_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_chat_pair ON chat_messages(from_user_id, to_user_id, sent_at);

CREATE TABLE IF NOT EXISTS kv_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// SQLite cannot change a CHECK constraint in place, so notebook_acl is
// rebuilt under a new name and renamed; every grant keeps its granted_at.
constexpr char const* migration_2 = R"sql(
CREATE TABLE notebook_acl_v2 (
    notebook_id INTEGER NOT NULL REFERENCES notebooks(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    permission TEXT NOT NULL CHECK (permission IN ('read','write','admin','limited')),
    granted_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (notebook_id, user_id)
);
INSERT INTO notebook_acl_v2 (notebook_id, user_id, permission, granted_at)
    SELECT notebook_id, user_id, permission, granted_at FROM notebook_acl;
DROP TABLE notebook_acl;
ALTER TABLE notebook_acl_v2 RENAME TO notebook_acl;

CREATE TABLE IF NOT EXISTS note_acl (
    note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    permission TEXT NOT NULL CHECK (permission IN ('read','write')),
    granted_at TEXT NOT NULL DEFAULT (datetime('now')),
    granted_by_user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    PRIMARY KEY (note_id, user_id)
);
CREATE INDEX IF NOT EXISTS idx_note_acl_user ON note_acl(user_id);
)sql";

// Existing chat rows read kind 'text' and null shared-target columns.
constexpr char const* migration_3 = R"sql(
ALTER TABLE chat_messages ADD COLUMN kind TEXT NOT NULL DEFAULT 'text';
ALTER TABLE chat_messages ADD COLUMN shared_target_kind TEXT;
ALTER TABLE chat_messages ADD COLUMN shared_target_id TEXT;
ALTER TABLE chat_messages ADD COLUMN shared_target_name TEXT;
CREATE INDEX IF NOT EXISTS idx_chat_to_kind ON chat_messages(to_user_id, kind);
)sql";

// Indexes only. The docket counts and lists read notes by docket and deleted
// flag together; the old single-column index is a prefix of the new one.
constexpr char const* migration_4 = R"sql(
CREATE INDEX IF NOT EXISTS idx_notes_notebook_deleted ON notes(notebook_id, is_deleted);
DROP INDEX IF EXISTS idx_notes_notebook;
)sql";

// Audit paging. The admin query pages newest first by ts, then id: an index
// on ts alone (its entries end in the rowid) read backwards gives exactly
// that order, for the whole log, per action and per actor. The query's
// total comes from audit_log_counts, one row per (action, actor) kept by
// triggers in the same transaction as each change of audit_log, because
// counting a million index entries per page costs more than the page.
// `actor_user_id IS` matches NULL actors (rows without an actor) too.
constexpr char const* migration_5 = R"sql(
DROP INDEX IF EXISTS idx_audit_ts;
DROP INDEX IF EXISTS idx_audit_actor;
CREATE INDEX IF NOT EXISTS idx_audit_ts_id ON audit_log(ts);
CREATE INDEX IF NOT EXISTS idx_audit_action_ts ON audit_log(action, ts);
CREATE INDEX IF NOT EXISTS idx_audit_actor_ts ON audit_log(actor_user_id, ts);

CREATE TABLE IF NOT EXISTS audit_log_counts (
    action TEXT NOT NULL,
    actor_user_id TEXT,
    n INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_counts_action ON audit_log_counts(action, actor_user_id);
CREATE INDEX IF NOT EXISTS idx_audit_counts_actor ON audit_log_counts(actor_user_id);
INSERT INTO audit_log_counts (action, actor_user_id, n)
    SELECT action, actor_user_id, COUNT(*) FROM audit_log GROUP BY action, actor_user_id;

CREATE TRIGGER IF NOT EXISTS audit_log_counts_insert AFTER INSERT ON audit_log BEGIN
    UPDATE audit_log_counts SET n = n + 1 WHERE action = NEW.action AND actor_user_id IS NEW.actor_user_id;
    INSERT INTO audit_log_counts (action, actor_user_id, n) SELECT NEW.action, NEW.actor_user_id, 1
        WHERE NOT EXISTS (SELECT 1 FROM audit_log_counts WHERE action = NEW.action AND actor_user_id IS NEW.actor_user_id);
END;
CREATE TRIGGER IF NOT EXISTS audit_log_counts_delete AFTER DELETE ON audit_log BEGIN
    UPDATE audit_log_counts SET n = n - 1 WHERE action = OLD.action AND actor_user_id IS OLD.actor_user_id;
END;
CREATE TRIGGER IF NOT EXISTS audit_log_counts_update AFTER UPDATE OF action, actor_user_id ON audit_log BEGIN
    UPDATE audit_log_counts SET n = n - 1 WHERE action = OLD.action AND actor_user_id IS OLD.actor_user_id;
    UPDATE audit_log_counts SET n = n + 1 WHERE action = NEW.action AND actor_user_id IS NEW.actor_user_id;
    INSERT INTO audit_log_counts (action, actor_user_id, n) SELECT NEW.action, NEW.actor_user_id, 1
        WHERE NOT EXISTS (SELECT 1 FROM audit_log_counts WHERE action = NEW.action AND actor_user_id IS NEW.actor_user_id);
END;
)sql";

// The docket list shows each docket's live-note count (templates included).
// Counting every docket's notes per request dominated the list, so the count
// is stored, one row per docket that has had notes, and kept by triggers on
// notes in the same transaction as each change: insert, delete (a docket's
// deletion cascades to its notes and its count row), soft delete and
// restore, and a move between dockets. Existing files get their counts here.
// The NOCASE index serves the list's sort by name.
constexpr char const* migration_6 = R"sql(
CREATE TABLE IF NOT EXISTS notebook_note_counts (
    notebook_id INTEGER PRIMARY KEY REFERENCES notebooks(id) ON DELETE CASCADE,
    n INTEGER NOT NULL
);
DELETE FROM notebook_note_counts;
INSERT INTO notebook_note_counts (notebook_id, n)
    SELECT notebook_id, COUNT(*) FROM notes WHERE is_deleted = 0 GROUP BY notebook_id;

CREATE TRIGGER IF NOT EXISTS notebook_note_counts_insert AFTER INSERT ON notes WHEN NEW.is_deleted = 0 BEGIN
    INSERT INTO notebook_note_counts (notebook_id, n) VALUES (NEW.notebook_id, 1)
        ON CONFLICT (notebook_id) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS notebook_note_counts_delete AFTER DELETE ON notes WHEN OLD.is_deleted = 0 BEGIN
    UPDATE notebook_note_counts SET n = n - 1 WHERE notebook_id = OLD.notebook_id;
END;
CREATE TRIGGER IF NOT EXISTS notebook_note_counts_update AFTER UPDATE OF notebook_id, is_deleted ON notes
    WHEN (OLD.is_deleted = 0) != (NEW.is_deleted = 0) OR OLD.notebook_id != NEW.notebook_id BEGIN
    UPDATE notebook_note_counts SET n = n - 1 WHERE OLD.is_deleted = 0 AND notebook_id = OLD.notebook_id;
    INSERT INTO notebook_note_counts (notebook_id, n) SELECT NEW.notebook_id, 1 WHERE NEW.is_deleted = 0
        ON CONFLICT (notebook_id) DO UPDATE SET n = n + 1;
END;

CREATE INDEX IF NOT EXISTS idx_notebooks_name_nocase ON notebooks(name COLLATE NOCASE);
)sql";

// What a crash or a retry needs to be told apart from new work.
// - Each body version's size and SHA-256, checked when it is served or backed
//   up; rows written before this have none and are checked for presence only.
// - The keys clients send with creates: a retried create answers the note or
//   docket the first attempt made instead of making a second one.
// - ENEX imports by key: which dockets a run made and which of the file's
//   notes it stored, so a retry of an interrupted run goes on where it
//   stopped, and one that finished answers its stored result.
constexpr char const* migration_7 = R"sql(
ALTER TABLE notes ADD COLUMN body_size INTEGER;
ALTER TABLE notes ADD COLUMN body_sha256 TEXT;

CREATE TABLE IF NOT EXISTS create_keys (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    key TEXT NOT NULL,
    target_id TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (user_id, kind, key)
);

CREATE TABLE IF NOT EXISTS enex_imports (
    key TEXT PRIMARY KEY,
    user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    started_at TEXT NOT NULL DEFAULT (datetime('now')),
    finished_at TEXT,
    result_json TEXT
);
CREATE TABLE IF NOT EXISTS enex_import_dockets (
    import_key TEXT NOT NULL REFERENCES enex_imports(key) ON DELETE CASCADE,
    docket_key TEXT NOT NULL,
    notebook_id INTEGER NOT NULL REFERENCES notebooks(id) ON DELETE CASCADE,
    PRIMARY KEY (import_key, docket_key)
);
CREATE TABLE IF NOT EXISTS enex_import_notes (
    import_key TEXT NOT NULL REFERENCES enex_imports(key) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    note_id TEXT NOT NULL,
    PRIMARY KEY (import_key, ordinal)
);
)sql";

// Chat reads and the retention purge walk an index in their own order:
// the all-staff history newest first without sorting the thread, and the
// purge's batches by kind and age without reading every row.
constexpr char const* migration_8 = R"sql(
CREATE INDEX IF NOT EXISTS idx_chat_to_sent ON chat_messages(to_user_id, sent_at);
CREATE INDEX IF NOT EXISTS idx_chat_kind_sent ON chat_messages(kind, sent_at);
)sql";

// Who made each note's current version (its updated_at): the offer of a
// draft kept before a colleague's later save names them. Rows from before
// this stay NULL (not known); the audit log could tell, but reading it for
// every note would make the upgrade of a large clinic slow.
constexpr char const* migration_9 = R"sql(
ALTER TABLE notes ADD COLUMN updated_by_user_id TEXT REFERENCES users(id) ON DELETE SET NULL;
)sql";

// The full-text index keeps no copy of the bodies: each body is already a
// file of the note-body store, and FTS5's own copy doubled the memory of a
// save (its record built whole, its pages cached) and the database's size.
// The index keeps only the words and their positions; excerpts are cut from
// the body files, and the note list's preview (the first 300 characters, as
// SQLite's substr counts them, never half a character) is kept on the row,
// taken from the old copy here. contentless_delete lets a row be deleted
// without its old text.
constexpr char const* migration_10 = R"sql(
ALTER TABLE notes ADD COLUMN preview TEXT NOT NULL DEFAULT '';
UPDATE notes SET preview = COALESCE((SELECT substr(notes_fts.body, 1, 300) FROM notes_fts WHERE notes_fts.rowid = notes.rowid), '');

CREATE VIRTUAL TABLE notes_fts_words USING fts5(
    title,
    body,
    content = '',
    contentless_delete = 1,
    tokenize = 'porter unicode61'
);
INSERT INTO notes_fts_words (rowid, title, body) SELECT rowid, title, body FROM notes_fts;
DROP TABLE notes_fts;
ALTER TABLE notes_fts_words RENAME TO notes_fts;
)sql";

constexpr std::array<MigrationScript, 10> all_migrations { {
    { 1, migration_1 },
    { 2, migration_2 },
    { 3, migration_3 },
    { 4, migration_4 },
    { 5, migration_5 },
    { 6, migration_6 },
    { 7, migration_7 },
    { 8, migration_8 },
    { 9, migration_9 },
    { 10, migration_10 },
} };

static_assert(all_migrations.size() == current_schema_version);
static_assert(all_migrations.back().version == current_schema_version);

Result<bool> schema_version_table_exists(DbConnection& connection)
{
    auto statement = TRY(connection.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'"));
    if (!TRY(statement.step()))
        return db_error("schema lookup returned no row");
    return TRY(statement.integer(0)) != 0;
}

// The migration's statements and the record of its number commit together:
// run one by one, a failure halfway through migration 2 or 3 would leave a
// file that can neither be migrated again nor used.
Result<void> apply_migration(DbConnection& connection, MigrationScript const& migration)
{
    auto transaction = TRY(Transaction::begin(connection));
    TRY(connection.exec_batch(migration.sql));
    TRY(connection.execute("INSERT INTO schema_version (version) VALUES (?1)", migration.version));
    return transaction.commit();
}

} // namespace

std::span<MigrationScript const> migration_scripts()
{
    return all_migrations;
}

Result<int> read_schema_version(DbConnection& connection)
{
    // Only a new file (no schema_version yet) counts as version 0; any other
    // failure is reported, so a damaged file is never migrated over.
    if (!TRY(schema_version_table_exists(connection)))
        return 0;
    auto statement = TRY(connection.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version"));
    if (!TRY(statement.step()))
        return db_error("schema version query returned no row");
    auto version = TRY(statement.integer(0));
    if (version > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(version);
}

Result<void> apply_migrations_up_to(DbConnection& connection, int target_version)
{
    int const current = TRY(read_schema_version(connection));
    for (auto const& migration : all_migrations) {
        if (migration.version <= current || migration.version > target_version)
            continue;
        TRY(apply_migration(connection, migration));
    }
    return {};
}

Result<void> apply_migrations(DbConnection& connection)
{
    return apply_migrations_up_to(connection, current_schema_version);
}

} // namespace velmora
