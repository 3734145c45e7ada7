// A body version found whole is not hashed again, nor a small one read
// again, while its file looks the same: these cases damage files after they
// were read whole, and each must still be caught at the next read and in the
// whole-file check (search hits, backups).

#include "blob/note_body.hpp"
#include "db/data_dir.hpp"
#include "test_support/temp_dir.hpp"
#include "velmora/test_support/wait_until.hpp"

#include <gtest/gtest.h>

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
        // Twice: the second read is the one a remembered verdict serves.
        ASSERT_EQ(blob::read_checked_note_body(data_dir, "note", file.name, file.check).value(), body);
        cases[i].damage(file.path);
        bool const intact = std::string_view(cases[i].name) == "left alone";
        auto again = blob::read_checked_note_body(data_dir, "note", file.name, file.check);
        EXPECT_EQ(again.has_value(), intact);
        if (intact && again)
            EXPECT_EQ(*again, body);
        EXPECT_EQ(blob::note_body_is_whole(data_dir, file.name, file.check), intact);
        // A row naming the same file with another hash (a restored row) is
        // checked against the bytes, not against the verdict of another row.
        blob::BodyCheck const other_row { file.check.size, blob::sha256_hex("Seen yesterday, nothing new") };
        EXPECT_FALSE(blob::note_body_is_whole(data_dir, file.name, other_row));
        EXPECT_FALSE(blob::read_checked_note_body(data_dir, "note", file.name, other_row).has_value());
    }
}

} // namespace
} // namespace velmora
