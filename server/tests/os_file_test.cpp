// The system's file calls as the stores use them, on Linux and (cross-built,
// under Wine) on Windows: new files never take over a name, replace-renames,
// the names a folder may hold, and paths with non-ASCII letters or beyond
// Windows' old 260-character limit.

#include "blob/note_body.hpp"
#include "blob/stored_files.hpp"
#include "core/os_file.hpp"
#include "db/data_dir.hpp"
#include "velmora/test_support/files.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace velmora {
namespace {

using test::TempDir;

#ifdef _WIN32
// Runs the os:: file calls, and the blob functions built on them, on real files in a temporary
// folder. write_through() and read_back() turn a whole write or read into one string, with the
// error text in it, so a failure shows up in the comparison itself. Other tests compare what a
// file looks like by path, by open handle and by name in a held folder. This flag picks the
// expected answer where the two hosts differ.
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

std::string read_back(std::filesystem::path const& path)
{
    // A failed read gives its message in angle brackets, which cannot be mistaken for the texts
    // the tests write.
    auto bytes = blob::read_whole_file(path);
    return bytes ? *bytes : "<" + bytes.error().message() + ">";
}

// Writes through the seam, flushed and closed; the error text or "".
std::string write_through(std::filesystem::path const& path, os::Open how, std::string_view text)
{
    int fd = os::open_file(path, how);
    if (fd < 0)
        return os::last_error().message();
    // A short write counts as a failure. The sync and the close run whatever came before, so the
    // descriptor is given back on each path after a successful open.
    bool written = os::write_file(fd, text.data(), text.size()) == static_cast<std::int64_t>(text.size());
    bool synced = os::sync_file(fd) == 0;
    bool closed = os::close_file(fd) == 0;
    return written && synced && closed ? "" : os::last_error().message();
}

TEST(OsFile, NewFilesNeverTakeAnExistingNameAndRenamesReplace)
{
    TempDir dir;
    auto const first = dir / "first";
    EXPECT_EQ(write_through(first, os::Open::CreateNew, "one"), "");
    // CreateNew must fail on a taken name and leave the content alone, which the read after it
    // confirms. errno is checked on Windows too, so the seam has to set it there as well.
    EXPECT_EQ(os::open_file(first, os::Open::CreateNew), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_back(first), "one");

    EXPECT_EQ(write_through(first, os::Open::CreateOrTruncate, "two"), "");
    EXPECT_EQ(read_back(first), "two");
    EXPECT_EQ(write_through(first, os::Open::Append, "+three"), "");
    EXPECT_EQ(read_back(first), "two+three");

    auto const second = dir.write_file("second", "second");
    // The rename takes over an existing name in one call: `first` now has the other content and
    // the name `second` is gone.
    ASSERT_EQ(os::replace_file(second, first), 0) << os::last_error().message();
    EXPECT_EQ(read_back(first), "second");
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_EQ(os::sync_folder(dir.path()), 0) << os::last_error().message();
    EXPECT_EQ(os::sync_file_system(dir.path()), 0) << os::last_error().message();

    EXPECT_EQ(os::open_file(dir / "missing", os::Open::Read), -1);
    EXPECT_EQ(errno, ENOENT);
    // Append needs an existing file. It reports ENOENT like Read does, instead of creating the
    // file.
    EXPECT_EQ(os::open_file(dir / "missing", os::Open::Append), -1);
    EXPECT_EQ(errno, ENOENT);
}

// What a remembered body check relies on: the look of a file through its
// name and through an open handle is the same, its times are the wall
// clock's, and a file put in its place is another file.
TEST(OsFile, AFilesLookNamesItAndChangesWhenAnotherTakesItsName)
{
    TempDir dir;
    auto const path = dir.write_file("body.md", "first body");
    os::FileInfo by_name {};
    ASSERT_EQ(os::path_info(path, by_name), 0) << os::last_error().message();
    int fd = os::open_file(path, os::Open::Read);
    ASSERT_GE(fd, 0) << os::last_error().message();
    os::FileInfo by_handle {};
    EXPECT_EQ(os::file_info(fd, by_handle), 0) << os::last_error().message();
    // Closed before the file is replaced below, since Windows can refuse to rename over a file
    // that is still open.
    os::close_file(fd);
    EXPECT_TRUE(by_name.regular);
    EXPECT_FALSE(by_name.folder);
    EXPECT_EQ(by_name.size, 10u);
    // Device and file id together tell which file this is, so both must agree between the name and
    // the handle.
    EXPECT_EQ(by_name.device, by_handle.device);
    EXPECT_EQ(by_name.file_id, by_handle.file_id);
    EXPECT_EQ(by_name.modified_ns, by_handle.modified_ns);
    EXPECT_EQ(by_name.changed_ns, by_handle.changed_ns);
    auto const now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // One hour in nanoseconds: 3600 s times 1,000,000,000. The margin is wide enough for coarse
    // file times, yet a wrong unit or a count from another epoch (Windows counts file times from
    // 1601) would miss it by far.
    constexpr std::int64_t hour = 3'600'000'000'000;
    EXPECT_LT(std::abs(now - by_name.changed_ns), hour);
    EXPECT_LT(std::abs(now - by_name.modified_ns), hour);

    // Both texts are 10 bytes long, so the size cannot tell the files apart and only the file id
    // shows the exchange.
    auto const other = dir.write_file("other.md", "same size!");
    ASSERT_EQ(os::replace_file(other, path), 0) << os::last_error().message();
    os::FileInfo replaced {};
    ASSERT_EQ(os::path_info(path, replaced), 0) << os::last_error().message();
    EXPECT_EQ(replaced.size, by_name.size);
    EXPECT_NE(replaced.file_id, by_name.file_id);

    os::FileInfo folder {};
    ASSERT_EQ(os::path_info(dir.path(), folder), 0) << os::last_error().message();
    EXPECT_TRUE(folder.folder);
    EXPECT_FALSE(folder.regular);
    EXPECT_EQ(os::path_info(dir / "missing", folder), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Names looked up in a held folder find what their paths find: files,
// folders, links (followed) and missing names alike.
TEST(OsFile, NamesInAHeldFolderLookAsTheirPaths)
{
    // Where the system cannot look names up in an open folder, the *_in calls have nothing to be
    // compared with.
    if (!os::looks_up_in_folders)
        GTEST_SKIP() << "this system opens files by their paths only";
    TempDir dir;
    dir.write_file("body.md", "first body");
    std::filesystem::create_directory(dir / "folder.md");
    // With an error code the call does not throw where links are not allowed. link.md is then
    // absent and simply goes through the checks for a missing name.
    std::error_code no_links;
    std::filesystem::create_symlink(dir / "body.md", dir / "link.md", no_links);
    int folder = os::open_file(dir.path(), os::Open::Folder);
    ASSERT_GE(folder, 0) << os::last_error().message();
    for (std::string name : { "body.md", "folder.md", "link.md", "missing.md" }) {
        SCOPED_TRACE(name);
        os::FileInfo by_path {};
        os::FileInfo by_name {};
        int const path_rc = os::path_info(dir / name, by_path);
        // Saved at once, because the lookup in the folder on the next line may overwrite errno.
        int const path_errno = errno;
        EXPECT_EQ(os::path_info_in(folder, name.c_str(), by_name), path_rc);
        if (path_rc != 0) {
            EXPECT_EQ(errno, path_errno);
            // A name that cannot be looked up must not open either. There is nothing more to
            // compare, so the loop moves on.
            EXPECT_EQ(os::open_file_in(folder, name.c_str(), os::Open::Read), -1);
            continue;
        }
        // For link.md both lookups follow the link and so must give the id and size of body.md.
        EXPECT_EQ(by_name.file_id, by_path.file_id);
        EXPECT_EQ(by_name.size, by_path.size);
        EXPECT_EQ(by_name.regular, by_path.regular);
        EXPECT_EQ(by_name.changed_ns, by_path.changed_ns);
        // folder.md ends here: its look was compared, but it has no bytes to read.
        if (!by_path.regular)
            continue;
        int fd = os::open_file_in(folder, name.c_str(), os::Open::Read);
        ASSERT_GE(fd, 0) << os::last_error().message();
        // The buffer is larger than the 10 bytes of text, so a count of exactly 10 shows that the
        // read stopped at the end of the file.
        char bytes[16] {};
        EXPECT_EQ(os::read_file(fd, bytes, sizeof bytes), 10);
        EXPECT_EQ(std::string_view(bytes, 10), "first body");
        os::close_file(fd);
    }
    os::close_file(folder);
}

TEST(OsFile, CreateOrTruncateNeverWritesThroughALink)
{
    TempDir dir;
    auto const target = dir.write_file("target", "kept");
    std::error_code error;
    std::filesystem::create_symlink(target, dir / "link", error);
    if (error)
        GTEST_SKIP() << "no symbolic links here: " << error.message(); // Windows without the privilege
    // Opening through the link would empty `target`, so CreateOrTruncate must refuse it. CreateNew
    // fails because the link already takes the name. The last check confirms that the target kept
    // its text.
    EXPECT_EQ(os::open_file(dir / "link", os::Open::CreateOrTruncate), -1);
    EXPECT_EQ(os::open_file(dir / "link", os::Open::CreateNew), -1);
    EXPECT_EQ(read_back(target), "kept");
}

TEST(OsFile, PlainFileNamesFollowTheHostsRules)
{
    struct Case {
        std::string_view name;
        bool plain_on_linux;
        bool plain_on_windows;
    };
    // Windows device names count in any letter case and with any extension: aux.tar.gz is judged
    // by the part before its first dot. CONSOLE and com10 only begin like device names and stay
    // allowed. A dot or blank at the end is refused there, while Linux refuses only the empty
    // name, the two dot names and the slash.
    static constexpr Case cases[] = {
        { "0b6c.md", true, true },
        { "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", true, true },
        { "Données.md", true, true },
        { "", false, false },
        { ".", false, false },
        { "..", false, false },
        { "a/b", false, false },
        { "a\\b", true, false },
        { "C:x", true, false },
        { "CON", true, false },
        { "nul.txt", true, false },
        { "Com1.md", true, false },
        { "lpt9", true, false },
        { "aux.tar.gz", true, false },
        { "CONSOLE", true, true },
        { "com10", true, true },
        { "name.", true, false },
        { "name ", true, false },
        { "a*b", true, false },
    };
    for (auto const& row : cases)
        EXPECT_EQ(os::is_plain_file_name(row.name), windows ? row.plain_on_windows : row.plain_on_linux) << row.name;

    // A stored name from a restored row never reaches a device or another drive.
    TempDir dir;
    // These are refused as Windows reads them: a device, a device inside a subfolder, a drive
    // prefix and a step up with a backslash. On Linux the call is made but its result is not
    // checked.
    for (std::string_view stored : { "CON", "sub/NUL.md", "C:evil", "..\\outside" }) {
        auto resolved = blob::resolve_stored_path(dir.path(), stored);
        if (windows)
            EXPECT_FALSE(resolved) << stored;
    }
}

TEST(OsFile, NonAsciiAndLongPathsWorkLikeShortOnes)
{
    TempDir dir;
    // Beyond MAX_PATH (260) on Windows: six folders of 50 letters.
    auto deep = dir / "Données de la clinique ü ß 日本";
    // The levels are named with 50 times a, then b, up to f. With a separator each they add 6 * 51
    // = 306 characters.
    for (int level = 0; level < 6; ++level)
        deep /= std::string(50, static_cast<char>('a' + level));
    std::filesystem::create_directories(deep);
    // Makes sure the path really is past the old limit. Without this, a shorter path would let the
    // checks below pass and prove nothing.
    ASSERT_GT(os::path_text(deep).size(), 300u);

    auto const text_path = deep / os::path_from_text("Übersicht.md");
    EXPECT_EQ(write_through(text_path, os::Open::CreateNew, "deep"), "");
    EXPECT_EQ(read_back(text_path), "deep");
    // Path to text and back must give the same path, non-ASCII letters included.
    EXPECT_EQ(os::path_from_text(os::path_text(text_path)), text_path);

    // The test does not create notes_dir(deep), so write() has to make that folder itself below
    // the long path.
    auto body = blob::NoteBodyFile::write(deep, "note-1", "body text");
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(read_back(body->path()), "body text");
    EXPECT_EQ(body->path().parent_path(), notes_dir(deep));
}

} // namespace
} // namespace velmora
