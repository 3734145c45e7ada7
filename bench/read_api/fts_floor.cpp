// The floor for the search route: the time of the FTS5 query alone, run in
// process with the server's SQLite, for given MATCH expressions. Three forms
// per expression:
//   bare   - FTS5 alone as it is usually set up: a table that keeps its text,
//            MATCH, rank order, snippet, LIMIT. The server's index keeps no
//            text (excerpts come from the body files), so this table is
//            built at start in a private temporary database from the notes'
//            titles and body files, with the server's tokenizer;
//   server - the route's statement for an administrator as one joined
//            statement with FTS5 ordering by rank (an administrator's
//            visibility condition is a constant), against server.db;
//   route  - the route's own statements for an administrator: every match's
//            rowid and rank, the best candidates kept in a bounded heap and
//            tested for the caller's view in one statement, then the page's
//            fields and the body files the page names, read whole.
// The last two cut no excerpt (that is the server's own function): they
// are the route's statements and reads, not its whole work.
//
//   fts_floor <server.db> <runs> <limit> <match expression>...
//
// Prints one JSON object per line: {"expression","form","p50_ms","p99_ms","rows"}.
//
//   fts_floor <server.db> --paired
//
// Runs one statement per line read from standard input, "<form>\t<limit>\t
// <expression>", and answers each with one line "<ms> <rows>": the caller
// interleaves these runs with the route's requests, so both are timed under
// the same load of the machine. The connections' page caches are the size
// the server gives its own.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string json_string(std::string const& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Runs `sql` with the expression and the limit bound; the row count.
int run_once(sqlite3* db, std::string const& sql, std::string const& expression, int limit)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_bind_text(statement, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 2, limit);
    sqlite3_bind_int(statement, 3, 0);
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        // Read the columns as the route does, so their text is produced.
        for (int column = 0; column < sqlite3_column_count(statement); ++column)
            (void)sqlite3_column_text(statement, column);
        ++rows;
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    return rows;
}

std::string const bare = "SELECT rowid, snippet(notes_fts, 1, '<b>', '</b>', '…', 12) FROM notes_fts WHERE notes_fts MATCH ?1 "
                         "ORDER BY rank LIMIT ?2 OFFSET ?3";
std::string const server = "SELECT n.id, n.notebook_id, nb.name, n.title, n.body_path, n.updated_at "
                           "FROM notes_fts JOIN notes n ON n.rowid = notes_fts.rowid JOIN notebooks nb ON nb.id = n.notebook_id "
                           "WHERE notes_fts MATCH ?1 AND n.is_deleted = 0 AND (1) ORDER BY rank LIMIT ?2 OFFSET ?3";

// The route's statements (store/search.cpp) for an administrator: rank the
// matches alone, test the best candidates in one statement, read the page's
// fields without a second MATCH. Approximately: the route ranks with its own
// function, which also keeps the best rows' hits and takes the rows each
// phrase matches from its last search of the same words, where FTS5's rank
// here counts them every time.
std::string const route_ranking = "SELECT rowid, rank FROM notes_fts WHERE notes_fts MATCH ?1";
std::string const route_candidates = "SELECT n.rowid FROM notes n CROSS JOIN notebooks nb ON nb.id = n.notebook_id "
                                     "WHERE n.rowid IN (SELECT value FROM json_each(?1)) AND n.is_deleted = 0 AND (1)";
std::string const route_page = "SELECT n.rowid, n.id, n.notebook_id, nb.name, n.title, n.updated_at, n.body_path, n.body_size, n.body_sha256 "
                               "FROM notes n CROSS JOIN notebooks nb ON nb.id = n.notebook_id WHERE n.rowid IN (SELECT value FROM json_each(?1))";
// store/search.cpp: least_candidates, and candidates_per_kept times the page.
constexpr std::size_t route_candidates_per_kept = 8;
constexpr std::size_t route_least_candidates = 800;

// <data_dir>/notes, beside server.db: the body files.
std::filesystem::path notes_dir;

std::string read_body(char const* name)
{
    std::ifstream in(notes_dir / (name ? name : ""), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void exec(sqlite3* db, char const* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3_stmt* prepare(sqlite3* db, std::string const& sql);

// The bare form's table: every note's title and body file in a full-text
// table that keeps its text, in a private temporary database (removed when
// closed). Built in one go, its index has fewer segments than that of a
// clinic grown note by note, so the bare form is if anything faster than
// FTS5 would be on the clinic itself, and the ratio against it stricter.
sqlite3* build_reference(sqlite3* server_db)
{
    sqlite3* reference = nullptr;
    if (sqlite3_open_v2("", &reference, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open a temporary database");
    exec(reference, "PRAGMA cache_size = -32768;"
                    "CREATE VIRTUAL TABLE notes_fts USING fts5(title, body, tokenize = 'porter unicode61'); BEGIN;");
    auto* notes = prepare(server_db, "SELECT rowid, title, body_path FROM notes");
    auto* insert = prepare(reference, "INSERT INTO notes_fts (rowid, title, body) VALUES (?1, ?2, ?3)");
    int rc;
    while ((rc = sqlite3_step(notes)) == SQLITE_ROW) {
        auto body = read_body(reinterpret_cast<char const*>(sqlite3_column_text(notes, 2)));
        sqlite3_bind_int64(insert, 1, sqlite3_column_int64(notes, 0));
        sqlite3_bind_text(insert, 2, reinterpret_cast<char const*>(sqlite3_column_text(notes, 1)), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(reference));
        sqlite3_reset(insert);
    }
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(server_db));
    sqlite3_finalize(notes);
    sqlite3_finalize(insert);
    exec(reference, "COMMIT;");
    return reference;
}

sqlite3_stmt* prepare(sqlite3* db, std::string const& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return statement;
}

void finish(sqlite3* db, sqlite3_stmt* statement, int rc)
{
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

std::string id_list(std::vector<std::pair<double, sqlite3_int64>> const& rows)
{
    std::string ids = "[";
    for (auto const& row : rows)
        ids += (ids.size() > 1 ? "," : "") + std::to_string(row.second);
    return ids + "]";
}

// The route's statements for the first `limit` hits; the page's row count.
int run_route_form(sqlite3* db, std::string const& expression, int limit)
{
    auto const candidates = std::max(route_candidates_per_kept * static_cast<std::size_t>(limit), route_least_candidates);
    auto* ranking = prepare(db, route_ranking);
    sqlite3_bind_text(ranking, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::pair<double, sqlite3_int64>> best;
    int rc;
    while ((rc = sqlite3_step(ranking)) == SQLITE_ROW) {
        std::pair row { sqlite3_column_double(ranking, 1), sqlite3_column_int64(ranking, 0) };
        if (best.size() < candidates) {
            best.push_back(row);
            std::push_heap(best.begin(), best.end());
        } else if (row < best.front()) {
            std::pop_heap(best.begin(), best.end());
            best.back() = row;
            std::push_heap(best.begin(), best.end());
        }
    }
    finish(db, ranking, rc);
    std::sort_heap(best.begin(), best.end());
    if (best.empty())
        return 0;
    auto* visible = prepare(db, route_candidates);
    auto ids = id_list(best);
    sqlite3_bind_text(visible, 1, ids.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<sqlite3_int64> shown;
    while ((rc = sqlite3_step(visible)) == SQLITE_ROW)
        shown.push_back(sqlite3_column_int64(visible, 0));
    finish(db, visible, rc);
    std::sort(shown.begin(), shown.end());
    std::erase_if(best, [&](auto const& row) { return !std::binary_search(shown.begin(), shown.end(), row.second); });
    if (best.size() > static_cast<std::size_t>(limit))
        best.resize(static_cast<std::size_t>(limit));
    if (best.empty())
        return 0;
    auto* page = prepare(db, route_page);
    ids = id_list(best);
    sqlite3_bind_text(page, 1, ids.c_str(), -1, SQLITE_TRANSIENT);
    int rows = 0;
    while ((rc = sqlite3_step(page)) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(page); ++column)
            (void)sqlite3_column_text(page, column);
        // The body the excerpt would be cut from.
        (void)read_body(reinterpret_cast<char const*>(sqlite3_column_text(page, 6)));
        ++rows;
    }
    finish(db, page, rc);
    return rows;
}

int run_paired(sqlite3* db, sqlite3* reference)
{
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        auto first = line.find('\t');
        auto second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos)
            throw std::runtime_error("paired: expected <form>\\t<limit>\\t<expression>");
        auto form = line.substr(0, first);
        int limit = std::atoi(line.substr(first + 1, second - first - 1).c_str());
        auto const& sql = form == "bare" ? bare : server;
        auto start = std::chrono::steady_clock::now();
        int rows = form == "route" ? run_route_form(db, line.substr(second + 1), limit)
                                   : run_once(form == "bare" ? reference : db, sql, line.substr(second + 1), limit);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f %d\n", ms, rows);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
try {
    if (argc < 3 || (argc < 5 && std::string(argv[2]) != "--paired"))
        throw std::runtime_error("usage: fts_floor <server.db> <runs> <limit> <match expression>... | fts_floor <server.db> --paired");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open database");
    // The server's page cache (db/database.cpp), so both read from memory alike.
    sqlite3_exec(db, "PRAGMA cache_size = -32768;", nullptr, nullptr, nullptr);
    notes_dir = std::filesystem::path(argv[1]).parent_path() / "notes";
    sqlite3* reference = build_reference(db);
    if (std::string(argv[2]) == "--paired")
        return run_paired(db, reference);
    int runs = std::atoi(argv[2]);
    int limit = std::atoi(argv[3]);

    for (int i = 4; i < argc; ++i) {
        std::string expression = argv[i];
        for (auto const& [form, sql] : { std::pair { "bare", bare }, std::pair { "server", server } }) {
            auto* against = std::string(form) == "bare" ? reference : db;
            std::vector<double> times;
            int rows = run_once(against, sql, expression, limit); // warm the page cache
            for (int run = 0; run < runs; ++run) {
                auto start = std::chrono::steady_clock::now();
                rows = run_once(against, sql, expression, limit);
                times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::sort(times.begin(), times.end());
            auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * double(times.size())))]; };
            std::printf("{\"expression\":%s,\"form\":\"%s\",\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"rows\":%d}\n", json_string(expression).c_str(), form,
                at(0.5), at(0.99), rows);
        }
    }
    sqlite3_close_v2(reference);
    sqlite3_close_v2(db);
    return 0;
} catch (std::exception const& error) {
    std::fprintf(stderr, "fts_floor: %s\n", error.what());
    return 1;
}
