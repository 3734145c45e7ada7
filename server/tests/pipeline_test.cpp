// The request layers: what a reply carries and which replies are logged.

#include "app_state.hpp"
#include "http/pipeline.hpp"
#include "logging.hpp"
#include "test_support/run_handler.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using namespace velmora;

namespace {

// Sends requests through a Pipeline over a small router and checks the status, the allow-origin
// header and the log text. The handlers made here do nothing but return a given error. The fixture
// points the log at a file, so that the test can read back what the requests left in it.
Handler failing_with(ApiError error)
{
    return [error](AppState const&, Request&) -> asio::awaitable<Result<Reply>> { co_return error; };
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log_path = m_dir / "console.log";
        // Must be open before log::init(), which is handed this descriptor as its console.
        m_log_fd = ::open(m_log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(m_log_fd, 0);
        // Colour is off so that the log lines can be compared as plain text. No filter is given,
        // so the default level decides what is written.
        ASSERT_EQ(log::init({ .filter = std::nullopt, .colour = false, .file = std::nullopt, .console_fd = m_log_fd }), std::nullopt);
    }
    void TearDown() override
    {
        // The logger is shut down first, so it is not left holding a descriptor that is already
        // closed.
        log::shutdown();
        ::close(m_log_fd);
    }
    std::string logged() const
    {
        // Reads by path through a stream of its own, which leaves the offset of m_log_fd alone.
        std::ifstream in(m_log_path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    test::TempDir m_dir;
    std::filesystem::path m_log_path;
    int m_log_fd = -1;
};

TEST_F(PipelineTest, OnlyServerErrorsAreLoggedOnceAndTokensStayOut)
{
    Router router;
    router.get("/db", failing_with(ApiError::Db("disk I/O error")));
    router.get("/missing", failing_with(ApiError::NotFound("note x")));
    router.get("/denied", failing_with(ApiError::Unauthenticated()));
    router.get("/throws", [](AppState const&, Request&) -> asio::awaitable<Result<Reply>> {
        // The co_return below is not reached, but it makes the lambda a coroutine. Without it the
        // exception would leave the plain call, not the awaited handler.
        throw std::runtime_error("boom");
        co_return empty_reply(http::status::ok);
    });
    Pipeline pipeline(AppState {}, router);
    // Fits the pipeline to the handler shape run_handler() takes. The state passed in is ignored,
    // as the pipeline was built with its own.
    auto handle = [&](AppState const&, Request& request) { return pipeline.handle(request); };

    struct Case {
        std::string target;
        unsigned status;
    } const cases[] = { { "/db?token=secret", 500 }, { "/missing", 404 }, { "/denied", 401 }, { "/nowhere", 404 }, { "/throws", 500 } };
    for (auto const& c : cases) {
        auto request = make_request(http::verb::get, c.target);
        auto reply = test::run_handler(handle, AppState {}, request);
        EXPECT_EQ(reply.status_code(), c.status) << c.target;
        EXPECT_EQ(reply.headers[http::field::access_control_allow_origin], "*");
    }

    auto text = logged();
    std::size_t failures = 0;
    for (auto at = text.find("response failed"); at != std::string::npos; at = text.find("response failed", at + 1))
        ++failures;
    // Of the five requests only /db and /throws answer 500. The 401 and both 404 replies must add
    // no failure line.
    EXPECT_EQ(failures, 2u) << text;
    EXPECT_NE(text.find("ERROR velmora_http::trace: response failed method=GET uri=/db?token=<redacted>"), std::string::npos) << text;
    EXPECT_NE(text.find("classification=Status code: 500 Internal Server Error"), std::string::npos) << text;
    EXPECT_NE(text.find("classification=Error: boom"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("started processing request"), std::string::npos) << "debug events are off by default";
}

} // namespace
