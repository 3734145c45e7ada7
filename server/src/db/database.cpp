#include "db/database.hpp"

#include "db/migrations.hpp"

#include <fmt/format.h>

namespace velmora {

ApiError db_error(sqlite3* connection)
{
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
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_connection = std::exchange(other.m_connection, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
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
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_connection, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return db_error(m_connection);
    }
    return Statement(m_connection, statement);
}

Result<void> DbConnection::exec_batch(std::string const& sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(m_connection, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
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
    if (!result)
        (void)connection->exec_batch("ROLLBACK");
    return result;
}

// ---- Database ----

static constexpr char const* connection_options = "PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;PRAGMA foreign_keys = ON;";

Result<std::shared_ptr<Database>> Database::open_uri(std::string const& uri)
{
    sqlite3* connection = nullptr;
    // No SQLite serialisation of its own: our mutex does that.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(uri.c_str(), &connection, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(rc);
        sqlite3_close(connection);
        return db_error(std::move(message));
    }
    std::shared_ptr<Database> database(new Database(connection));
    DbConnection db(connection);
    TRY(db.exec_batch(connection_options));
    TRY(apply_migrations(db));
    return database;
}

Result<std::shared_ptr<Database>> Database::open(std::filesystem::path const& path)
{
    // Opened as a plain file name (URI names are allowed, but a path is not a URI).
    return open_uri(path.string());
}

Result<std::shared_ptr<Database>> Database::open_in_memory()
{
    return open_uri(":memory:");
}

Database::~Database()
{
    sqlite3_close_v2(m_connection);
}

} // namespace velmora
