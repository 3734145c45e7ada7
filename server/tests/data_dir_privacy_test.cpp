// The real binary keeps its data folder private to its user: what it creates
// is 0700/0600 whatever umask it was started with, and a folder that other
// users could read (made by another program, or copied in) is repaired with
// one warning that names the folder.

#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(fs::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

std::size_t occurrences(std::string const& text, std::string const& needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

struct PrivacyCase {
    std::string name;
    // Prepares the data folder before the start (the folder may be left absent).
    std::function<void(fs::path const& data)> prepare;
    // The warning's entries field, or empty when no warning is expected.
    std::string warned_entries;
};

TEST(ServerDataDirPrivacyTest, CreatesPrivateEntriesAndRepairsOpenOnes)
{
    auto chmod = [](fs::path const& path, unsigned mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; };
    PrivacyCase const cases[] = {
        { "fresh folder", [](fs::path const&) { }, "" },
        { "open folder with open files",
            [&](fs::path const& data) {
                fs::create_directories(data / "notes");
                fs::create_directories(data / "media");
                std::ofstream(data / "notes/0b6c.md") << "body";
                std::ofstream(data / "stray.txt") << "x";
                chmod(data, 0755);
                chmod(data / "notes", 0755);
                chmod(data / "media", 0750);
                chmod(data / "notes/0b6c.md", 0644);
                chmod(data / "stray.txt", 0644);
            },
            ".,media,notes,stray.txt" },
        { "already private", [&](fs::path const& data) {
             fs::create_directories(data / "notes");
             chmod(data, 0700);
             chmod(data / "notes", 0700);
         },
            "" },
    };
    // What a launcher or a shell started with a careless umask would give.
    mode_t old_umask = ::umask(0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto data = dir / "data";
        c.prepare(data);
        {
            auto server = ServerProcess::start({ .data_dir = data });
            for (auto const* folder : { "", "notes", "media", "backups" })
                EXPECT_EQ(mode_of(data / folder), 0700u) << folder;
            for (auto const* file : { "server.db", "server.db-wal", "server.db-shm" })
                EXPECT_EQ(mode_of(data / file), 0600u) << file;
            if (fs::exists(data / "stray.txt"))
                EXPECT_EQ(mode_of(data / "stray.txt"), 0600u);

            auto out = server->stdout_text();
            std::string warning = " WARN velmora_server: data folder was open to other users; group and other permissions removed path="
                + data.string() + " entries=";
            if (c.warned_entries.empty()) {
                EXPECT_EQ(out.find(warning), std::string::npos) << out;
            } else {
                // Entries come in directory order; compare them as a set.
                ASSERT_EQ(occurrences(out, warning), 1u) << out;
                auto at = out.find(warning) + warning.size();
                std::string entries = out.substr(at, out.find('\n', at) - at);
                std::vector<std::string> names;
                for (std::size_t start = 0, comma; start <= entries.size(); start = comma + 1) {
                    comma = entries.find(',', start);
                    if (comma == std::string::npos)
                        comma = entries.size();
                    names.push_back(entries.substr(start, comma - start));
                }
                std::sort(names.begin(), names.end());
                std::string sorted;
                for (auto const& name : names)
                    sorted += (sorted.empty() ? "" : ",") + name;
                EXPECT_EQ(sorted, c.warned_entries) << out;
            }
            EXPECT_EQ(server->stop(), 0);
        }
        // A second start finds nothing left to repair.
        auto again = ServerProcess::start({ .data_dir = data });
        EXPECT_EQ(again->stdout_text().find("open to other users"), std::string::npos);
    }
    ::umask(old_umask);
}

} // namespace
