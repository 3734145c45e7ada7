// POST /api/admin/backup and /api/admin/restore through the real admin
// router: who may call them, the checks in their order with their texts, the
// download's headers and audit row, and the upload's fields.

#include "backup/restore.hpp"
#include "routes/api_admin/handlers.hpp"
#include "velmora/test_support/files.hpp"
#include "test_support/admin_clinic.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmora {
namespace {

using test::AdminClinic;
using test::error_body;
using test::forbidden_admin_body;

// Drives the backup and restore endpoints on throwaway servers, then checks the reply, the
// database rows and the files on disk. The fixture's server, holding an admin and a doctor, makes
// the backups; a test reads one into memory and uploads it to another server through a hand-built
// multipart form. How many users the target server has decides how far an upload gets: with a
// second user it is refused at once, with the caller alone its fields are examined. The last test
// also sets a hook shared by the whole process, which has to be cleared after each request.
struct Field {
    std::string name;
    std::string value;
};

// Each delimiter in the body is two dashes followed by this text, and the Content-Type header
// carries it without them. No field value may contain the delimiter, or the parser would end that
// part early.
std::string const upload_boundary = "----velmora-test-boundary";

// Builds a multipart body with the fields in the order given, keeping duplicates, so a test can
// send a name twice or put the password before the file. With no fields, only the closing
// delimiter remains.
std::string form_body(std::vector<Field> const& fields)
{
    std::string body;
    for (auto const& field : fields) {
        body += "--" + upload_boundary + "\r\nContent-Disposition: form-data; name=\"" + field.name + "\"";
        // Only the part named "file" is sent as a file upload; the others are plain form values.
        if (field.name == "file")
            body += "; filename=\"backup.vmbak\"\r\nContent-Type: application/octet-stream";
        // The blank line ends the part's headers. The CRLF after the value belongs to the next
        // delimiter, so the parser does not count it as part of the value.
        body += "\r\n\r\n" + field.value + "\r\n";
    }
    // The two trailing dashes mark the end of the form. The cases that imitate a broken upload
    // write their body by hand in order to leave this out.
    return body + "--" + upload_boundary + "--\r\n";
}

class BackupRoutesTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so every test starts with exactly these two users.
    // The restore test relies on that number when it checks what came out of the backup.
    void SetUp() override
    {
        admin = clinic.add_user({ .role = Role::Admin });
        admin_token = clinic.sign_in(admin);
        doctor_token = clinic.sign_in(clinic.add_user({ .role = Role::Doctor }));
    }

    Reply backup(std::string const& token, std::string const& json) { return clinic.call(http::verb::post, "/api/admin/backup", token, json); }

    // Takes the server as an argument because restores are sent to servers other than the
    // fixture's own. The content type can be replaced to send something that is not a form.
    Reply restore(AdminClinic& server, std::string const& token, std::string body, std::string content_type = "multipart/form-data; boundary=" + upload_boundary)
    {
        auto request = make_request(http::verb::post, "/api/admin/restore", std::move(body));
        request.headers.set(http::field::content_type, content_type);
        request.headers.set(http::field::authorization, "Bearer " + token);
        return server.send(request);
    }

    AdminClinic clinic;
    AuthUser admin;
    std::string admin_token;
    std::string doctor_token;
};

TEST_F(BackupRoutesTest, BackupChecksCallerThenPasswordThenAnswersTheFile)
{
    struct Case {
        std::string name;
        std::string token;
        std::string body;
        unsigned status;
        std::string reply; // empty: a download
    };
    Case const cases[] {
        { "doctor, good password", doctor_token, R"({"password":"long enough"})", 403, forbidden_admin_body },
        { "doctor, short password", doctor_token, R"({"password":"x"})", 403, forbidden_admin_body },
        { "no session", "", R"({"password":"long enough"})", 401, error_body("not authenticated", "unauthenticated") },
        { "seven bytes", admin_token, R"({"password":"1234567"})", 400, error_body("bad request: backup password must be at least 8 characters", "bad_request") },
        { "eight bytes of four characters", admin_token, R"({"password":"\u00e9\u00e9\u00e9\u00e9"})", 200, "" },
        { "eight ASCII, other keys ignored", admin_token, R"({"password":"12345678","note":1})", 200, "" },
        { "as an array", admin_token, R"(["12345678"])", 200, "" },
    };
    for (auto const& c : cases) {
        auto reply = backup(c.token, c.body);
        EXPECT_EQ(reply.status_code(), c.status) << c.name << ": " << reply.body;
        // A successful reply carries a file, so there is no fixed body to compare; its contents
        // are checked further down.
        if (!c.reply.empty())
            EXPECT_EQ(reply.body, c.reply) << c.name;
    }
    // Valid JSON without the expected key is 422, whereas JSON that does not parse is 400. The
    // doctor gets that 400 rather than 403, so parsing comes before the role check.
    EXPECT_EQ(backup(admin_token, R"({"pass":"12345678"})").status_code(), 422u);
    EXPECT_EQ(backup(doctor_token, R"({"password":)").status_code(), 400u);

    // The download name is stamped to the second and the clock may tick over during the request,
    // so the names for the times before and after it are both accepted.
    auto before = std::chrono::system_clock::now();
    auto reply = backup(admin_token, R"({"password":"long enough"})");
    ASSERT_EQ(reply.status_code(), 200u) << reply.body;
    ASSERT_TRUE(reply.file.has_value());
    std::vector<std::string> names;
    for (auto const& field : reply.headers)
        names.emplace_back(field.name_string());
    // Keeps the first three names, which also pins their order. Had there been fewer, resize would
    // pad with empty strings and the comparison would fail.
    names.resize(3); // the request layers' own headers follow
    EXPECT_EQ(names, (std::vector<std::string> { "Content-Type", "Content-Disposition", "Content-Length" }));
    EXPECT_EQ(reply.headers[http::field::content_type], "application/octet-stream");
    auto disposition = std::string(reply.headers[http::field::content_disposition]);
    EXPECT_TRUE(disposition == "attachment; filename=\"" + api_admin::backup_download_name(before) + "\""
        || disposition == "attachment; filename=\"" + api_admin::backup_download_name(std::chrono::system_clock::now()) + "\"")
        << disposition;
    auto length = std::string(reply.headers[http::field::content_length]);
    EXPECT_EQ(length, std::to_string(std::filesystem::file_size(reply.file->path)));
    EXPECT_EQ(test::read_file(reply.file->path).substr(0, 4), "VMBK");
    // The earlier successful cases wrote rows too, so the newest one is picked; its size must
    // equal the Content-Length just checked.
    EXPECT_EQ(clinic.texts("SELECT details FROM audit_log WHERE action = 'backup.create' ORDER BY id DESC LIMIT 1"),
        std::vector<std::string> { "size_bytes=" + length });
    // Four backups succeeded: three in the table and the one above. The refused requests must
    // leave no such row.
    EXPECT_EQ(clinic.count("SELECT COUNT(*) FROM audit_log WHERE action = 'backup.create' AND actor_user_id IS NOT NULL AND note_id IS NULL AND notebook_id IS NULL AND ip IS NULL"), 4);

    // The file lives as long as the reply.
    auto path = reply.file->path;
    // Assigning an empty reply destroys the old one and its file handle. The path was copied first
    // because it could not be read from the reply afterwards.
    reply = Reply {};
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BackupDownloadName, UtcSecondsZeroPadded)
{
    using namespace std::chrono;
    // The time is 09:05:07.999. The name must drop the fraction, giving 07 where rounding would
    // give 08; one millisecond more really is 08.
    auto at = sys_days(year(2025) / 3 / 4) + hours(9) + minutes(5) + seconds(7) + milliseconds(999);
    EXPECT_EQ(api_admin::backup_download_name(at), "velmora-backup-20250304-090507.vmbak");
    EXPECT_EQ(api_admin::backup_download_name(at + milliseconds(1)), "velmora-backup-20250304-090508.vmbak");
}

TEST_F(BackupRoutesTest, RestoreFieldsAndRefusalsInOrder)
{
    auto made = backup(admin_token, R"({"password":"backup password"})");
    ASSERT_EQ(made.status_code(), 200u);
    auto file = test::read_file(made.file->path);

    // Two users are added here, so this server counts as in use and turns down even the admin's
    // good backup.
    AdminClinic fresh;
    auto fresh_admin = fresh.sign_in(fresh.add_user({ .role = Role::Admin }));
    auto fresh_nurse = fresh.sign_in(fresh.add_user({ .role = Role::Nurse }));
    // The fields and the file are only looked at on a server the restore may
    // replace: one whose only user is the caller.
    AdminClinic lonely;
    auto lonely_admin = lonely.sign_in(lonely.add_user({ .role = Role::Admin }));

    // Holds a pointer to the target server, so one table can cover both the server in use and the
    // one with a single user.
    struct Case {
        std::string name;
        AdminClinic* clinic;
        std::string token;
        std::string body;
        std::string reply; // or the start of the error text, ending in ": "
    };
    // With both fields absent the file is reported first. An empty password counts as present and
    // fails as a wrong one, not as missing. In "later password wins" the first password is right
    // and the second is not, so the refusal shows that the last value is used.
    Case const cases[] {
        { "nurse", &fresh, fresh_nurse, form_body({ { "file", file }, { "password", "backup password" } }), forbidden_admin_body },
        // A server in use is refused before the upload is read, let alone decrypted.
        { "good file, users present", &fresh, fresh_admin, form_body({ { "file", "junk" }, { "file", file }, { "password", "backup password" } }),
            error_body("conflict: refusing to restore over a non-empty server (delete /data-dir first)", "conflict") },
        { "no fields, users present", &fresh, fresh_admin, form_body({ { "other", "x" } }),
            error_body("conflict: refusing to restore over a non-empty server (delete /data-dir first)", "conflict") },
        { "neither field", &lonely, lonely_admin, form_body({ { "other", "x" } }), error_body("bad request: missing 'file' multipart field", "bad_request") },
        { "password only", &lonely, lonely_admin, form_body({ { "password", "backup password" } }), error_body("bad request: missing 'file' multipart field", "bad_request") },
        { "file only", &lonely, lonely_admin, form_body({ { "file", file } }), error_body("bad request: missing 'password' field", "bad_request") },
        { "password not UTF-8", &lonely, lonely_admin, form_body({ { "file", file }, { "password", "\xff\xfe" } }), "bad request: read pw: " },
        { "empty password", &lonely, lonely_admin, form_body({ { "file", file }, { "password", "" } }), error_body("forbidden: wrong backup password", "forbidden") },
        { "later password wins", &lonely, lonely_admin, form_body({ { "password", "backup password" }, { "file", file }, { "password", "other" } }), error_body("forbidden: wrong backup password", "forbidden") },
        { "not a backup", &lonely, lonely_admin, form_body({ { "file", "hello" }, { "password", "backup password" } }), error_body("bad request: not a Velmora backup file (wrong magic)", "bad_request") },
        { "stream cut short", &lonely, lonely_admin, "--" + upload_boundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nVMBK", "bad request: read file: " },
    };
    for (auto const& c : cases) {
        auto reply = restore(*c.clinic, c.token, c.body);
        // These texts end with a detail from a lower layer, so only the start is compared. Every
        // other reply must match in full.
        if (c.reply.ends_with(": "))
            EXPECT_TRUE(reply.body.starts_with(R"({"error":")" + c.reply)) << c.name << ": " << reply.body;
        else
            EXPECT_EQ(reply.body, c.reply) << c.name;
    }
    // None of the refused uploads may have replaced the database: the backup holds two users, so a
    // count of 2 here would reveal it.
    EXPECT_EQ(lonely.count("SELECT COUNT(*) FROM users"), 1);
    // A body that is not a form is the framework's refusal, before the rule.
    auto not_form = restore(fresh, fresh_nurse, "{}", "application/json");
    EXPECT_EQ(not_form.status_code(), 400u);
    EXPECT_EQ(not_form.body, "Invalid `boundary` for `multipart/form-data` request");
    EXPECT_EQ(fresh.count("SELECT COUNT(*) FROM users"), 2);

    // On a server whose only user is the caller it restores.
    AdminClinic empty;
    auto empty_admin = empty.sign_in(empty.add_user({ .role = Role::Admin }));
    auto restored = restore(empty, empty_admin, form_body({ { "file", file }, { "password", "backup password" } }));
    ASSERT_EQ(restored.status_code(), 200u) << restored.body;
    auto reply = nlohmann::json::parse(restored.body);
    // Compares raw text, so the order of the keys is checked as well. It stops just before the
    // value of created_at, which changes with each run.
    EXPECT_TRUE(restored.body.starts_with(R"({"note":"Server data was replaced. Re-open the database connection by restarting the server before continuing.","ok":true,"restored":{"attachment_count":0,"created_at":")"))
        << restored.body;
    // The backup came from the fixture's server with its admin and doctor, hence 2. The target had
    // one user before, so the same count in its database below proves the data was replaced.
    EXPECT_EQ(reply["restored"]["user_count"], 2);
    EXPECT_EQ(reply["restored"]["source_server_version"], "0.1.0");
    EXPECT_FALSE(reply["restored"].contains("format_version"));
    EXPECT_EQ(empty.count("SELECT COUNT(*) FROM users"), 2);
    EXPECT_EQ(empty.count("SELECT COUNT(*) FROM audit_log WHERE action LIKE 'restore%'"), 0);
}

// The restore's work files (the uploaded backup, the archive decrypted from
// it, the stage) in the data directory.
std::vector<std::string> restore_work_files(std::filesystem::path const& data_dir)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(data_dir)) {
        auto name = entry.path().filename().string();
        // The scan is not recursive; the stage is found by its own name at the top of the data
        // directory, whatever it contains.
        if (name.starts_with(restore_upload_prefix) || name.starts_with(restore_archive_prefix) || name.starts_with(restore_stage_prefix))
            names.push_back(name);
    }
    return names;
}

TEST_F(BackupRoutesTest, EveryRestoreFailureLeavesNoWorkFile)
{
    auto made = backup(admin_token, R"({"password":"backup password"})");
    ASSERT_EQ(made.status_code(), 200u);
    auto file = test::read_file(made.file->path);

    struct Case {
        std::string name;
        std::string body;
        std::string reply; // the start of the reply body
        bool only_user = true; // the caller is the server's only user
        // Left empty, no hook is installed. The case that sets it throws from inside the restore,
        // before a file change is made.
        std::function<bool()> before_change = {};
    };
    Case const cases[] {
        { "missing password", form_body({ { "file", file } }), R"({"error":"bad request: missing 'password' field")" },
        { "wrong password", form_body({ { "file", file }, { "password", "other password" } }), R"({"error":"forbidden: wrong backup password")" },
        { "not a backup", form_body({ { "file", "hello" }, { "password", "backup password" } }), R"({"error":"bad request: not a Velmora backup file)" },
        { "cut inside the file", "--" + upload_boundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nVMBK", R"({"error":"bad request: read file: )" },
        { "users present", form_body({ { "file", file }, { "password", "backup password" } }), R"({"error":"conflict: refusing to restore)", false },
        // A task that dies is answered, not the end of the process; its
        // stage goes with it.
        { "task dies while staging", form_body({ { "file", file }, { "password", "backup password" } }), R"({"error":"internal: restore task: disk gone")",
            true, []() -> bool { throw std::runtime_error("disk gone"); } },
    };
    for (auto const& c : cases) {
        // A new server for each case keeps a file left by one from being blamed on the next.
        AdminClinic server;
        auto caller = server.sign_in(server.add_user({ .role = Role::Admin }));
        if (!c.only_user)
            server.add_user({ .role = Role::Nurse });
        restore_swap::before_change = c.before_change;
        auto reply = restore(server, caller, c.body);
        // The hook is global, so it is cleared as soon as the reply is in; otherwise a later
        // restore in this process would run it too.
        restore_swap::before_change = nullptr;
        EXPECT_TRUE(reply.body.starts_with(c.reply)) << c.name << ": " << reply.body;
        EXPECT_EQ(restore_work_files(server.data_dir()), std::vector<std::string> {}) << c.name;
        // For a sole user the count must stay 1; a restore that went through despite its error
        // would show the backup's 2.
        EXPECT_EQ(server.count("SELECT COUNT(*) FROM users"), c.only_user ? 1 : 2) << c.name;
    }
}

} // namespace
} // namespace velmora
