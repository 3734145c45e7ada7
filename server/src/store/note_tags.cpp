#include "store/note_tags.hpp"

#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace velmora::store {

bool nocase_less(std::string_view left, std::string_view right)
{
    auto const fold = [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
    };
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
        [&](char a, char b) { return fold(a) < fold(b); });
}

std::vector<std::string> clean_tag_names(std::vector<std::string> const& names)
{
    std::vector<std::string> cleaned;
    std::unordered_set<std::string_view> seen;
    for (auto const& name : names) {
        auto trimmed = trim(name);
        if (trimmed.empty() || !seen.insert(trimmed).second)
            continue;
        cleaned.emplace_back(trimmed);
    }
    return cleaned;
}

Result<void> replace_note_tags(DbConnection& db, std::string_view note_id, std::vector<std::string> const& names)
{
    TRY(db.execute("DELETE FROM note_tags WHERE note_id = ?1", note_id));
    for (auto const& name : clean_tag_names(names)) {
        TRY(db.execute("INSERT OR IGNORE INTO tags (name) VALUES (?1)", name));
        auto tag = TRY(db.prepare("SELECT id FROM tags WHERE name = ?1 COLLATE NOCASE"));
        TRY(tag.bind(1, name));
        if (!TRY(tag.step()))
            return db_error(std::string("tag row missing after insert"));
        auto tag_id = TRY(tag.integer(0));
        TRY(db.execute("INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?1, ?2)", note_id, tag_id));
    }
    return {};
}

Result<std::vector<std::string>> note_tag_names(DbConnection& db, std::string_view note_id)
{
    // Sorted here rather than by ORDER BY: SQLite would set up a sorter for
    // every note read to order a handful of names. The order is NOCASE's:
    // bytes compared with only A-Z folded to a-z, a prefix first. Names are
    // unique under NOCASE, so no two compare equal.
    auto rows = TRY(db.prepare("SELECT t.name FROM tags t JOIN note_tags nt ON nt.tag_id = t.id WHERE nt.note_id = ?1"));
    TRY(rows.bind(1, note_id));
    std::vector<std::string> names;
    while (TRY(rows.step()))
        names.push_back(TRY(rows.text(0)));
    std::sort(names.begin(), names.end(), nocase_less);
    return names;
}

Result<std::optional<std::int64_t>> note_rowid(DbConnection& db, std::string_view note_id)
{
    auto row = TRY(db.prepare("SELECT rowid FROM notes WHERE id = ?1"));
    TRY(row.bind(1, note_id));
    if (!TRY(row.step()))
        return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(TRY(row.integer(0)));
}

namespace {

// A body this long makes the full-text index write many pages of words and
// positions, every one kept in the writer's page cache (32 MiB) and dirty
// until the commit. While such a body is indexed the cache is held to
// small_page_cache_kib: SQLite then writes dirty pages of the open
// transaction to the WAL as it goes (they count only once the commit is
// there) and reuses their memory. FTS5 collects a row's words in memory and
// writes them at the next statement of the transaction, so they are written
// ('flush') before the usual size comes back.
constexpr std::size_t small_page_cache_body_bytes = 1024 * 1024;
constexpr std::int64_t small_page_cache_kib = 1024;

Result<void> write_note_fts(DbConnection& db, std::int64_t rowid, std::string_view title, std::string const& body)
{
    // The index keeps no text, so a row can only be made anew: the old one
    // is deleted by its rowid (contentless_delete) and the new words go in.
    // The body is read where it lies.
    TRY(db.execute("DELETE FROM notes_fts WHERE rowid = ?1", rowid));
    return db.execute("INSERT INTO notes_fts (rowid, title, body) VALUES (?1, ?2, ?3)", rowid, title, InPlaceText { body });
}

// `write` run with the writer's page cache held small.
template<typename Write>
Result<void> with_small_page_cache(DbConnection& db, Write write)
{
    auto const usual = TRY([&]() -> Result<std::int64_t> {
        auto size = TRY(db.prepare("PRAGMA cache_size"));
        if (!TRY(size.step()))
            return db_error(std::string("cache size query returned no row"));
        return size.integer(0);
    }());
    TRY(db.exec_batch(fmt::format("PRAGMA cache_size = {};", -small_page_cache_kib)));
    auto written = write();
    auto restored = db.exec_batch(fmt::format("PRAGMA cache_size = {};", usual));
    TRY(std::move(written));
    return restored;
}

} // namespace

Result<void> sync_note_fts(DbConnection& db, std::int64_t rowid, std::string_view title, std::string const& body)
{
    if (body.size() < small_page_cache_body_bytes)
        return write_note_fts(db, rowid, title, body);
    return with_small_page_cache(db, [&]() -> Result<void> {
        TRY(write_note_fts(db, rowid, title, body));
        return db.execute("INSERT INTO notes_fts (notes_fts) VALUES ('flush')");
    });
}

} // namespace velmora::store
