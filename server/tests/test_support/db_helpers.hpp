#pragma once
// Small helpers for tests that touch SQLite: unwrap a Result or fail the test,
// read a query's values, and hold a raw connection that applies no options and
// no migrations (for building files as an older server left them).

#include "core/api_error.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test {

// The value of a Result that the test expects to succeed; a failure throws,
// which GoogleTest reports with the error's text.
template<class T>
T must(Result<T> result)
{
    if (!result)
        throw std::runtime_error("unexpected error: " + result.error().message());
    return std::move(result).value();
}

// A Result's error text, or "(success)" so a test's message shows what came instead.
inline std::string error_of(Result<void> const& result)
{
    return result ? std::string("(success)") : result.error().message();
}

// The first column of the first row as an integer.
inline std::int64_t query_integer(DbConnection& connection, std::string_view sql)
{
    auto statement = must(connection.prepare(sql));
    if (!must(statement.step()))
        throw std::runtime_error("query returned no row: " + std::string(sql));
    return must(statement.integer(0));
}

// The first column of every row as text; NULL reads as "NULL".
inline std::vector<std::string> query_texts(DbConnection& connection, std::string_view sql)
{
    auto statement = must(connection.prepare(sql));
    std::vector<std::string> values;
    while (must(statement.step())) {
        if (statement.is_null(0)) {
            values.emplace_back("NULL");
            continue;
        }
        auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement.raw(), 0));
        values.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(statement.raw(), 0)));
    }
    return values;
}

// A plain connection to a file: no pragmas, no migrations, foreign keys off.
class RawConnection {
public:
    explicit RawConnection(std::filesystem::path const& path)
    {
        int rc = sqlite3_open_v2(reinterpret_cast<char const*>(path.u8string().c_str()), &m_handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_close(m_handle);
            throw std::runtime_error("opening " + path.string() + ": " + sqlite3_errstr(rc));
        }
        m_connection = DbConnection(m_handle);
    }
    ~RawConnection() { sqlite3_close_v2(m_handle); }
    RawConnection(RawConnection const&) = delete;
    RawConnection& operator=(RawConnection const&) = delete;

    DbConnection& operator*() { return m_connection; }
    DbConnection* operator->() { return &m_connection; }

private:
    sqlite3* m_handle = nullptr;
    DbConnection m_connection { nullptr };
};

} // namespace velmora::test
