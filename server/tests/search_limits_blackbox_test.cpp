// Searches against the real server that must not hold the clinic up: one
// abandoned by its client stops at once, one past its deadline is answered
// 503, and a user's newer search replaces his running one. The
// clinic is seeded with notes whose excerpts are costly to compute (long,
// with their hits at the end), so a search over them takes a while.

#include "db/data_dir.hpp"
#include "db/database.hpp"
#include "test_support/fixture.hpp"
#include "test_support/raw_client.hpp"
#include "test_support/realtime_fixtures.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::must;
using test::RawClient;
using Clock = std::chrono::steady_clock;

constexpr char const* ann_id = "00000000-0000-4000-8000-00000000000a";
constexpr char const* bob_id = "00000000-0000-4000-8000-00000000000b";
constexpr int costly_notes = 500;
// Excerpts are cut in time that grows with a note's tokens, so the notes
// are long enough that a page of them takes about a second even on a fast
// machine: the tests below act while it runs.
constexpr int costly_tokens = 100'000;
constexpr int costly_hits = 100;

std::string search_head(std::string const& token, std::string_view query)
{
    return fmt::format("GET /api/search?{} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n\r\n", query, token);
}

class SearchLimits : public ::testing::Test {
protected:
    void start(std::vector<std::pair<std::string, std::string>> env = {})
    {
        {
            auto db = must(Database::open(database_path(dir.path())));
            auto guard = db->lock();
            test::Seed seed(*guard);
            test::realtime::add_user(*guard, { ann_id, "Ann" });
            test::realtime::add_user(*guard, { bob_id, "Bob" });
            ann_token = seed.session(ann_id);
            bob_token = seed.session(bob_id);
            auto notebook = seed.notebook({ .owner_user_id = std::string(ann_id), .is_shared = 1 });
            must(guard->exec_batch("BEGIN"));
            // Excerpts as costly as they get: every word its own sentence,
            // the hits at the end, each body read from its file.
            std::string body;
            for (int i = 0; i < costly_tokens - costly_hits; ++i)
                body += "a. ";
            for (int i = 0; i < costly_hits; ++i)
                body += "patient ";
            std::filesystem::create_directories(dir.path() / "notes");
            for (int i = 0; i < costly_notes; ++i) {
                auto id = seed.note({ .notebook_id = notebook, .created_by_user_id = std::string(ann_id), .title = fmt::format("Visit {}", i) });
                must(guard->execute("INSERT INTO notes_fts (rowid, title, body) SELECT rowid, title, ?1 FROM notes WHERE id = ?2", body, id));
                dir.write_file(std::filesystem::path("notes") / (id + ".md"), body);
            }
            seed.note({ .notebook_id = notebook, .created_by_user_id = std::string(ann_id), .title = "Cheap" });
            must(guard->execute("INSERT INTO notes_fts (rowid, title, body) SELECT rowid, title, 'rare word' FROM notes WHERE title = 'Cheap'"));
            must(guard->exec_batch("COMMIT"));
        }
        test::ServerOptions options;
        options.data_dir = dir.path();
        options.env = std::move(env);
        server = test::ServerProcess::start(options);
    }

    test::HttpResponse search(std::string const& token, std::string query)
    {
        return test::http_get(server->port(), "/api/search?" + query, { { "authorization", "Bearer " + token } });
    }

    test::TempDir dir;
    std::unique_ptr<test::ServerProcess> server;
    std::string ann_token;
    std::string bob_token;
};

TEST_F(SearchLimits, ASearchWhoseClientLeftStopsAtOnce)
{
    start();
    {
        RawClient client(server->port());
        ASSERT_TRUE(client.send(search_head(ann_token, "q=patient&limit=500")));
        std::this_thread::sleep_for(100ms);
    }
    auto closed = Clock::now();
    // A search that ran on would end without this line, and much later.
    ASSERT_TRUE(server->wait_for_output("search stopped", 5s)) << server->stdout_text();
    EXPECT_LT(Clock::now() - closed, 1s);
    EXPECT_NE(server->stdout_text().find("reason=client gone"), std::string::npos) << server->stdout_text();
    EXPECT_EQ(search(bob_token, "q=rare").status, 200u);
}

TEST_F(SearchLimits, AUsersNewerSearchReplacesHisRunningOne)
{
    start();
    RawClient older(server->port());
    RawClient others(server->port());
    ASSERT_TRUE(older.send(search_head(ann_token, "q=patient&limit=500")));
    ASSERT_TRUE(others.send(search_head(bob_token, "q=patient&limit=500")));
    std::this_thread::sleep_for(200ms);

    // Ann typed on: her newer search is answered, her older one is ended at
    // once with its own reason, and Bob's search is none of hers.
    auto newer = search(ann_token, "q=rare");
    EXPECT_EQ(newer.status, 200u) << newer.body;
    ASSERT_TRUE(older.read_until([](std::string const& text) { return text.find("\"code\":\"unavailable\"}") != std::string::npos; }, 5s))
        << older.received().substr(0, 200);
    EXPECT_TRUE(older.received().starts_with("HTTP/1.1 503")) << older.received().substr(0, 200);
    EXPECT_NE(older.received().find("search replaced by a newer search of the same user"), std::string::npos) << older.received();
    EXPECT_TRUE(server->wait_for_output("reason=replaced", 5s)) << server->stdout_text();
    ASSERT_TRUE(others.read_until([](std::string const& text) { return text.find("\"query\":\"patient\"}") != std::string::npos; }, 30s))
        << others.received().substr(0, 200);
    EXPECT_TRUE(others.received().starts_with("HTTP/1.1 200")) << others.received().substr(0, 200);
}

TEST_F(SearchLimits, ASearchPastItsDeadlineIsAnswered503)
{
    start({ { "VELMORA_SEARCH_DEADLINE_MS", "100" } });
    auto reply = search(ann_token, "q=patient&limit=500");
    EXPECT_EQ(reply.status, 503u);
    EXPECT_EQ(reply.body,
        R"({"error":"service unavailable: search took too long or too many searches are running; try more specific words","code":"unavailable"})");
    EXPECT_TRUE(server->wait_for_output("reason=deadline", 5s)) << server->stdout_text();
    // A cheap search fits well inside the same deadline. A busy machine may
    // stall one try past 100 ms; the deadline refusing every search is the fault.
    unsigned cheap = 0;
    for (int attempt = 0; attempt < 5 && cheap != 200u; ++attempt)
        cheap = search(ann_token, "q=rare").status;
    EXPECT_EQ(cheap, 200u);
}

} // namespace
} // namespace velmora
