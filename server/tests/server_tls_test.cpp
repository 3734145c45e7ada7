// With both --tls-cert and --tls-key the server speaks HTTPS only.

#include "test_support/server_process.hpp"
#include "test_support/temp_dir.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>

using namespace velmora::test;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Makes a throwaway self-signed certificate, starts a real server process with it, and talks to
// that server as a TLS client. The client trusts just this one certificate, so a completed
// handshake shows that the server presents the given file. A health request then goes through the
// encrypted stream, and the same request in plain HTTP must throw while the server is still
// running.
TEST(ServerTlsTest, ServesHttpsWithTheGivenCertificate)
{
    TempDir dir;
    auto cert = dir / "cert.pem";
    auto key = dir / "key.pem";
    // -nodes leaves the key unencrypted, so nothing has to supply a passphrase.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl must be installed";

    auto server = ServerProcess::start({ .extra_args = { "--tls-cert", cert.string(), "--tls-key", key.string() } });
    auto port = std::to_string(server->port());
    EXPECT_NE(server->stdout_text().find("   This machine (loopback):  https://127.0.0.1:" + port + "\n"), std::string::npos) << server->stdout_text();

    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    // A self-signed certificate is its own issuer, so loading it as the trust root lets the chain
    // verify.
    context.load_verify_file(cert.string());
    // Without verify_peer an OpenSSL client accepts whatever certificate it is shown, and the
    // handshake would prove nothing about cert.pem.
    context.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(io, context);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    stream.handshake(asio::ssl::stream_base::client);
    // 11 is HTTP/1.1 in Beast's notation.
    http::request<http::empty_body> request(http::verb::get, "/health", 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response.body(), R"({"status":"ok"})");

    // Plain HTTP on the same port is not served.
    EXPECT_ANY_THROW(http_request(server->port(), { "GET", "/health", {}, {}, std::chrono::milliseconds(2000) }));
    EXPECT_EQ(server->stop(), 0);
}

} // namespace
