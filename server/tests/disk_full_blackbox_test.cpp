// The real server on a disk that fills up while it runs: a small tmpfs
// mounted for the test (root only; skipped elsewhere), filled to the last
// page by a file beside the data folder. Every change that has to write a
// file answers 507 with its text and leaves no file and no row behind; staff
// still sign in and read; once the filler goes, changes are taken again
// without a restart.

#include "core/api_messages.hpp"
#include "db/database.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

namespace velmora {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::string const boundary = "----velmora-full";
std::string const change_refused
    = R"({"error":"insufficient storage: the server's disk is full; the change was not stored. Ask the administrator to free some space","code":"insufficient_storage"})";
std::string const upload_refused
    = R"({"error":"insufficient storage: the server's disk is full; the upload was not stored. Ask the administrator to free some space","code":"insufficient_storage"})";
std::string const backup_refused
    = R"({"error":"insufficient storage: the server's disk is full; the backup was not made. Ask the administrator to free some space","code":"insufficient_storage"})";

// A tmpfs of `megabytes` at `where`, unmounted when the object goes; empty
// when this process may not mount.
class SmallDisk {
public:
    SmallDisk(fs::path where, unsigned megabytes)
        : m_path(std::move(where))
    {
        fs::create_directories(m_path);
        auto const options = "size=" + std::to_string(megabytes) + "m,mode=0700";
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallDisk(SmallDisk const&) = delete;
    SmallDisk& operator=(SmallDisk const&) = delete;

    bool mounted() const { return m_mounted; }
    std::string why_not() const { return std::strerror(m_error); }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
    bool m_mounted = false;
    int m_error = 0;
};

// Writes to `path` until the disk takes no more; the bytes written.
std::uint64_t fill(fs::path const& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "creating the filler");
    std::string const chunk(1024 * 1024, 'f');
    std::uint64_t written = 0;
    for (std::size_t size = chunk.size(); size > 0; size /= 4) {
        for (;;) {
            auto n = ::write(fd, chunk.data(), size);
            if (n <= 0)
                break;
            written += static_cast<std::uint64_t>(n);
        }
        if (errno != ENOSPC) {
            ::close(fd);
            throw std::system_error(errno, std::generic_category(), "filling the disk");
        }
    }
    ::close(fd);
    return written;
}

// Every file of the data folder but the database's own, with its size.
std::map<std::string, std::uintmax_t> stored_files(fs::path const& data_dir)
{
    std::map<std::string, std::uintmax_t> files;
    for (auto const& entry : fs::recursive_directory_iterator(data_dir)) {
        auto const name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.starts_with("server.db"))
            continue;
        files.emplace(fs::relative(entry.path(), data_dir).string(), entry.file_size());
    }
    return files;
}

std::string file_form(std::string const& name, std::string const& bytes)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name
        + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
}

class DiskFull : public ::testing::Test {
protected:
    HttpResponse call(std::string method, std::string target, std::string const& token, std::string body = {},
        std::string content_type = "application/json")
    {
        std::vector<std::pair<std::string, std::string>> headers { { "authorization", "Bearer " + token } };
        if (!body.empty())
            headers.emplace_back("content-type", std::move(content_type));
        return http_request(server->port(), { std::move(method), std::move(target), std::move(body), std::move(headers), 30s });
    }
    std::string sign_in(std::string const& email, std::string const& password)
    {
        auto reply = http_post_json(server->port(), "/api/auth/login", nlohmann::json { { "email", email }, { "password", password } }.dump());
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return reply.status == 200 ? nlohmann::json::parse(reply.body)["token"].get<std::string>() : std::string();
    }
    std::size_t notes_in(std::int64_t docket, std::string const& token)
    {
        auto reply = call("GET", "/api/notebooks/" + std::to_string(docket) + "/notes", token);
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return nlohmann::json::parse(reply.body)["notes"].size();
    }

    TempDir dir;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(DiskFull, ChangesAnswer507AndLeaveNothingWhileStaffSignInAndRead)
{
    // Past the 64 MiB the server wants free at start-up, so it starts
    // taking changes; then the filler takes the rest.
    SmallDisk disk(dir / "disk", 72);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs to fill here: " << disk.why_not();
    auto const data_dir = disk.path() / "data";
    server = ServerProcess::start(
        { .extra_args = { "--bootstrap-admin-email", "admin@clinic.test", "--bootstrap-admin-password", "admin password" }, .data_dir = data_dir });
    auto const admin = sign_in("admin@clinic.test", "admin password");
    auto created = call("POST", "/api/admin/users", admin,
        R"({"email":"doc@clinic.test","display_name":"Doc","role":"doctor","password":"doctor password"})");
    ASSERT_EQ(created.status, 200u) << created.body;
    auto docket_reply = call("POST", "/api/notebooks", admin, R"({"name":"Ward","is_shared":true})");
    ASSERT_EQ(docket_reply.status, 200u) << docket_reply.body;
    auto const docket = nlohmann::json::parse(docket_reply.body)["id"].get<std::int64_t>();
    auto note_reply = call("POST", "/api/notes", admin, nlohmann::json { { "notebook_id", docket }, { "title", "Visit" }, { "body", "All well." } }.dump());
    ASSERT_EQ(note_reply.status, 200u) << note_reply.body;
    auto const note = nlohmann::json::parse(note_reply.body)["id"].get<std::string>();
    auto const attached = call("POST", "/api/notes/" + note + "/attachments", admin, file_form("scan.png", "first scan"),
        "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(attached.status, 200u) << attached.body;

    auto const notes_before = notes_in(docket, admin);
    auto const before = stored_files(data_dir);
    ASSERT_GT(fill(disk.path() / "filler"), 0u);
    std::string const big(256 * 1024, 'b');
    struct Case {
        char const* name;
        std::string method;
        std::string target;
        std::string body;
        std::string content_type;
        std::string const& reply;
    };
    std::vector<Case> const cases {
        { "a new note", "POST", "/api/notes", nlohmann::json { { "notebook_id", docket }, { "title", "New" }, { "body", big } }.dump(),
            "application/json", change_refused },
        { "a note body saved", "PATCH", "/api/notes/" + note, nlohmann::json { { "body", big } }.dump(), "application/json", change_refused },
        { "an attachment", "POST", "/api/notes/" + note + "/attachments", file_form("scan2.png", big), "multipart/form-data; boundary=" + boundary,
            upload_refused },
        { "an ENEX upload", "POST", "/api/admin/import-enex", file_form("clinic.enex", big), "multipart/form-data; boundary=" + boundary,
            upload_refused },
        { "a backup", "POST", "/api/admin/backup", R"({"password":"backup password"})", "application/json", backup_refused },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = call(c.method, c.target, admin, c.body, c.content_type);
        EXPECT_EQ(reply.status, 507u) << reply.body.substr(0, 300);
        EXPECT_EQ(reply.body, c.reply);
        EXPECT_EQ(stored_files(data_dir), before) << "no half file, no spool, no work file";
    }

    // Staff sign in and read as usual; the note is as it was.
    auto const doctor = sign_in("doc@clinic.test", "doctor password");
    auto read = call("GET", "/api/notes/" + note, doctor);
    ASSERT_EQ(read.status, 200u) << read.body;
    EXPECT_EQ(nlohmann::json::parse(read.body)["body"], "All well.");
    EXPECT_EQ(notes_in(docket, doctor), notes_before);
    auto attachments = call("GET", "/api/notes/" + note + "/attachments", doctor);
    ASSERT_EQ(attachments.status, 200u) << attachments.body;
    EXPECT_EQ(nlohmann::json::parse(attachments.body).size(), 1u);

    // Room again: the same change is taken, no restart needed.
    fs::remove(disk.path() / "filler");
    auto saved = call("PATCH", "/api/notes/" + note, admin, nlohmann::json { { "body", big } }.dump());
    EXPECT_EQ(saved.status, 200u) << saved.body.substr(0, 300);
    server->stop();
}


// A quota met shows in SQLite as a failed write (only ENOSPC is its "full"),
// which reaches the server inside a transaction's COMMIT, where the log's
// pages are written. The unix VFS's write calls are swapped for ones that
// fail as the disk would, in this process only, while a case runs.
namespace refused_writes {

int failing_errno = 0;
sqlite3_syscall_ptr real_write = nullptr;
sqlite3_syscall_ptr real_pwrite = nullptr;
sqlite3_syscall_ptr real_pwrite64 = nullptr;

ssize_t write(int fd, void const* data, size_t size)
{
    if (failing_errno) {
        errno = failing_errno;
        return -1;
    }
    return reinterpret_cast<ssize_t (*)(int, void const*, size_t)>(real_write)(fd, data, size);
}
ssize_t pwrite(int fd, void const* data, size_t size, off_t offset)
{
    if (failing_errno) {
        errno = failing_errno;
        return -1;
    }
    return reinterpret_cast<ssize_t (*)(int, void const*, size_t, off_t)>(real_pwrite)(fd, data, size, offset);
}
ssize_t pwrite64(int fd, void const* data, size_t size, off64_t offset)
{
    if (failing_errno) {
        errno = failing_errno;
        return -1;
    }
    return reinterpret_cast<ssize_t (*)(int, void const*, size_t, off64_t)>(real_pwrite64)(fd, data, size, offset);
}

// Swaps the calls in while it lives; writes fail while `failing_errno` is set.
class Swapped {
public:
    Swapped()
        : m_vfs(sqlite3_vfs_find("unix"))
    {
        real_write = m_vfs->xGetSystemCall(m_vfs, "write");
        real_pwrite = m_vfs->xGetSystemCall(m_vfs, "pwrite");
        real_pwrite64 = m_vfs->xGetSystemCall(m_vfs, "pwrite64");
        m_vfs->xSetSystemCall(m_vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(&refused_writes::write));
        m_vfs->xSetSystemCall(m_vfs, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&refused_writes::pwrite));
        m_vfs->xSetSystemCall(m_vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&refused_writes::pwrite64));
    }
    ~Swapped()
    {
        failing_errno = 0;
        // A null pointer puts SQLite's own call back.
        m_vfs->xSetSystemCall(m_vfs, "write", nullptr);
        m_vfs->xSetSystemCall(m_vfs, "pwrite", nullptr);
        m_vfs->xSetSystemCall(m_vfs, "pwrite64", nullptr);
    }
    Swapped(Swapped const&) = delete;
    Swapped& operator=(Swapped const&) = delete;

private:
    sqlite3_vfs* m_vfs;
};

} // namespace refused_writes

TEST_F(DiskFull, AFullDiskOrAQuotaMetAtATransactionsCommitAnswers507AndStoresNothing)
{
    struct Case {
        char const* name;
        int error_number;
    };
    Case const cases[] = { { "a full disk", ENOSPC }, { "a quota met", EDQUOT } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        auto database = test::must(Database::open(data / "server.db"));
        auto db = database->lock();
        refused_writes::Swapped swapped;
        auto change = [&](std::string_view name) -> Result<void> {
            auto transaction = TRY(Transaction::begin(*db));
            TRY(db->execute("INSERT INTO tags (name) VALUES (?1)", name));
            return transaction.commit();
        };

        refused_writes::failing_errno = c.error_number;
        auto refused = change("refused");
        refused_writes::failing_errno = 0;
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), ApiErrorKind::InsufficientStorage);
        EXPECT_EQ(refused.error().message(), ApiError(api_message::ChangeDiskFull()).message());
        EXPECT_EQ(test::query_integer(*db, "SELECT COUNT(*) FROM tags"), 0) << "the refused change is not stored";

        // Room again: the next change is taken on the same connection.
        EXPECT_TRUE(change("taken").has_value());
        EXPECT_EQ(test::query_integer(*db, "SELECT COUNT(*) FROM tags"), 1);
    }
}

} // namespace
} // namespace velmora
