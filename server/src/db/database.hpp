#pragma once
// The server's one SQLite connection behind one mutex. Every access goes
// through lock(), which hands out a DbConnection valid while the guard lives.
// Never hold a guard across a co_await: the mutex is not recursive and the
// coroutine may resume on another thread.

#include "core/api_error.hpp"
#include "core/result.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Db error carrying SQLite's message for the connection's last failure.
ApiError db_error(sqlite3* connection);
ApiError db_error(std::string message);

// A prepared statement. Parameters are 1-based, columns 0-based, as in SQLite.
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
    Statement(sqlite3* connection, sqlite3_stmt* statement)
        : m_connection(connection)
        , m_statement(statement)
    {
    }
    Result<void> check_bind(int rc) const;
    ApiError column_type_error(int column, char const* expected) const;

    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

// The connection as seen while its mutex is held.
class DbConnection {
public:
    explicit DbConnection(sqlite3* connection)
        : m_connection(connection)
    {
    }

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

private:
    sqlite3* m_connection;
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

class Database;

// Holds the database mutex for its lifetime.
class DbGuard {
public:
    DbGuard(std::unique_lock<std::mutex> lock, sqlite3* connection)
        : m_lock(std::move(lock))
        , m_connection(connection)
    {
    }
    DbConnection& operator*() { return m_connection; }
    DbConnection* operator->() { return &m_connection; }

private:
    std::unique_lock<std::mutex> m_lock;
    DbConnection m_connection;
};

class Database {
public:
    // Opens (creating when missing) the file, sets the connection options and
    // applies pending migrations. Failures are Db errors.
    static Result<std::shared_ptr<Database>> open(std::filesystem::path const& path);
    // An in-memory database with the full schema, for tests.
    static Result<std::shared_ptr<Database>> open_in_memory();

    ~Database();
    Database(Database const&) = delete;
    Database& operator=(Database const&) = delete;

    DbGuard lock() { return DbGuard(std::unique_lock(m_mutex), m_connection); }

private:
    explicit Database(sqlite3* connection)
        : m_connection(connection)
    {
    }
    static Result<std::shared_ptr<Database>> open_uri(std::string const& uri);

    std::mutex m_mutex;
    sqlite3* m_connection;
};

} // namespace velmora
