#pragma once
// The server's SQLite file: one writer connection behind "the database lock",
// a few read-only connections for request reads, and a background
// checkpointer. Requests reach them with `co_await db.read(fn)` and
// `co_await db.write(fn)`, which run `fn` on the database's own threads and
// resume on the caller's executor, so no statement runs on a network thread.
//
// lock() hands out the writer directly (start-up, tests, code already off the
// network threads). Never hold a guard across a co_await: the mutex is not
// recursive and the coroutine may resume on another thread.

#include "core/api_error.hpp"
#include "core/blocking.hpp"
#include "core/result.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace velmora {

// Db error carrying SQLite's message for the connection's last failure.
ApiError db_error(sqlite3* connection);
ApiError db_error(std::string message);

class StatementCache;
struct StatementSlot;

// A text bound in place; see Statement::bind(int, InPlaceText). A
// std::string, as its terminating NUL spares SQLite another copy to add one.
struct InPlaceText {
    std::string const& text;
};

// A prepared statement. Parameters are 1-based, columns 0-based, as in SQLite.
// One taken from a connection's cache goes back to it (reset, bindings
// cleared) when destroyed.
class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;
    ~Statement();

    Result<void> bind(int index, std::string_view text);
    // A null pointer binds SQL NULL.
    Result<void> bind(int index, char const* text) { return text ? bind(index, std::string_view(text)) : bind(index, nullptr); }
    Result<void> bind(int index, std::string const& text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, std::nullptr_t);
    Result<void> bind(int index, std::optional<std::string> const& text);
    Result<void> bind(int index, std::optional<std::int64_t> value);
    Result<void> bind_blob(int index, std::string_view bytes);
    // Text SQLite reads where it lies instead of copying it (a note body of
    // megabytes): `text` must outlive the statement's run, as it does in
    // execute(), which resets the statement before it returns.
    Result<void> bind(int index, InPlaceText text);

    // Binds the arguments to parameters 1, 2, … in order.
    template<class... Args>
    Result<void> bind_all(Args const&... args)
    {
        int index = 0;
        Result<void> result;
        ((result = result.has_value() ? bind(++index, args) : result), ...);
        return result;
    }

    // Advances to the next row: true when a row is available, false when done.
    Result<bool> step();
    // Steps until done, for statements that return no rows.
    Result<void> run();
    Result<void> reset();

    // Strict readers: a NULL or a value of another storage class where the
    // record needs a value is a Db error, never a silent default.
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    // An INTEGER flag: true when not 0.
    Result<bool> boolean(int column) const;
    Result<std::string> blob(int column) const;
    bool is_null(int column) const;
    int column_count() const;

    sqlite3_stmt* raw() const { return m_statement; }

private:
    friend class DbConnection;
    Statement(sqlite3* connection, sqlite3_stmt* statement, StatementCache* cache = nullptr, StatementSlot* slot = nullptr)
        : m_connection(connection)
        , m_statement(statement)
        , m_cache(cache)
        , m_slot(slot)
    {
    }
    Result<void> check_bind(int rc) const;
    ApiError column_type_error(int column, char const* expected) const;
    void release();

    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    StatementCache* m_cache = nullptr;
    StatementSlot* m_slot = nullptr;
};

// The statements of one SQL text in a connection's cache: the idle ones,
// and how many are in use (a slot in use stays while its statements are out).
struct StatementSlot {
    std::vector<sqlite3_stmt*> idle;
    std::size_t out = 0;
};

// Prepared statements of one connection kept for reuse, keyed by SQL text.
// Bounded: past `max_statements` idle statements a returned one is finalized.
// Used only by the thread that holds the connection.
//
// Taking and returning a statement allocates nothing once its SQL text has a
// slot: a note read prepares half a dozen statements, and a copy of each
// text and a map node per return were a sixth of its allocations.
class StatementCache {
public:
    static constexpr std::size_t max_statements = 128;
    // Slots beyond this many are swept of those that hold nothing, so texts
    // made up on the fly (a list of n parameters) cannot pile up slots.
    static constexpr std::size_t max_slots = 4 * max_statements;

    StatementCache() = default;
    StatementCache(StatementCache const&) = delete;
    StatementCache& operator=(StatementCache const&) = delete;
    ~StatementCache() { clear(); }

    // The slot of `sql`, made when missing. It lasts while it holds an idle
    // statement or one is out.
    StatementSlot& slot(std::string_view sql);
    // An idle statement of `slot`, or null (the caller prepares one).
    sqlite3_stmt* take(StatementSlot& slot);
    // A statement of `slot` is out, until give_back.
    void lend(StatementSlot& slot) { ++slot.out; }
    // Takes back a statement of `slot`, already reset.
    void give_back(StatementSlot& slot, sqlite3_stmt* statement);
    // Finalizes every idle statement.
    void clear();
    std::size_t size() const { return m_idle; }
    std::size_t slots() const { return m_slots.size(); }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };

    std::unordered_map<std::string, StatementSlot, TextHash, std::equal_to<>> m_slots;
    std::size_t m_idle = 0;
};

class Database;

// What a write step that committed answers when its group's log flush
// failed twice: the change is in the database (readers see it, it may well
// survive) but may not be on the disk. After that the writer takes no more
// steps until the server restarts (WritesStopped), so nothing acknowledged
// later rests on a log that could not be flushed.
class CommitsNotDurable : public std::runtime_error {
public:
    CommitsNotDurable()
        : std::runtime_error("commits applied but their log flush failed")
    {
    }
};
// Why the writer takes no more changes until the server restarts.
enum class WritesStop { None, FlushFailed, DiskFull };
class WritesStopped : public std::runtime_error {
public:
    explicit WritesStopped(WritesStop why)
        : std::runtime_error("writes stopped")
        , m_why(why)
    {
    }
    WritesStop why() const { return m_why; }

private:
    WritesStop m_why;
};
// What a change refused for `why` answers.
ApiError writes_stopped_error(WritesStop why);

// The write steps whose commits reach the disk with one flush of the log
// (Database::write), and what waits for that flush.
struct CommitGroup {
    Database* database = nullptr;
    std::vector<std::function<void()>> after_durable;
};

// The connection as seen while its user holds it.
class DbConnection {
public:
    // Without a cache every statement is prepared afresh and finalized.
    explicit DbConnection(sqlite3* connection, StatementCache* cache = nullptr, std::uint64_t opening = 0)
        : m_connection(connection)
        , m_cache(cache)
        , m_opening(opening)
    {
    }

    // Prepares `sql`, from the connection's cache when it has one.
    Result<Statement> prepare(std::string_view sql);
    // Runs a batch of statements without parameters (schema, pragmas).
    Result<void> exec_batch(std::string const& sql);

    // Prepares, binds and runs a statement that returns no rows.
    template<class... Args>
    Result<void> execute(std::string_view sql, Args const&... args)
    {
        auto statement = TRY(prepare(sql));
        TRY(statement.bind_all(args...));
        return statement.run();
    }

    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(m_connection); }
    int changes() const { return sqlite3_changes(m_connection); }
    sqlite3* raw() const { return m_connection; }
    // For a read-only connection of a Database's readers: which opening of
    // the database's files it belongs to, the same for all the readers of one
    // opening and never the same for two openings in this process (another
    // Database, or the files swapped and opened again). 0 for the others.
    std::uint64_t opening() const { return m_opening; }

    // `action` (removing what a commit stopped naming) once this step's
    // commits are on disk: in a write step after its group's flush, just
    // before the replies; elsewhere at once, as every commit there is
    // flushed before it returns. A crash before the flush keeps what it
    // would remove, and the rows still naming it.
    void after_durable(std::function<void()> action);
    // Flushes this step's commits now, for a removal that cannot wait for
    // the group (one another writer could make use of again meanwhile).
    Result<void> make_durable();

private:
    friend class Database;
    friend class DbGuard;
    friend class Transaction;
    // After a failed COMMIT on the writer: whether the disk refused a flush.
    // If so no later change is taken (as after a group's failed flush) and
    // the refusal says so; otherwise nothing.
    std::optional<ApiError> refused_flush();

    sqlite3* m_connection;
    StatementCache* m_cache;
    std::uint64_t m_opening = 0;
    CommitGroup* m_group = nullptr;
    // Set on the writer only: the database whose changes a refused flush stops.
    Database* m_database = nullptr;
};

// A transaction over a locked connection: rolls back unless commit() succeeds.
class Transaction {
public:
    static Result<Transaction> begin(DbConnection& connection);
    Transaction(Transaction&& other) noexcept
        : m_connection(std::exchange(other.m_connection, nullptr))
    {
    }
    Transaction(Transaction const&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(DbConnection* connection)
        : m_connection(connection)
    {
    }
    DbConnection* m_connection;
};

// Holds the database mutex for its lifetime.
class DbGuard {
public:
    DbGuard(std::unique_lock<std::mutex> lock, sqlite3* connection, StatementCache* cache, Database* database = nullptr)
        : m_lock(std::move(lock))
        , m_connection(connection, cache)
    {
        m_connection.m_database = database;
    }
    DbConnection& operator*() { return m_connection; }
    DbConnection* operator->() { return &m_connection; }

private:
    std::unique_lock<std::mutex> m_lock;
    DbConnection m_connection;
};

// The steps of Database::swap_files that know about the files.
class FileSwap {
public:
    virtual ~FileSwap() = default;
    // On the locked writer with reads paused; an error ends the swap with
    // nothing changed.
    virtual Result<void> check(DbConnection& writer) = 0;
    // With every connection closed: puts the new files in place.
    virtual Result<void> install() = 0;
    // With every connection closed: puts the old files back, after install()
    // or the reopening of the new files failed.
    virtual void roll_back() = 0;
    // The new files are open; what was set aside may go.
    virtual void commit() = 0;
};

// The knobs of Database::open; tests make them small.
struct DatabaseOptions {
    // Read-only connections (and threads) serving read(); none for in-memory.
    std::size_t readers = 4;
    // The checkpointer copies the WAL back into the file this often, and as
    // soon as a commit leaves the WAL past `checkpoint_pages` pages.
    std::chrono::milliseconds checkpoint_interval { 1000 };
    int checkpoint_pages = 1000;
    // After this long without a commit the checkpointer copies the whole WAL
    // back and truncates it (at its next round).
    std::chrono::milliseconds wal_truncate_idle { 1000 };
    // keep_wal_bounded() starts the WAL over once it holds this many pages.
    int wal_restart_pages = 8192;
    // A group of write steps is flushed at the latest this long after its
    // first step, so a steady stream of changes is never held back by one
    // another without end.
    std::chrono::milliseconds commit_group_wait { 20 };
};

class Database {
public:
    // Opens (creating when missing) the file, sets the connection options,
    // applies pending migrations and refreshes the planner's statistics.
    // Failures are Db errors.
    static Result<std::shared_ptr<Database>> open(std::filesystem::path const& path, DatabaseOptions options = {});
    // An in-memory database with the full schema, for tests; reads and
    // writes both use its one connection.
    static Result<std::shared_ptr<Database>> open_in_memory();

    ~Database();

    // Waits for every queued read and write step to finish; steps asked for
    // later never run. For the end of the process, before the executors the
    // steps resume on are torn down.
    void finish_work();
    Database(Database const&) = delete;
    Database& operator=(Database const&) = delete;

    // The writer connection under the database lock. The handle is read only
    // once the lock is held: swap_files() replaces it.
    DbGuard lock()
    {
        std::unique_lock guard(m_mutex);
        return DbGuard(std::move(guard), m_connection, m_cache.get(), this);
    }

    // Runs `fn(DbConnection&)` on a read-only connection inside one read
    // transaction (every statement of `fn` sees one snapshot: the last
    // committed state), on the database's threads; returns its value.
    template<class Fn>
    boost::asio::awaitable<std::invoke_result_t<Fn&, DbConnection&>> read(Fn fn)
    {
        auto work = [this, fn = std::move(fn)]() mutable { return run_read(fn); };
        co_return co_await run_on(*m_read_pool, std::move(work));
    }

    // As read(), for a step that waits for a gate first (a caller's turn,
    // ReadTurns): `admit(start)` calls `start` once the step may run, at once
    // or later from whichever thread opens the gate; `release()` runs on the
    // reader as soon as the step has finished, before its answer travels
    // back. A gate opened there starts the next step on the readers at once,
    // where a gate opened after the answer's return would first send that
    // step through a network thread and back.
    template<class Fn, class Admit, class Release>
    boost::asio::awaitable<std::invoke_result_t<Fn&, DbConnection&>> read_admitted(Fn fn, Admit admit, Release release)
    {
        using Value = std::invoke_result_t<Fn&, DbConnection&>;
        using Outcome = detail::BlockingOutcome<Value>;
        static_assert(!std::is_void_v<Value>);
        auto initiation = [this](auto handler, std::shared_ptr<Fn> step, Admit admit, Release release) {
            auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                boost::asio::execution::outstanding_work.tracked);
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            auto start = [this, step, release, executor, waiting]() {
                // Deferred: started from a reader, the step runs next on that
                // same thread, behind the steps already queued, without waking
                // another.
                boost::asio::defer(*m_read_pool, [this, step, release, executor, waiting]() mutable {
                    auto captured = detail::capture<Value>([&] { return run_read(*step); });
                    // The turn ends before the answer is sent back, so the
                    // request that answer lets the client send finds it free.
                    release();
                    // `start` runs once: the handler leaves its holder here.
                    detail::complete_on(executor, std::move(*waiting), std::move(captured));
                });
            };
            admit(std::function<void()>(std::move(start)));
        };
        auto outcome = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, Outcome)>(
            initiation, boost::asio::use_awaitable, std::make_shared<Fn>(std::move(fn)), std::move(admit), std::move(release));
        co_return std::move(*outcome.value);
    }

    // As read(), on a reader and a thread of its own that no other read can
    // take: for the session check every authenticated request makes first,
    // so a burst of long list reads from one user cannot hold up everyone's
    // sign-in checks. Only for short look-ups.
    template<class Fn>
    boost::asio::awaitable<std::invoke_result_t<Fn&, DbConnection&>> read_reserved(Fn fn)
    {
        auto work = [this, fn = std::move(fn)]() mutable { return run_read(fn, ReaderLane::Reserved); };
        co_return co_await run_on(*m_reserved_pool, std::move(work));
    }

    // As read(), on a reader and a thread of its own that runs only when no
    // other thread wants the processor (idle_this_thread): for the pages of
    // a long reply (the pending intake list, whose forms are large), read
    // and written out in the step. One user looping on such a reply then
    // takes his time from a thread that gives way at once to every other
    // request, not from the shared readers or everyone else's answers. One
    // step at a time: keep each step to a page.
    template<class Fn>
    boost::asio::awaitable<std::invoke_result_t<Fn&, DbConnection&>> read_bulk(Fn fn)
    {
        auto work = [this, fn = std::move(fn)]() mutable { return run_read(fn, ReaderLane::Bulk); };
        co_return co_await run_on(*m_bulk_pool, std::move(work));
    }

    // Runs `fn(DbConnection&)` on the writer under the database lock, on the
    // database's writer thread. `fn` opens its own Transaction when it needs one.
    //
    // Each step commits on its own (a failing step takes no other with it),
    // but the log is not flushed at each commit: steps that queued up while
    // one ran form a group, and one flush of the log makes all of their
    // commits durable before any of them returns (at most
    // `commit_group_steps` steps or the options' `commit_group_wait` from
    // the first). So
    // a step that has returned has reached the disk, as with a flush per
    // commit, for one flush per group. A failed flush fails every step of
    // its group with an exception.
    template<class Fn>
    boost::asio::awaitable<std::invoke_result_t<Fn&, DbConnection&>> write(Fn fn)
    {
        auto step = std::make_shared<Fn>(std::move(fn));
        auto outcome = co_await post_write(std::move(step));
        if constexpr (!std::is_void_v<std::invoke_result_t<Fn&, DbConnection&>>)
            co_return std::move(*outcome.value);
    }

    // Runs `fn()` (which takes the database lock itself, as the store
    // functions over Database& do) on the writer thread.
    template<class Fn>
    boost::asio::awaitable<std::invoke_result_t<Fn&>> on_writer_thread(Fn fn)
    {
        co_return co_await run_on(*m_write_pool, std::move(fn));
    }

    // Runs `fn` synchronously on a reader as read() does; for code already
    // off the network threads.
    enum class ReaderLane { Shared, Reserved, Bulk };
    template<class Fn>
    std::invoke_result_t<Fn&, DbConnection&> run_read(Fn& fn, ReaderLane lane = ReaderLane::Shared)
    {
        if (m_readers.empty()) {
            auto guard = lock();
            return fn(*guard);
        }
        ReaderLease lease(*this, lane);
        ReadTransaction transaction(lease.connection());
        return fn(lease.connection());
    }

    // Replaces the database file under a running server (restore). New reads
    // and writes wait at this layer while it runs; `swap.check` sees the
    // writer once no read is in flight; then the WAL is checkpointed, every
    // connection closed, `swap.install` moves files, and every connection is
    // opened again as at start-up (pragmas and migrations). When installing
    // or reopening fails, `swap.roll_back` puts the old files back and they
    // are reopened; the error is returned. Only for file databases; never
    // call it while holding lock() or inside read()/write().
    Result<void> swap_files(FileSwap& swap);

    // For long runs of commits (an import), between two of them and without
    // holding lock(): once the WAL has grown past `wal_restart_pages`, waits
    // for the writer and the readers and starts the WAL over, so it stays
    // bounded by what is written between two calls. Cheap when it is small.
    void keep_wal_bounded();

    // How many checkpoints the background checkpointer has run, how many of
    // them were truncations, and how many restarts keep_wal_bounded() ran
    // (for tests).
    std::uint64_t checkpoints_run() const { return m_checkpoints_run.load(); }
    std::uint64_t wal_truncations() const { return m_wal_truncations.load(); }
    std::uint64_t wal_restarts() const { return m_wal_restarts.load(); }
    // How many times write() steps' commits were flushed as a group (for
    // tests and benchmarks).
    std::uint64_t commit_group_flushes() const { return m_group_flushes.load(); }

    // What the readers can see, as one value that moves whenever that may
    // have changed: at each commit on the writer (counted by the WAL hook,
    // which runs once the commit is visible) and at each opening of the
    // files. Taken before a read step begins, the same stamp later means no
    // commit has become visible since, so the step's answer still holds.
    // Commits of another process are not seen: like the start-up sweep of
    // the body store, this takes the server for its data folder's one
    // process. Nothing where commits are not counted (in memory, no
    // readers, or not in WAL mode).
    struct DataStamp {
        std::uint64_t opening = 0;
        std::uint64_t commits = 0;
        bool operator==(DataStamp const&) const = default;
    };
    std::optional<DataStamp> data_stamp() const
    {
        if (!m_commits_counted.load())
            return std::nullopt;
        return DataStamp { m_opening.load(), m_wal_commits.load() };
    }

    // Set for good once a group's log flush failed twice, or at start-up
    // when the disk is too full to take changes; the first reason stays.
    WritesStop writes_stop() const { return static_cast<WritesStop>(m_writes_stop.load()); }
    void stop_writes(WritesStop why)
    {
        int none = static_cast<int>(WritesStop::None);
        m_writes_stop.compare_exchange_strong(none, static_cast<int>(why));
    }

    static constexpr std::size_t commit_group_steps = 64;

private:
    friend class DbConnection;

    // Posts a write step to the writer thread; its completion is held with
    // its group's (hold_reply) until the group's flush.
    template<class Fn>
    auto post_write(std::shared_ptr<Fn> step)
    {
        using Value = std::invoke_result_t<Fn&, DbConnection&>;
        using Outcome = detail::BlockingOutcome<Value>;
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, Outcome)>(
            [this](auto handler, std::shared_ptr<Fn> step) {
                using Handler = std::decay_t<decltype(handler)>;
                struct Pending {
                    Handler handler;
                    std::exception_ptr failure;
                    Outcome outcome;
                };
                auto pending = std::make_shared<Pending>(Pending { std::move(handler), nullptr, {} });
                auto executor = boost::asio::prefer(boost::asio::get_associated_executor(pending->handler),
                    boost::asio::execution::outstanding_work.tracked);
                m_writes_waiting.fetch_add(1);
                boost::asio::post(*m_write_pool, [this, pending, step = std::move(step), executor]() mutable {
                    m_writes_waiting.fetch_sub(1);
                    auto const commits_before = m_wal_commits.load();
                    try {
                        if (auto why = writes_stop(); why != WritesStop::None)
                            throw WritesStopped(why);
                        run_grouped_step([&](DbConnection& db) {
                            if constexpr (std::is_void_v<Value>)
                                (*step)(db);
                            else
                                pending->outcome.value.emplace((*step)(db));
                        });
                    } catch (...) {
                        pending->failure = std::current_exception();
                    }
                    step.reset();
                    bool const committed = m_wal_commits.load() != commits_before;
                    hold_reply([pending, executor, committed](std::exception_ptr group_failure) {
                        auto failure = committed && group_failure ? group_failure : pending->failure;
                        boost::asio::post(executor, [pending, failure]() mutable {
                            std::move(pending->handler)(failure, std::move(pending->outcome));
                        });
                    });
                });
            },
            boost::asio::use_awaitable, std::move(step));
    }

    // On the writer thread: `step` under the database lock, its commits not
    // flushed one by one.
    void run_grouped_step(std::function<void(DbConnection&)> const& step);
    // On the writer thread: keeps a finished step's reply with its group;
    // flushes the group when no write step waits, or it is full or old.
    void hold_reply(std::function<void(std::exception_ptr)> reply);
    // Flushes the log, runs the group's after_durable actions, sends its replies.
    void release_group();
    // With the lock held: flushes the writer's log when a commit came since
    // the last flush.
    Result<void> flush_commits_locked();

    struct Reader {
        sqlite3* handle = nullptr;
        std::unique_ptr<StatementCache> cache;
    };

    // Borrows a free reader for one read step.
    class ReaderLease {
    public:
        ReaderLease(Database& database, ReaderLane lane);
        ~ReaderLease();
        ReaderLease(ReaderLease const&) = delete;
        ReaderLease& operator=(ReaderLease const&) = delete;
        DbConnection& connection() { return m_connection; }

    private:
        Database& m_database;
        ReaderLane m_lane;
        Reader* m_reader;
        DbConnection m_connection;
    };

    // BEGIN … COMMIT around one read step; a failure to begin leaves the
    // statements in autocommit, each still a consistent read.
    class ReadTransaction {
    public:
        explicit ReadTransaction(DbConnection& connection);
        ~ReadTransaction();
        ReadTransaction(ReadTransaction const&) = delete;
        ReadTransaction& operator=(ReadTransaction const&) = delete;

    private:
        DbConnection& m_connection;
        bool m_open;
    };

    // Holds every reader idle (read() waits) for its lifetime.
    class ReadersPaused {
    public:
        explicit ReadersPaused(Database& database);
        ~ReadersPaused();
        ReadersPaused(ReadersPaused const&) = delete;
        ReadersPaused& operator=(ReadersPaused const&) = delete;

    private:
        Database& m_database;
    };

    explicit Database(sqlite3* connection);
    static Result<std::shared_ptr<Database>> open_uri(std::string const& uri, DatabaseOptions const& options, bool in_memory);
    // The writer's options, migrations and statistics on a fresh handle.
    static Result<void> prepare_writer(sqlite3* connection);
    Result<void> open_readers(std::string const& uri, std::size_t count);
    Result<void> start_checkpointer(std::string const& uri, DatabaseOptions const& options);
    void stop_checkpointer();
    // Closes every connection after copying the WAL into the file.
    void close_connections();
    // Opens every connection again on the same file name.
    Result<void> reopen_connections();
    void checkpointer_loop(std::chrono::milliseconds interval);
    // One round: TRUNCATE once writes have paused, else PASSIVE.
    void background_checkpoint();
    static int on_wal_commit(void* self, sqlite3* connection, char const* name, int pages);

    std::mutex m_mutex;
    sqlite3* m_connection;
    std::string m_uri; // empty for in-memory
    DatabaseOptions m_options;
    std::unique_ptr<StatementCache> m_cache;
    std::unique_ptr<boost::asio::thread_pool> m_read_pool;
    std::unique_ptr<boost::asio::thread_pool> m_write_pool;
    // The reserved reader's one thread (read_reserved).
    std::unique_ptr<boost::asio::thread_pool> m_reserved_pool;
    // The bulk reader's one thread (read_bulk), in the idle class.
    std::unique_ptr<boost::asio::thread_pool> m_bulk_pool;

    std::vector<Reader> m_readers;
    std::mutex m_readers_mutex;
    std::condition_variable m_reader_freed;
    std::vector<Reader*> m_free_readers;
    // The last two of m_readers, for read_reserved() and read_bulk() alone;
    // null while leased.
    Reader* m_free_reserved_reader = nullptr;
    Reader* m_free_bulk_reader = nullptr;
    bool m_readers_paused = false;
    // Which opening of the files the readers belong to (DbConnection::opening).
    std::atomic<std::uint64_t> m_opening { 0 };

    // The checkpointer's own connection; the checkpointer thread and
    // keep_wal_bounded() use it under m_checkpoint_connection_mutex.
    sqlite3* m_checkpoint_connection = nullptr;
    std::mutex m_checkpoint_connection_mutex;
    // From the writer's commits: the WAL's size in pages, whether anything
    // was written since the last truncation, and when.
    std::atomic<int> m_wal_pages { 0 };
    std::atomic<bool> m_wal_dirty { false };
    std::atomic<std::chrono::steady_clock::time_point> m_last_commit { std::chrono::steady_clock::time_point {} };
    std::atomic<std::uint64_t> m_wal_truncations { 0 };
    std::atomic<std::uint64_t> m_wal_restarts { 0 };
    int m_checkpoint_pages = 0;
    std::mutex m_checkpoint_mutex;
    std::condition_variable m_checkpoint_wake;
    bool m_checkpoint_due = false;
    bool m_stopping = false;
    std::atomic<std::uint64_t> m_checkpoints_run { 0 };
    std::thread m_checkpointer;

    // Grouped write steps: posted and not yet started; the group finished
    // and waiting for its flush (writer thread only); commits seen by the
    // WAL hook and how many of them were flushed (under m_mutex).
    std::atomic<int> m_writes_waiting { 0 };
    CommitGroup m_group { this, {} };
    std::vector<std::function<void(std::exception_ptr)>> m_group_replies;
    std::chrono::steady_clock::time_point m_group_started;
    std::atomic<std::uint64_t> m_wal_commits { 0 };
    // Set once the WAL hook counts the writer's commits (data_stamp).
    std::atomic<bool> m_commits_counted { false };
    std::uint64_t m_wal_commits_flushed = 0;
    std::atomic<std::uint64_t> m_group_flushes { 0 };
    std::atomic<int> m_writes_stop { static_cast<int>(WritesStop::None) };
};

} // namespace velmora
