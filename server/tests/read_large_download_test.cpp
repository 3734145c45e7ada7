// A download of any size streams from its file: the server's resident memory
// stays flat while a 1 GiB attachment goes over the wire, and a client that
// stops reading part-way is let go after the stall limit.

#include "test_support/content_fixture.hpp"
#include "test_support/server_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace velmora {
namespace {

constexpr std::uint64_t download_bytes = 1ull << 30;
constexpr std::size_t max_growth_bytes = 32 << 20;

// A doctor's docket with one note whose one attachment is `bytes` long: a
// sparse file, so many bytes to serve need no disk. Its row names it by a
// name that is no content hash (as rows of older data may), so the server
// checks its size but does not hash a gibibyte of zeros while it streams.
struct LargeFile {
    std::string token;
    std::string note;
    std::int64_t attachment_id = 0;
};

LargeFile add_large_file(test::ContentFixture& clinic, std::uint64_t bytes)
{
    auto doctor = clinic.add_user({ .role = Role::Doctor });
    auto token = clinic.sign_in(doctor);
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto note = clinic.add_note({ .notebook_id = notebook, .title = "Scan", .body = "x", .created_by_user_id = doctor.id });
    auto file = clinic.add_attachment(
        { .note_id = note, .bytes = "x", .filename = "scan.bin", .mime_type = "application/octet-stream", .hash = "large-scan" });
    std::filesystem::resize_file(clinic.data_dir() / "media" / file.hash, bytes);
    clinic.exec(fmt::format("UPDATE attachments SET size_bytes = {} WHERE id = {}", bytes, file.id));
    return { token, note, file.id };
}

TEST(LargeDownload, OneGibibyteStreamsWithFlatMemory)
{
    test::ContentFixture clinic;
    auto [token, note, attachment_id] = add_large_file(clinic, download_bytes);

    auto server = test::ServerProcess::start({ .data_dir = clinic.data_dir() });
    // One small request first, so the baseline includes a served request.
    ASSERT_EQ(test::http_get(server->port(), "/api/notes/" + note, { { "authorization", "Bearer " + token } }).status, 200);
    auto before = test::process_memory(server->pid(), "VmHWM");

    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    socket.connect({ boost::asio::ip::make_address("127.0.0.1"), server->port() });
    std::string request = "GET /api/attachments/" + std::to_string(attachment_id) + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token
        + "\r\nConnection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    boost::asio::streambuf head;
    auto header_end = boost::asio::read_until(socket, head, "\r\n\r\n");
    std::string headers(boost::asio::buffers_begin(head.data()), boost::asio::buffers_begin(head.data()) + static_cast<std::ptrdiff_t>(header_end));
    EXPECT_TRUE(headers.starts_with("HTTP/1.1 200")) << headers;
    EXPECT_NE(headers.find("Content-Length: " + std::to_string(download_bytes) + "\r\n"), std::string::npos) << headers;

    std::uint64_t received = head.size() - header_end;
    std::vector<char> buffer(1 << 20);
    boost::system::error_code error;
    while (!error) {
        auto count = socket.read_some(boost::asio::buffer(buffer), error);
        received += count;
    }
    EXPECT_EQ(received, download_bytes);

    auto after = test::process_memory(server->pid(), "VmHWM");
    EXPECT_LT(after - before, max_growth_bytes) << "peak resident memory grew from " << before << " to " << after << " bytes";
}

TEST(LargeDownload, AReaderThatStopsIsLetGoAfterTheStallLimit)
{
    using namespace std::chrono_literals;
    constexpr auto stall_limit = 1000ms;
    test::ContentFixture clinic;
    // Far more than the socket buffers on both sides hold.
    auto [token, note, attachment_id] = add_large_file(clinic, 256ull << 20);
    auto server = test::ServerProcess::start({ .env = { { "VELMORA_TRANSFER_STALL_TIMEOUT_MS", std::to_string(stall_limit.count()) } },
        .data_dir = clinic.data_dir() });

    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    socket.connect({ boost::asio::ip::make_address("127.0.0.1"), server->port() });
    socket.set_option(boost::asio::socket_base::receive_buffer_size(64 * 1024));
    std::string request = "GET /api/attachments/" + std::to_string(attachment_id) + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    std::vector<char> buffer(64 * 1024);
    auto first = socket.read_some(boost::asio::buffer(buffer));
    ASSERT_TRUE(std::string(buffer.data(), first).starts_with("HTTP/1.1 200"));

    // Reads nothing for longer than the limit, then drains what the kernel
    // still holds: the connection ends well before the whole file came.
    std::this_thread::sleep_for(stall_limit * 3);
    std::uint64_t received = first;
    boost::system::error_code error;
    while (!error)
        received += socket.read_some(boost::asio::buffer(buffer), error);
    EXPECT_LT(received, 256ull << 20);

    // The server goes on serving, on new connections.
    EXPECT_EQ(test::http_get(server->port(), "/api/notes/" + note, { { "authorization", "Bearer " + token } }).status, 200);
}

} // namespace
} // namespace velmora
