// A body version found whole is not hashed again, nor a small one read
// again, while its file looks the same: these cases damage files after they
// were read whole, and each must still be caught at the next read and in the
// whole-file check (search hits, backups).

#include "blob/note_body.hpp"
#include "db/data_dir.hpp"
#include "test_support/temp_dir.hpp"
#include "velmora/test_support/wait_until.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

void overwrite_at(fs::path const& path, off_t offset, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::int64_t changed_seconds(fs::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ctim.tv_sec : 0;
}

TEST(NoteBodyCheck, AWriteAfterAWholeReadIsStillCaught)
{
    test::TempDir dir;
    auto const data_dir = dir.path();
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> damage;
    };
    Case const cases[] = {
        { "one byte written in place", [](fs::path const& path) { overwrite_at(path, 3, "X"); } },
        { "other text of the same size written over it", [](fs::path const& path) { overwrite_at(path, 0, "Seen today, nothing old."); } },
        { "cut short", [](fs::path const& path) { fs::resize_file(path, 5); } },
        { "another file of the same size put in its place", [](fs::path const& path) {
             { blob::NoteBodyFile::write(path.parent_path().parent_path(), "x", "Seen today, nothing old.").value().keep(); }
             for (auto const& entry : fs::directory_iterator(path.parent_path())) {
                 if (entry.path().filename().string().starts_with("x."))
                     fs::rename(entry.path(), path);
             }
         } },
        { "removed", [](fs::path const& path) { fs::remove(path); } },
        { "left alone", [](fs::path const&) { } },
    };
    std::string const body = "Seen today, nothing new.";
    std::string const body_json = "\"Seen today, nothing new.\"";
    struct Written {
        fs::path path;
        std::string name;
        blob::BodyCheck check;
    };
    std::vector<Written> written;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto file = blob::NoteBodyFile::write(data_dir, "note" + std::to_string(i), body).value();
        written.push_back({ file.path(), file.name(), { file.size(), file.sha256() } });
        file.keep();
    }
    // A file changed within the last second or so is checked whole at every
    // read; these must be past that to be read from the remembered verdict.
    auto const now_seconds = [] { return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(); };
    ASSERT_TRUE(velmora::test::wait_until([&] { return now_seconds() - changed_seconds(written.back().path) > 2; }, 10s));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto const& file = written[i];
        ASSERT_EQ(blob::read_checked_note_body(data_dir, "note", file.name, file.check).value(), body);
        ASSERT_TRUE(blob::note_body_is_whole(data_dir, file.name, file.check));
        // Twice: the second read is the one a remembered verdict serves (the
        // JSON text too, made from the kept text and kept beside it).
        ASSERT_EQ(blob::read_checked_note_body(data_dir, "note", file.name, file.check).value(), body);
        ASSERT_EQ(*blob::read_checked_note_body_json(data_dir, "note", file.name, file.check).value(), body_json);
        ASSERT_EQ(*blob::read_checked_note_body_json(data_dir, "note", file.name, file.check).value(), body_json);
        cases[i].damage(file.path);
        bool const intact = std::string_view(cases[i].name) == "left alone";
        auto again = blob::read_checked_note_body(data_dir, "note", file.name, file.check);
        EXPECT_EQ(again.has_value(), intact);
        if (intact && again)
            EXPECT_EQ(*again, body);
        auto again_json = blob::read_checked_note_body_json(data_dir, "note", file.name, file.check);
        EXPECT_EQ(again_json.has_value(), intact);
        if (intact && again_json)
            EXPECT_EQ(**again_json, body_json);
        EXPECT_EQ(blob::note_body_is_whole(data_dir, file.name, file.check), intact);
        // A row naming the same file with another hash (a restored row) is
        // checked against the bytes, not against the verdict of another row.
        blob::BodyCheck const other_row { file.check.size, blob::sha256_hex("Seen yesterday, nothing new") };
        EXPECT_FALSE(blob::note_body_is_whole(data_dir, file.name, other_row));
        EXPECT_FALSE(blob::read_checked_note_body(data_dir, "note", file.name, other_row).has_value());
        EXPECT_FALSE(blob::read_checked_note_body_json(data_dir, "note", file.name, other_row).has_value());
    }
}

// Waits until every file in `paths` changed more than two seconds ago: a
// file changed within the last second or so is checked whole at every read,
// and these tests want the remembered verdicts.
void wait_until_settled(std::vector<fs::path> const& paths)
{
    auto const now_seconds = [] { return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count(); };
    for (auto const& path : paths)
        ASSERT_TRUE(velmora::test::wait_until([&] { return now_seconds() - changed_seconds(path) > 2; }, 10s)) << path;
}

TEST(NoteBodyCheck, TheJsonTextIsTheCompactWritersAndKeptBesideASmallText)
{
    test::TempDir dir;
    auto const data_dir = dir.path();
    struct Case {
        char const* name;
        std::string body;
        bool kept;
    };
    Case const cases[] = {
        { "plain", "Seen today.", true },
        { "empty", "", true },
        { "quotes and backslashes", R"(said "fine" \ C:\temp\ "")", true },
        { "control characters", "tab\tline\ncr\rback\bfeed\fnul\0 one\x01 us\x1f del\x7f"s, true },
        { "past ASCII", "Grüße, 東京, 🙂, é", true },
        { "line and paragraph separators", "one\u2028two\u2029three", true },
        { "longer than a kept text", std::string(300 * 1024, 'a') + "\"\n\u2028é", false },
    };
    struct Written {
        fs::path path;
        std::string name;
        blob::BodyCheck check;
    };
    std::vector<Written> written;
    for (auto const& c : cases) {
        auto file = blob::NoteBodyFile::write(data_dir, "note", c.body).value();
        written.push_back({ file.path(), file.name(), { file.size(), file.sha256() } });
        file.keep();
    }
    // Read as text first, below.
    auto const later = blob::NoteBodyFile::write(data_dir, "later", "said \"later\"\n").value();
    std::vector<fs::path> paths { later.path() };
    for (auto const& file : written)
        paths.push_back(file.path);
    wait_until_settled(paths);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        SCOPED_TRACE(c.name);
        auto const& file = written[i];
        // What the record writers write for the body as a value of its own.
        auto const expected = nlohmann::json(c.body).dump();
        // From the file, then from memory: the same text, and the second is
        // the very one kept.
        auto first = blob::read_checked_note_body_json(data_dir, "note", file.name, file.check).value();
        auto second = blob::read_checked_note_body_json(data_dir, "note", file.name, file.check).value();
        EXPECT_EQ(*first, expected);
        EXPECT_EQ(*second, expected);
        EXPECT_EQ(first == second, c.kept);
        EXPECT_EQ(blob::read_checked_note_body(data_dir, "note", file.name, file.check).value(), c.body);
    }

    // A verdict remembered by a read of the text gets its JSON text at the
    // first read that asks for it, and keeps it.
    blob::BodyCheck const check { later.size(), later.sha256() };
    EXPECT_EQ(blob::read_checked_note_body(data_dir, "later", later.name(), check).value(), "said \"later\"\n");
    auto made = blob::read_checked_note_body_json(data_dir, "later", later.name(), check).value();
    EXPECT_EQ(*made, R"("said \"later\"\n")");
    EXPECT_EQ(blob::read_checked_note_body_json(data_dir, "later", later.name(), check).value(), made);
}

// The store holds <data_dir>/notes open and finds bodies by their names in
// it. A folder put in its place must be the one read afterwards: after a
// restore (which says so) and after a folder removed and made anew (which
// the store finds by itself).
TEST(NoteBodyCheck, AFolderPutInPlaceOfTheNotesFolderIsTheOneRead)
{
    test::TempDir dir;
    auto const data_dir = dir.path();
    auto const notes = notes_dir(data_dir);
    std::string const name = "note.0000000000000001.md";
    // Rows written before sizes and hashes were kept: any whole UTF-8 file
    // at the name passes, so only the folder decides what is served.
    blob::BodyCheck const unchecked {};
    auto const write_body = [&](std::string_view text) {
        fs::create_directories(notes);
        dir.write_file(fs::path("notes") / name, text);
    };
    auto const read = [&]() -> std::string {
        auto text = blob::read_checked_note_body(data_dir, "note", name, unchecked);
        return text ? *text : "<damaged>";
    };
    auto const read_json = [&]() -> std::string {
        auto json = blob::read_checked_note_body_json(data_dir, "note", name, unchecked);
        return json ? **json : "<damaged>";
    };

    write_body("first folder");
    wait_until_settled({ notes / name });
    // Twice: the verdict, the kept text and the JSON text are all remembered.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(read(), "first folder");
        ASSERT_EQ(read_json(), "\"first folder\"");
    }

    // A restore sets the live folder aside and puts another in its place.
    fs::rename(notes, data_dir / "set-aside");
    write_body("restored folder");
    blob::notes_folder_replaced();
    EXPECT_EQ(read(), "restored folder");
    EXPECT_EQ(read_json(), "\"restored folder\"");
    EXPECT_EQ(read(), "restored folder");
    EXPECT_EQ(read_json(), "\"restored folder\"");

    // Removed and made anew, without a word to the store.
    fs::remove_all(notes);
    write_body("made anew");
    EXPECT_EQ(read(), "made anew");
    EXPECT_EQ(read_json(), "\"made anew\"");
    EXPECT_TRUE(blob::note_body_is_whole(data_dir, name, unchecked));

    // And a name missing from the folder at the path is still missing.
    fs::remove(notes / name);
    EXPECT_EQ(read(), "<damaged>");
    EXPECT_FALSE(blob::note_body_is_whole(data_dir, name, unchecked));
}

} // namespace
} // namespace velmora
