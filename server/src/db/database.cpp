#include "db/database.hpp"

#include "core/api_messages.hpp"
#include "core/disk_full.hpp"
#include "core/os_file.hpp"
#include "core/thread_slice.hpp"
#include "db/fts_snippet.hpp"
#include "db/migrations.hpp"
#include "logging.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

namespace velmora {

namespace {

// Whether the connection's last failure found the disk full. SQLite names
// only ENOSPC a full disk; a quota met reaches it as a failed write.
bool found_disk_full(sqlite3* connection)
{
    int const code = sqlite3_extended_errcode(connection);
    return (code & 0xff) == SQLITE_FULL || ((code & 0xff) == SQLITE_IOERR && is_disk_full(sqlite3_system_errno(connection)));
}

} // namespace

ApiError db_error(sqlite3* connection)
{
    // A full disk is the clinic's to fix, and the change was not stored:
    // told as such, not as a fault of the server.
    if (found_disk_full(connection))
        return api_message::ChangeDiskFull();
    return ApiError::Db(sqlite3_errmsg(connection));
}

ApiError db_error(std::string message)
{
    return ApiError::Db(std::move(message));
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
    , m_statement(std::exchange(other.m_statement, nullptr))
    , m_cache(std::exchange(other.m_cache, nullptr))
    , m_slot(std::exchange(other.m_slot, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        release();
        m_connection = std::exchange(other.m_connection, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_cache = std::exchange(other.m_cache, nullptr);
        m_slot = std::exchange(other.m_slot, nullptr);
    }
    return *this;
}

Statement::~Statement()
{
    release();
}

void Statement::release()
{
    if (!m_statement)
        return;
    if (m_cache) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
        m_cache->give_back(*m_slot, m_statement);
    } else {
        sqlite3_finalize(m_statement);
    }
    m_statement = nullptr;
}

// ---- StatementCache ----

StatementSlot& StatementCache::slot(std::string_view sql)
{
    if (auto found = m_slots.find(sql); found != m_slots.end())
        return found->second;
    if (m_slots.size() >= max_slots)
        std::erase_if(m_slots, [](auto const& entry) { return entry.second.idle.empty() && entry.second.out == 0; });
    return m_slots.try_emplace(std::string(sql)).first->second;
}

sqlite3_stmt* StatementCache::take(StatementSlot& slot)
{
    if (slot.idle.empty())
        return nullptr;
    auto* statement = slot.idle.back();
    slot.idle.pop_back();
    --m_idle;
    return statement;
}

void StatementCache::give_back(StatementSlot& slot, sqlite3_stmt* statement)
{
    --slot.out;
    if (m_idle >= max_statements) {
        sqlite3_finalize(statement);
        return;
    }
    slot.idle.push_back(statement);
    ++m_idle;
}

void StatementCache::clear()
{
    for (auto& [sql, slot] : m_slots) {
        for (auto* statement : slot.idle)
            sqlite3_finalize(statement);
        slot.idle.clear();
    }
    std::erase_if(m_slots, [](auto const& entry) { return entry.second.out == 0; });
    m_idle = 0;
}

Result<void> Statement::check_bind(int rc) const
{
    if (rc != SQLITE_OK)
        return db_error(m_connection);
    return {};
}

Result<void> Statement::bind(int index, std::string_view text)
{
    return check_bind(sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, InPlaceText text)
{
    // SQLITE_UTF8_ZT: a std::string holds a NUL past its last byte, so
    // SQLite need not copy the text to add one where it wants a C string
    // (the full-text tokenizer does).
    return check_bind(sqlite3_bind_text64(m_statement, index, text.text.data(), text.text.size(), SQLITE_STATIC, SQLITE_UTF8_ZT));
}

Result<void> Statement::bind(int index, std::int64_t value)
{
    return check_bind(sqlite3_bind_int64(m_statement, index, value));
}

Result<void> Statement::bind(int index, std::nullptr_t)
{
    return check_bind(sqlite3_bind_null(m_statement, index));
}

Result<void> Statement::bind(int index, std::optional<std::string> const& text)
{
    if (!text)
        return bind(index, nullptr);
    return bind(index, std::string_view(*text));
}

Result<void> Statement::bind(int index, std::optional<std::int64_t> value)
{
    if (!value)
        return bind(index, nullptr);
    return bind(index, *value);
}

Result<void> Statement::bind_blob(int index, std::string_view bytes)
{
    return check_bind(sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step()
{
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return db_error(m_connection);
}

Result<void> Statement::run()
{
    while (TRY(step())) {
    }
    return {};
}

Result<void> Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    return {};
}

static char const* storage_class_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

ApiError Statement::column_type_error(int column, char const* expected) const
{
    char const* name = sqlite3_column_name(m_statement, column);
    return db_error(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
        storage_class_name(sqlite3_column_type(m_statement, column)), column, name ? name : "?", expected));
}

bool Statement::is_null(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

int Statement::column_count() const
{
    return sqlite3_column_count(m_statement);
}

Result<std::string> Statement::text(int column) const
{
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return column_type_error(column, "Text");
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(m_statement, column));
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const
{
    if (is_null(column))
        return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(column)));
}

Result<std::int64_t> Statement::integer(int column) const
{
    if (sqlite3_column_type(m_statement, column) != SQLITE_INTEGER)
        return column_type_error(column, "Integer");
    return static_cast<std::int64_t>(sqlite3_column_int64(m_statement, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const
{
    if (is_null(column))
        return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(TRY(integer(column)));
}

Result<bool> Statement::boolean(int column) const
{
    return TRY(integer(column)) != 0;
}

Result<std::string> Statement::blob(int column) const
{
    int type = sqlite3_column_type(m_statement, column);
    if (type != SQLITE_BLOB && type != SQLITE_TEXT)
        return column_type_error(column, "Blob");
    auto const* bytes = static_cast<char const*>(sqlite3_column_blob(m_statement, column));
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
}

// ---- DbConnection ----

Result<Statement> DbConnection::prepare(std::string_view sql)
{
    if (!m_cache) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(m_connection, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            return db_error(m_connection);
        }
        return Statement(m_connection, statement);
    }
    auto& slot = m_cache->slot(sql);
    auto* statement = m_cache->take(slot);
    if (!statement) {
        int rc = sqlite3_prepare_v3(m_connection, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            return db_error(m_connection);
        }
    }
    // A text of only blanks or comments prepares to no statement: nothing to lend.
    if (statement)
        m_cache->lend(slot);
    return Statement(m_connection, statement, m_cache, &slot);
}

Result<void> DbConnection::exec_batch(std::string const& sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(m_connection, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        // A COMMIT (or any batch) that found the disk full or a quota met
        // is told as such, as a step is.
        if (found_disk_full(m_connection))
            return api_message::ChangeDiskFull();
        return db_error(std::move(text));
    }
    return {};
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(DbConnection& connection)
{
    TRY(connection.exec_batch("BEGIN IMMEDIATE"));
    return Transaction(&connection);
}

Transaction::~Transaction()
{
    if (m_connection)
        (void)m_connection->exec_batch("ROLLBACK");
}

Result<void> Transaction::commit()
{
    auto* connection = std::exchange(m_connection, nullptr);
    auto result = connection->exec_batch("COMMIT");
    if (!result) {
        auto refused = connection->refused_flush();
        (void)connection->exec_batch("ROLLBACK");
        if (refused)
            return *refused;
    }
    return result;
}

std::optional<ApiError> DbConnection::refused_flush()
{
    // A commit that starts a fresh log flushes its header itself, whatever
    // the group does. When the disk refuses that flush the commit is not
    // applied, but the disk is no more to be trusted than after a failed
    // group flush: pages it dropped may come back as if written.
    int const code = sqlite3_extended_errcode(m_connection);
    if (!m_database || (code != SQLITE_IOERR_FSYNC && code != SQLITE_IOERR_DIR_FSYNC))
        return std::nullopt;
    m_database->stop_writes(WritesStop::FlushFailed);
    log::error(log::server_target, "a commit's flush to disk failed; no changes are taken until the server restarts",
        { log::text("error", sqlite3_errstr(code)) });
    return writes_stopped_error(WritesStop::FlushFailed);
}

// ---- Database ----

namespace {

// Every connection: WAL, NORMAL sync, foreign keys (the writer then flushes
// the WAL at each commit: writer_durability). Automatic checkpoints are
// off everywhere (the checkpointer runs them), and a connection meeting a
// lock waits for it rather than failing at once.
constexpr char const* connection_options = "PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;PRAGMA foreign_keys = ON;";
constexpr char const* request_connection_options = "PRAGMA busy_timeout = 5000;PRAGMA wal_autocheckpoint = 0;";
// An acknowledged change survives a power cut: the writer flushes the WAL at
// every commit, not only at checkpoints. Readers never commit.
constexpr char const* writer_durability = "PRAGMA synchronous = FULL;";
// Inside a grouped write step: the commit writes the log without flushing
// it; the group's one flush follows before any of its steps returns.
constexpr char const* group_durability = "PRAGMA synchronous = NORMAL;";
// Every connection keeps more pages than SQLite's default 2 MB: the docket
// list walks the whole notes index (every docket's count) on each request,
// the full-text index's merges after each committed note walk its segments,
// and pages read again through the operating system cost a copy each.
constexpr char const* page_cache_options = "PRAGMA cache_size = -32768;";
// The writer never shortens the WAL: cutting a large WAL back happened inside
// a commit, with the write lock held, and stalled every writer behind it for
// hundreds of milliseconds. The checkpointer truncates it instead once writes
// pause (Database::checkpointer_loop).
constexpr char const* wal_size_limit = "PRAGMA journal_size_limit = -1;";
// Refreshes the planner's statistics where they are missing or stale (writes
// sqlite_stat1); without them the recent-notes page sorts every visible note.
constexpr char const* planner_statistics = "PRAGMA optimize = 0x10002;";
// optimize measures the full-text index's own tables too, and on a new or
// small file records them as nearly empty. A connection planning with that
// estimate runs FTS5's range delete of a segment ("DELETE FROM notes_fts_data
// WHERE id>=? AND id<=?") as a scan of the whole table, for as long as it
// lives: every merge then reads the entire index, and imports slow to a crawl
// past a few tens of thousands of notes. Without a row these tables keep
// SQLite's default estimate (a large table), under which every statement FTS5
// runs on them seeks by its key. RESET reloads the schema, so the connection
// that ran optimize forgets the estimate too.
constexpr char const* forget_full_text_statistics
    = "DELETE FROM sqlite_stat1 WHERE tbl LIKE 'notes\\_fts\\_%' ESCAPE '\\';PRAGMA writable_schema = RESET;";
// FTS5 merges a level of the full-text index into one segment of the next
// once it holds this many segments (its own default is 4). Each merge
// rewrites what it takes in, and the levels grow with the index: in a
// 100,000-note import (groups of 400, time-ordered ids) the group's commit
// and log restart took 17-23% longer in the last tenth than in the first at
// 4, and -6 to +14% at 8 (three runs each; the commit's processor time grew
// 1-12% at 4, not at all at 8). A search reads up to twice as many segments
// a level: over that clinic searches that find notes took the same time
// either way (within 5%), one that finds none 0.6 ms against 0.5. Small
// commits are merged by FTS5's crisis merge at 16 segments as before.
constexpr int full_text_automerge = 8;
// How long the checkpointer waits for a reader still on an old snapshot
// before it gives up a truncation (it tries again next round).
constexpr int idle_truncate_wait_ms = 200;
// A long import waits this long at most for the WAL to be started over.
constexpr int restart_wait_ms = 5000;

// The full-text index's merge width set to full_text_automerge, written only
// when the file holds another value.
Result<void> set_full_text_automerge(DbConnection& db)
{
    auto current = TRY(db.prepare("SELECT v FROM notes_fts_config WHERE k = 'automerge'"));
    if (TRY(current.step()) && TRY(current.integer(0)) == full_text_automerge)
        return {};
    return db.execute("INSERT INTO notes_fts (notes_fts, rank) VALUES ('automerge', ?1)", std::int64_t(full_text_automerge));
}

Result<bool> sqlite_stat1_exists(DbConnection& db)
{
    auto statement = TRY(db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_stat1'"));
    if (!TRY(statement.step()))
        return db_error("schema lookup returned no row");
    return TRY(statement.integer(0)) != 0;
}

Result<sqlite3*> open_handle(std::string const& uri, int flags)
{
    sqlite3* connection = nullptr;
    // No SQLite serialisation of its own: each handle has one user at a time.
    int rc = sqlite3_open_v2(uri.c_str(), &connection, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
        sqlite3_close(connection);
        return db_error(std::move(message));
    }
    return connection;
}

} // namespace

Database::Database(sqlite3* connection)
    : m_connection(connection)
    , m_cache(std::make_unique<StatementCache>())
    , m_read_pool(std::make_unique<boost::asio::thread_pool>(1))
    , m_write_pool(std::make_unique<boost::asio::thread_pool>(1))
    , m_reserved_pool(std::make_unique<boost::asio::thread_pool>(1))
    , m_bulk_pool(std::make_unique<boost::asio::thread_pool>(1))
{
    // The pool's one thread runs its tasks in order: this one before any step.
    boost::asio::post(*m_bulk_pool, [] { idle_this_thread(); });
    boost::asio::post(*m_reserved_pool, [] { shorten_this_thread_slice(); });
}

Result<void> Database::prepare_writer(sqlite3* connection)
{
    DbConnection db(connection);
    TRY(db.exec_batch(connection_options));
    TRY(db.exec_batch(writer_durability));
    TRY(db.exec_batch(request_connection_options));
    TRY(db.exec_batch(page_cache_options));
    TRY(apply_migrations(db));
    // A file from a newer server is used as it is, statistics included.
    if (TRY(read_schema_version(db)) == current_schema_version) {
        // Statistics only speed the planner up: a disk too full to write them
        // must not keep the server from starting (and serving reads).
        auto refreshed = db.exec_batch(planner_statistics);
        if (refreshed && TRY(sqlite_stat1_exists(db)))
            refreshed = db.exec_batch(forget_full_text_statistics);
        if (!refreshed)
            log::warn(log::server_target, "planner statistics not refreshed", { log::text("error", refreshed.error().debug_string()) });
        // Like the statistics, only a matter of speed.
        if (auto merging = set_full_text_automerge(db); !merging)
            log::warn(log::server_target, "full-text merge width not set", { log::text("error", merging.error().debug_string()) });
    }
    return {};
}

Result<std::shared_ptr<Database>> Database::open_uri(std::string const& uri, DatabaseOptions const& options, bool in_memory)
{
    // Every connection, reopened ones too, gets the search's excerpt functions.
    register_fts_functions();
    auto connection = TRY(open_handle(uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    std::shared_ptr<Database> database(new Database(connection));
    TRY(prepare_writer(connection));
    if (in_memory)
        return database;
    database->m_uri = uri;
    database->m_options = options;
    TRY(DbConnection(connection).exec_batch(wal_size_limit));
    TRY(database->open_readers(uri, options.readers));
    TRY(database->start_checkpointer(uri, options));
    return database;
}

namespace {

// DbConnection::opening: one number per opening of a database's readers.
std::uint64_t next_opening()
{
    static std::atomic<std::uint64_t> last { 0 };
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

Result<void> Database::open_readers(std::string const& uri, std::size_t count)
{
    if (count == 0)
        return {};
    // Two more than the shared ones: the reserved reader and the bulk reader, last.
    m_readers.reserve(count + 2);
    for (std::size_t i = 0; i < count + 2; ++i) {
        auto handle = TRY(open_handle(uri, SQLITE_OPEN_READONLY));
        m_readers.push_back(Reader { handle, std::make_unique<StatementCache>() });
        DbConnection reader(handle);
        TRY(reader.exec_batch("PRAGMA foreign_keys = ON;"));
        TRY(reader.exec_batch(request_connection_options));
        TRY(reader.exec_batch(page_cache_options));
    }
    m_opening.store(next_opening(), std::memory_order_release);
    for (std::size_t i = 0; i < count; ++i)
        m_free_readers.push_back(&m_readers[i]);
    m_free_reserved_reader = &m_readers[count];
    m_free_bulk_reader = &m_readers[count + 1];
    // One thread per reader: a read step never waits for a connection.
    m_read_pool = std::make_unique<boost::asio::thread_pool>(count);
    // The note reads run here (core/thread_slice.hpp).
    on_each_thread(*m_read_pool, count, shorten_this_thread_slice);
    return {};
}

Result<void> Database::start_checkpointer(std::string const& uri, DatabaseOptions const& options)
{
    m_checkpoint_connection = TRY(open_handle(uri, SQLITE_OPEN_READWRITE));
    // A connection opens the file lazily; until it has, it does not know the
    // WAL and a checkpoint does nothing.
    TRY(DbConnection(m_checkpoint_connection).exec_batch(connection_options));
    m_checkpoint_pages = options.checkpoint_pages;
    m_wal_dirty = true; // whatever an earlier run left behind
    m_last_commit = std::chrono::steady_clock::now();
    sqlite3_wal_hook(m_connection, &Database::on_wal_commit, this);
    // The hook sees every commit only of a file in WAL mode; a data stamp
    // is given only where it does, and for readers of this opening.
    DbConnection writer(m_connection);
    auto mode = TRY(writer.prepare("PRAGMA journal_mode"));
    m_commits_counted = TRY(mode.step()) && TRY(mode.text(0)) == "wal" && m_opening.load() != 0;
    m_checkpointer = std::thread([this, interval = options.checkpoint_interval] { checkpointer_loop(interval); });
    return {};
}

// SQLite calls this once a commit is in the WAL and visible to the readers,
// from the sqlite3_step() that ends the committing statement: every
// statement on the writer is stepped to its end, so no commit goes uncounted
// (data_stamp relies on that). Nothing on the writer may set another WAL
// hook (sqlite3_wal_autocheckpoint would): the writer's checkpoints are off.
int Database::on_wal_commit(void* self, sqlite3*, char const*, int pages)
{
    auto* database = static_cast<Database*>(self);
    database->m_wal_commits.fetch_add(1);
    database->m_wal_pages = pages;
    database->m_wal_dirty = true;
    database->m_last_commit = std::chrono::steady_clock::now();
    if (pages >= database->m_checkpoint_pages) {
        std::lock_guard lock(database->m_checkpoint_mutex);
        database->m_checkpoint_due = true;
        database->m_checkpoint_wake.notify_one();
    }
    return SQLITE_OK;
}

void Database::checkpointer_loop(std::chrono::milliseconds interval)
{
    std::unique_lock lock(m_checkpoint_mutex);
    while (!m_stopping) {
        m_checkpoint_wake.wait_for(lock, interval, [this] { return m_stopping || m_checkpoint_due; });
        if (m_stopping)
            break;
        m_checkpoint_due = false;
        lock.unlock();
        background_checkpoint();
        lock.lock();
    }
}

void Database::background_checkpoint()
{
    std::lock_guard connection(m_checkpoint_connection_mutex);
    if (!m_checkpoint_connection)
        return;
    bool const idle = std::chrono::steady_clock::now() - m_last_commit.load() >= m_options.wal_truncate_idle;
    if (idle && m_wal_dirty.exchange(false)) {
        // Writes have paused: copy everything back and cut the WAL to nothing
        // now, while no commit waits for the lock this takes.
        sqlite3_busy_timeout(m_checkpoint_connection, idle_truncate_wait_ms);
        int rc = sqlite3_wal_checkpoint_v2(m_checkpoint_connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (rc != SQLITE_OK)
            m_wal_dirty = true;
        else
            m_wal_pages = 0;
        ++m_wal_truncations;
    } else {
        // PASSIVE never waits for readers or the writer: it copies what it
        // can and leaves the rest for the next round. The writer then starts
        // the WAL over from its beginning.
        sqlite3_wal_checkpoint_v2(m_checkpoint_connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    ++m_checkpoints_run;
}

void Database::keep_wal_bounded()
{
    if (m_wal_pages.load() < m_options.wal_restart_pages)
        return;
    std::lock_guard connection(m_checkpoint_connection_mutex);
    if (!m_checkpoint_connection)
        return;
    // Under continuous commits a PASSIVE checkpoint never finishes, so the
    // WAL is never started over and grows with everything written. RESTART
    // waits for the writer and the readers, copies the whole WAL back and
    // has the next commit write from its beginning again.
    sqlite3_busy_timeout(m_checkpoint_connection, restart_wait_ms);
    if (sqlite3_wal_checkpoint_v2(m_checkpoint_connection, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) == SQLITE_OK)
        m_wal_pages = 0;
    ++m_wal_restarts;
}

Database::ReaderLease::ReaderLease(Database& database, ReaderLane lane)
    : m_database(database)
    , m_lane(lane)
    , m_reader(nullptr)
    , m_connection(nullptr)
{
    std::unique_lock lock(database.m_readers_mutex);
    if (lane == ReaderLane::Reserved) {
        database.m_reader_freed.wait(lock, [&] { return !database.m_readers_paused && database.m_free_reserved_reader; });
        m_reader = std::exchange(database.m_free_reserved_reader, nullptr);
    } else if (lane == ReaderLane::Bulk) {
        database.m_reader_freed.wait(lock, [&] { return !database.m_readers_paused && database.m_free_bulk_reader; });
        m_reader = std::exchange(database.m_free_bulk_reader, nullptr);
    } else {
        database.m_reader_freed.wait(lock, [&] { return !database.m_readers_paused && !database.m_free_readers.empty(); });
        m_reader = database.m_free_readers.back();
        database.m_free_readers.pop_back();
    }
    m_connection = DbConnection(m_reader->handle, m_reader->cache.get(), database.m_opening.load(std::memory_order_acquire));
}

Database::ReaderLease::~ReaderLease()
{
    {
        std::lock_guard lock(m_database.m_readers_mutex);
        if (m_lane == ReaderLane::Reserved)
            m_database.m_free_reserved_reader = m_reader;
        else if (m_lane == ReaderLane::Bulk)
            m_database.m_free_bulk_reader = m_reader;
        else
            m_database.m_free_readers.push_back(m_reader);
    }
    // All: a waiting swap_files() wants to see every reader back.
    m_database.m_reader_freed.notify_all();
}

namespace {

// BEGIN and COMMIT through the reader's statement cache: every request opens
// a read transaction, and parsing the two words anew each time shows in the
// profile of short reads.
bool run_cached(DbConnection& connection, std::string_view sql)
{
    auto statement = connection.prepare(sql);
    return statement && statement->run().has_value();
}

} // namespace

Database::ReadTransaction::ReadTransaction(DbConnection& connection)
    : m_connection(connection)
    , m_open(run_cached(connection, "BEGIN"))
{
}

Database::ReadTransaction::~ReadTransaction()
{
    if (m_open)
        (void)run_cached(m_connection, "COMMIT");
}

Result<std::shared_ptr<Database>> Database::open(std::filesystem::path const& path, DatabaseOptions options)
{
    // Opened as a plain file name (URI names are allowed, but a path is not a URI).
    return open_uri(os::path_text(path), options, false);
}

Result<std::shared_ptr<Database>> Database::open_in_memory()
{
    return open_uri(":memory:", {}, true);
}

void Database::stop_checkpointer()
{
    if (!m_checkpointer.joinable())
        return;
    {
        std::lock_guard lock(m_checkpoint_mutex);
        m_stopping = true;
    }
    m_checkpoint_wake.notify_one();
    m_checkpointer.join();
    std::lock_guard lock(m_checkpoint_mutex);
    m_stopping = false;
    m_checkpoint_due = false;
}

void Database::close_connections()
{
    for (auto& reader : m_readers) {
        reader.cache->clear();
        sqlite3_close_v2(reader.handle);
        reader.handle = nullptr;
    }
    {
        std::lock_guard connection(m_checkpoint_connection_mutex);
        if (m_checkpoint_connection) {
            sqlite3_close_v2(m_checkpoint_connection);
            m_checkpoint_connection = nullptr;
        }
    }
    m_cache->clear();
    if (m_connection) {
        // TRUNCATE leaves an empty WAL, so nothing of the old file lives on
        // beside it once it is moved.
        sqlite3_wal_checkpoint_v2(m_connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_close_v2(m_connection);
        m_connection = nullptr;
    }
}

Result<void> Database::reopen_connections()
{
    m_connection = TRY(open_handle(m_uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    TRY(prepare_writer(m_connection));
    TRY(DbConnection(m_connection).exec_batch(wal_size_limit));
    for (auto& reader : m_readers) {
        reader.handle = TRY(open_handle(m_uri, SQLITE_OPEN_READONLY));
        DbConnection connection(reader.handle);
        TRY(connection.exec_batch("PRAGMA foreign_keys = ON;"));
        TRY(connection.exec_batch(request_connection_options));
        TRY(connection.exec_batch(page_cache_options));
    }
    m_opening.store(next_opening(), std::memory_order_release);
    return start_checkpointer(m_uri, m_options);
}

Database::ReadersPaused::ReadersPaused(Database& database)
    : m_database(database)
{
    std::unique_lock lock(database.m_readers_mutex);
    database.m_readers_paused = true;
    database.m_reader_freed.wait(lock, [&] {
        return database.m_readers.empty()
            || (database.m_free_readers.size() + 2 == database.m_readers.size() && database.m_free_reserved_reader
                && database.m_free_bulk_reader);
    });
}

Database::ReadersPaused::~ReadersPaused()
{
    {
        std::lock_guard lock(m_database.m_readers_mutex);
        m_database.m_readers_paused = false;
    }
    m_database.m_reader_freed.notify_all();
}

Result<void> Database::swap_files(FileSwap& swap)
{
    if (m_uri.empty())
        return db_error("an in-memory database cannot be replaced");
    // Writers first, then readers: a read step never waits for the writer,
    // so holding the writer cannot keep a reader from finishing.
    std::unique_lock writer(m_mutex);
    ReadersPaused paused(*this);
    {
        DbConnection connection(m_connection, m_cache.get());
        TRY(swap.check(connection));
    }
    stop_checkpointer();
    close_connections();
    auto outcome = swap.install();
    if (outcome) {
        auto reopened = reopen_connections();
        if (reopened) {
            swap.commit();
            return {};
        }
        outcome = std::move(reopened).error();
        stop_checkpointer();
        close_connections();
    }
    swap.roll_back();
    if (auto reopened = reopen_connections(); !reopened) {
        // The files that were open a moment ago no longer open: no request
        // can be served and none must touch a closed handle. A restart runs
        // the start-up recovery.
        log::error(log::server_target, "database could not be reopened after a failed restore",
            { log::text("error", reopened.error().debug_string()) });
        std::abort();
    }
    return outcome;
}

// ---- grouped write steps ----

void DbConnection::after_durable(std::function<void()> action)
{
    if (m_group)
        m_group->after_durable.push_back(std::move(action));
    else
        action();
}

Result<void> DbConnection::make_durable()
{
    if (!m_group)
        return {};
    auto& database = *m_group->database;
    auto flushed = database.flush_commits_locked();
    if (!flushed)
        flushed = database.flush_commits_locked();
    if (flushed)
        return {};
    // As for a group's flush: what committed is kept but not known to be on
    // disk, and no change is taken after it.
    database.stop_writes(WritesStop::FlushFailed);
    log::error(log::server_target, "flush of the database log failed twice; no changes are taken until the server restarts",
        { log::text("error", flushed.error().debug_string()) });
    return ApiError::NotDurable();
}

void Database::run_grouped_step(std::function<void(DbConnection&)> const& step)
{
    auto guard = lock();
    // Without a flush at each commit the log is flushed once for the group
    // (release_group); the other users of lock() keep one per commit.
    // Should switching fail, the step's commits are flushed as they happen.
    static_cast<void>(guard->exec_batch(group_durability));
    guard->m_group = &m_group;
    struct Restore {
        DbGuard& guard;
        ~Restore()
        {
            guard->m_group = nullptr;
            static_cast<void>(guard->exec_batch(writer_durability));
        }
    } restore { guard };
    step(*guard);
}

void Database::hold_reply(std::function<void(std::exception_ptr)> reply)
{
    auto now = std::chrono::steady_clock::now();
    if (m_group_replies.empty())
        m_group_started = now;
    m_group_replies.push_back(std::move(reply));
    // A step still waits (it ends the group), unless the group is full or old.
    if (m_writes_waiting.load() > 0 && m_group_replies.size() < commit_group_steps && now - m_group_started < m_options.commit_group_wait) {
        // The queued steps would otherwise run back to back for the whole
        // group without sleeping (a note edit is about half a millisecond
        // of processor, its full-text update mostly), and a note read's
        // thread that woke or was preempted on this processor then waits
        // for the scheduler's tick (4 ms at 250 Hz) while the other
        // processor may sit idle: the scheduler keeps a thread that ran a
        // moment ago where its cache is. Between two steps the writer
        // holds nothing, so it lets whoever waits for this processor go
        // first; alone on it, the yield returns at once.
        std::this_thread::yield();
        return;
    }
    release_group();
}

ApiError writes_stopped_error(WritesStop why)
{
    if (why == WritesStop::DiskFull)
        return api_message::DiskFullReadOnly();
    return api_message::WritesStopped();
}

void Database::release_group()
{
    std::exception_ptr failure;
    {
        auto guard = lock();
        auto flushed = flush_commits_locked();
        if (!flushed) {
            log::error(log::server_target, "flush of the database log failed; trying once more",
                { log::text("error", flushed.error().debug_string()) });
            flushed = flush_commits_locked();
        }
        if (!flushed) {
            // The group's commits are applied and readers see them; whether
            // they are on the disk is unknown. They are answered as such, and
            // no later change is taken: one acknowledged after this would rest
            // on a log the disk refused.
            stop_writes(WritesStop::FlushFailed);
            log::error(log::server_target, "flush of the database log failed again; no changes are taken until the server restarts",
                { log::text("error", flushed.error().debug_string()), log::display("steps", std::to_string(m_group_replies.size())) });
            failure = std::make_exception_ptr(CommitsNotDurable());
        }
    }
    auto actions = std::exchange(m_group.after_durable, {});
    // Not flushed: the removals wait for the start-up sweep, which finds
    // what no row names once the disk has settled.
    if (!failure) {
        for (auto& action : actions)
            action();
    }
    auto replies = std::exchange(m_group_replies, {});
    for (auto& reply : replies)
        reply(failure);
}

Result<void> Database::flush_commits_locked()
{
    auto committed = m_wal_commits.load();
    if (committed == m_wal_commits_flushed)
        return {};
    sqlite3_file* log_file = nullptr;
    if (int code = sqlite3_file_control(m_connection, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log_file); code != SQLITE_OK)
        return db_error(fmt::format("database log not found: {}", sqlite3_errstr(code)));
    if (log_file && log_file->pMethods) {
        if (int code = log_file->pMethods->xSync(log_file, SQLITE_SYNC_NORMAL); code != SQLITE_OK)
            return db_error(fmt::format("database log flush: {}", sqlite3_errstr(code)));
    }
    m_wal_commits_flushed = committed;
    m_group_flushes.fetch_add(1);
    return {};
}

void Database::finish_work()
{
    m_reserved_pool->join();
    m_bulk_pool->join();
    m_read_pool->join();
    m_write_pool->join();
}

Database::~Database()
{
    stop_checkpointer();
    m_reserved_pool->join();
    m_bulk_pool->join();
    m_read_pool->join();
    m_write_pool->join();
    for (auto& reader : m_readers) {
        reader.cache->clear();
        sqlite3_close_v2(reader.handle);
    }
    if (m_checkpoint_connection)
        sqlite3_close_v2(m_checkpoint_connection);
    m_cache->clear();
    sqlite3_close_v2(m_connection);
}

} // namespace velmora
