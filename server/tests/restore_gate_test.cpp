// A restore and the work already under way: the gate's rules on their own,
// then the real server with an import in progress (the restore is refused)
// and with changes racing it (each waits and then meets the restored
// database: never a 500).

#include "core/write_gate.hpp"
#include "test_support/enex_fixture.hpp"
#include "test_support/raw_client.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// ---- the gate ----

class GateRun {
public:
    // Starts a coroutine that passes the gate as a change and records when.
    void change(std::string name)
    {
        // The lambda itself goes to co_spawn, which keeps it for as long as the coroutine runs, so
        // the copied `name` is still there when the gate opens after this call has returned.
        asio::co_spawn(io, [this, name]() -> asio::awaitable<void> {
            auto entering = gate.enter_write();
            auto hold = co_await std::move(entering);
            // Reached only once the gate has let the change through, so a missing event means that
            // the change is still waiting.
            events.push_back("write " + name);
            // The hold stays in the map until release() erases it. emplace does not replace an
            // entry, so a name still held must not be used again: the new hold would be dropped at
            // once.
            holds.emplace(name, std::make_shared<WriteGate::Hold>(std::move(hold)));
        }, asio::detached);
    }
    void restore(std::string name)
    {
        // Works like change(), except that the gate may answer with an empty result. That is a
        // refusal: it is recorded as an event, and there is nothing to keep or release.
        asio::co_spawn(io, [this, name]() -> asio::awaitable<void> {
            auto entering = gate.enter_restore();
            auto hold = co_await std::move(entering);
            events.push_back((hold ? "restore " : "refused ") + name);
            if (hold)
                holds.emplace(name, std::make_shared<WriteGate::Hold>(std::move(*hold)));
        }, asio::detached);
    }
    // Drops the only lasting reference, which ends the hold. Coroutines that this lets through
    // report their events at the next settle().
    void release(std::string const& name) { holds.erase(name); }
    std::vector<std::string> settle()
    {
        // Once a context has run out of work it counts as stopped, and poll() would return without
        // running anything. Every settle() after the first depends on this.
        io.restart();
        // Runs what is ready and does not block, so a coroutine stuck at the gate shows up as an
        // absent event and not as a test that hangs.
        io.poll();
        // Hands over the events and empties the list, so each settle() reports only what happened
        // since the one before.
        return std::exchange(events, {});
    }

    asio::io_context io;
    WriteGate gate;
    std::vector<std::string> events;
    // Declared after `gate` and so destroyed before it: a hold that a test leaves behind, like r3
    // below, lets go while the gate still exists.
    std::map<std::string, std::shared_ptr<WriteGate::Hold>> holds;
};

TEST(WriteGate, ARestoreWaitsForChangesInFlightAndHoldsNewOnesBack)
{
    GateRun run;
    run.change("a");
    EXPECT_EQ(run.settle(), std::vector<std::string> { "write a" });
    // The restore is still waiting when b arrives, yet b has to queue behind it. If waiting
    // restores did not hold back new changes, a steady stream of them could put a restore off for
    // good.
    run.restore("r");
    run.change("b");
    EXPECT_EQ(run.settle(), std::vector<std::string> {}) << "r waits for a; b waits for r";
    // Counts b alone; the waiting restore is not a write.
    EXPECT_EQ(run.gate.writes_waiting(), 1u);
    run.release("a");
    EXPECT_EQ(run.settle(), std::vector<std::string> { "restore r" });
    run.release("r");
    EXPECT_EQ(run.settle(), std::vector<std::string> { "write b" });
    run.release("b");
    // Read without a settle() in between: giving up the hold lowers the count directly.
    EXPECT_EQ(run.gate.writes_in_flight(), 0u);
}

TEST(WriteGate, ARestoreIsRefusedWhileAnImportRuns)
{
    GateRun run;
    // An import already running: refused at once, changes go on.
    {
        auto import = run.gate.hold_import();
        run.restore("r1");
        run.change("a");
        // Events come in the order in which the coroutines were started. The hold of "a" outlives
        // this block and is the change in flight that r2 has to wait for.
        EXPECT_EQ(run.settle(), (std::vector<std::string> { "refused r1", "write a" }));
    }
    // An import started by a change in flight while the restore waited for
    // it: refused once the change ends, and the changes held back go on.
    run.restore("r2");
    run.change("b");
    EXPECT_EQ(run.settle(), std::vector<std::string> {});
    // Taken while "a" is still in flight and r2 already waits, so the gate has to look for imports
    // again when the wait ends, not only on entry. It is an optional so that it can be ended
    // before r3.
    auto import = std::make_optional(run.gate.hold_import());
    run.release("a");
    EXPECT_EQ(run.settle(), (std::vector<std::string> { "refused r2", "write b" }));
    import.reset();
    run.release("b");
    run.restore("r3");
    EXPECT_EQ(run.settle(), std::vector<std::string> { "restore r3" });
}

// ---- the real server ----

std::string const boundary = "----velmora-gate";

// Throws on failure because gtest's ASSERT macros work only in functions returning void, and an
// empty token would make later requests fail for a misleading reason.
std::string sign_in(unsigned short port, std::string const& email, std::string const& password)
{
    auto reply = test::http_post_json(port, "/api/auth/login", nlohmann::json { { "email", email }, { "password", password } }.dump());
    if (reply.status != 200)
        throw std::runtime_error("sign-in failed: " + std::to_string(reply.status) + " " + reply.body);
    return nlohmann::json::parse(reply.body)["token"].get<std::string>();
}

// The password is the one SetUp signs in with; the two have to change together.
std::vector<std::string> bootstrap_args(std::string const& email)
{
    return { "--bootstrap-admin-email", email, "--bootstrap-admin-password", "admin password" };
}

std::vector<std::pair<std::string, std::string>> bearer(std::string const& token) { return { { "authorization", "Bearer " + token } }; }

// A delimiter line is two dashes plus the boundary, the last one with two more dashes at its end,
// while the content-type header names the boundary bare. The password must be the one the backup
// was made with in SetUp.
std::string restore_form(std::string const& file)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.vmbak\"\r\n\r\n" + file + "\r\n--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nbackup password\r\n--" + boundary + "--\r\n";
}

test::HttpResponse post_restore(unsigned short port, std::string const& token, std::string const& backup)
{
    return test::http_request(port, { "POST", "/api/admin/restore", restore_form(backup),
                                        { { "authorization", "Bearer " + token }, { "content-type", "multipart/form-data; boundary=" + boundary } },
                                        60s });
}

class RestoreWhileBusy : public ::testing::Test {
protected:
    // Makes a backup on one server and leaves a second, fresh one running with its administrator
    // signed in. The two administrators have different addresses, so after a restore the fresh
    // one's session and login are both unknown.
    void SetUp() override
    {
        // A backup of another clinic: one administrator, no sessions.
        {
            auto source = test::ServerProcess::start({ .extra_args = bootstrap_args("source@clinic.test"), .data_dir = dir / "source" });
            auto token = sign_in(source->port(), "source@clinic.test", "admin password");
            auto made = test::http_post_json(source->port(), "/api/admin/backup", R"({"password":"backup password"})", bearer(token));
            ASSERT_EQ(made.status, 200u) << made.body;
            backup = made.body;
            // The source must end cleanly; its backup is already in memory and needs the server no
            // longer.
            ASSERT_EQ(source->stop(), 0);
        }
        server = test::ServerProcess::start({ .extra_args = bootstrap_args("fresh@clinic.test"), .data_dir = dir / "fresh" });
        token = sign_in(server->port(), "fresh@clinic.test", "admin password");
    }

    // Declared before `server`, so it is destroyed after it and the data directory outlives the
    // process using it.
    test::TempDir dir;
    std::string backup;
    std::unique_ptr<test::ServerProcess> server;
    std::string token;
};

TEST_F(RestoreWhileBusy, ARestoreDuringAnImportIsRefusedAndTheImportEndsWell)
{
    auto const file = test::enex_document({ { .title = "Follow up: clinic" } });
    auto const body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.enex\"\r\n\r\n" + file + "\r\n--"
        + boundary + "--\r\n";
    // Announces the length of the whole body, so after the first half the server has to go on
    // waiting for the rest.
    auto const head = fmt::format("POST /api/admin/import-enex HTTP/1.1\r\nhost: x\r\nauthorization: Bearer {}\r\n"
                                  "content-type: multipart/form-data; boundary={}\r\ncontent-length: {}\r\n\r\n",
        token, boundary, body.size());
    // The import is under way while its upload is still arriving.
    test::RawClient import(server->port());
    ASSERT_TRUE(import.send(head + body.substr(0, body.size() / 2)));
    // Gives the server time to read the headers and begin the import. Without it the restore could
    // arrive first and be let through.
    std::this_thread::sleep_for(200ms);

    auto refused = post_restore(server->port(), token, backup);
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(refused.body, R"({"error":"conflict: an import is running","code":"conflict"})");

    ASSERT_TRUE(import.send(body.substr(body.size() / 2)));
    // The reply counts as complete when a JSON object follows the blank line and the last byte
    // received closes one. The search runs first, so back() is not called on an empty string.
    ASSERT_TRUE(import.read_until([](std::string const& text) { return text.find("\r\n\r\n{") != std::string::npos && text.back() == '}'; }, 30s))
        << import.received();
    EXPECT_TRUE(import.received().starts_with("HTTP/1.1 200")) << import.received();

    // With the import over, the same restore goes through.
    auto restored = post_restore(server->port(), token, backup);
    EXPECT_EQ(restored.status, 200u) << restored.body;
}

TEST_F(RestoreWhileBusy, ChangesRacingARestoreWaitAndNeverFail)
{
    auto notebook = test::http_post_json(server->port(), "/api/notebooks", R"({"name":"Ward"})", bearer(token));
    ASSERT_EQ(notebook.status, 200u) << notebook.body;
    auto const note = nlohmann::json { { "notebook_id", nlohmann::json::parse(notebook.body)["id"] }, { "title", "Visit" }, { "body", "seen" } }.dump();

    std::atomic<bool> stop { false };
    std::vector<std::thread> writers;
    // One map per thread, and the vector does not grow once the threads run, so the counting needs
    // no lock. The maps are read only after the joins.
    std::vector<std::map<unsigned, int>> statuses(3);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // `i` is copied because the loop goes on changing it while the thread runs; the rest is
        // shared by reference and outlives the joins.
        writers.emplace_back([&, i] {
            while (!stop)
                ++statuses[i][test::http_post_json(server->port(), "/api/notes", note, bearer(token)).status];
        });
    }
    // The pauses on both sides of the restore let some writes finish before it and some start
    // after it, which the exact set of statuses below needs.
    std::this_thread::sleep_for(200ms);
    auto restored = post_restore(server->port(), token, backup);
    std::this_thread::sleep_for(200ms);
    // Stopping and joining come before the first assertion: destroying a thread that has not been
    // joined ends the whole test program.
    stop = true;
    for (auto& writer : writers)
        writer.join();

    EXPECT_EQ(restored.status, 200u) << restored.body;
    std::map<unsigned, int> all;
    for (auto const& counts : statuses) {
        for (auto [status, count] : counts)
            all[status] += count;
    }
    // Before the restore: created. After it: the session is not in the
    // restored database. Nothing else.
    std::set<unsigned> seen;
    for (auto [status, count] : all)
        seen.insert(status);
    // Equality demands both statuses, so a run in which no write landed before the restore, or
    // none after it, fails as well.
    EXPECT_EQ(seen, (std::set<unsigned> { 200u, 401u })) << "statuses seen: " << testing::PrintToString(all);
}

TEST_F(RestoreWhileBusy, ARestoreEndsEveryOldSocketAndSignInsRacingItNeverFail)
{
    auto socket = test::WsClient::connect(server->port(), "/api/realtime?token=" + token);
    // Reading the welcome first shows that the socket was fully set up before the restore began.
    ASSERT_EQ(nlohmann::json::parse(socket->expect())["type"], "welcome");

    std::atomic<bool> stop { false };
    std::vector<std::thread> signers;
    std::vector<std::map<unsigned, int>> statuses(2);
    // Valid only before the restore: this administrator does not exist in the database of the
    // backup.
    auto const credentials = R"({"email":"fresh@clinic.test","password":"admin password"})";
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        signers.emplace_back([&, i] {
            while (!stop)
                ++statuses[i][test::http_post_json(server->port(), "/api/auth/login", credentials).status];
        });
    }
    std::this_thread::sleep_for(200ms);
    auto restored = post_restore(server->port(), token, backup);
    std::this_thread::sleep_for(200ms);
    stop = true;
    for (auto& signer : signers)
        signer.join();
    ASSERT_EQ(restored.status, 200u) << restored.body;

    // The restorer's socket belonged to the old clinic: it is closed, with the reason.
    auto closed = socket->wait_closed(10s);
    ASSERT_TRUE(closed);
    ASSERT_TRUE(closed->close_reason);
    EXPECT_EQ(std::string(closed->close_reason->reason.data(), closed->close_reason->reason.size()), "server data was restored");

    // Before the restore: signed in. After it: no such user (and, past the
    // failure limit, 429). Never a 500 from a sign-in split across the swap.
    std::map<unsigned, int> all;
    for (auto const& counts : statuses) {
        for (auto [status, count] : counts)
            all[status] += count;
    }
    for (auto [status, count] : all)
        EXPECT_TRUE(status == 200u || status == 401u || status == 429u) << "statuses seen: " << testing::PrintToString(all);
    // Shows that sign-ins were really under way before the swap; the loop above would also accept
    // a run of refusals alone. A status that was not seen reads as 0 here.
    EXPECT_GT(all[200u], 0) << testing::PrintToString(all);
}

// A second user account is enough to count as in use. The notebook and notes made in the test of
// racing changes do not: there the restore answers 200.
TEST_F(RestoreWhileBusy, ARestoreOntoAServerInUseIsRefused)
{
    auto created = test::http_post_json(server->port(), "/api/admin/users",
        R"({"email":"nurse@clinic.test","display_name":"Nurse","password":"nurse password","role":"nurse"})", bearer(token));
    ASSERT_EQ(created.status, 200u) << created.body;
    auto refused = post_restore(server->port(), token, backup);
    EXPECT_EQ(refused.status, 409u);
    // The custom delimiter x is needed because the text contains a closing parenthesis followed by
    // a quote, which would end an ordinary raw string.
    std::string const expected = R"x({"error":"conflict: refusing to restore over a non-empty server (delete /data-dir first)","code":"conflict"})x";
    EXPECT_EQ(refused.body, expected);
}

} // namespace
} // namespace velmora
