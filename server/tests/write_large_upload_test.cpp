// An upload of any size streams to its blob: the server's resident memory
// stays flat while a 200 MiB attachment comes in, and the stored file is
// exactly the bytes sent. The client streams too: the form is sent piece by
// piece and hashed on the way, never held whole.

#include "test_support/content_fixture.hpp"
#include "test_support/raw_client.hpp"
#include "test_support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t upload_bytes = 200u << 20;
constexpr std::size_t piece_bytes = 1u << 20;
// As for the 1 GiB download: what a server holding a piece or two may grow
// by, far below the file.
constexpr std::size_t max_growth_bytes = 32u << 20;
constexpr std::string_view boundary = "velmora-large-upload";

// SHA-256 fed piece by piece, as lower-case hex.
class Sha256 {
public:
    Sha256() { EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr); }
    void update(std::string_view bytes) { EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()); }
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        std::string text;
        for (unsigned int i = 0; i < length; ++i)
            text += fmt::format("{:02x}", digest[i]);
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context { EVP_MD_CTX_new(), &EVP_MD_CTX_free };
};

std::string file_sha256(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    Sha256 hash;
    std::vector<char> buffer(piece_bytes);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    return hash.hex();
}

TEST(LargeUpload, TwoHundredMebibytesStreamToTheBlobWithFlatMemory)
{
    test::ContentFixture clinic;
    auto doctor = clinic.add_user({ .role = Role::Doctor });
    auto token = clinic.sign_in(doctor);
    auto notebook = clinic.add_notebook({ .owner_user_id = doctor.id });
    auto note = clinic.add_note({ .notebook_id = notebook, .title = "Scan", .created_by_user_id = doctor.id });

    auto server = test::ServerProcess::start({ .data_dir = clinic.data_dir() });
    // One small request first, so the baseline includes a served request.
    ASSERT_EQ(test::http_get(server->port(), "/api/notes/" + note, { { "authorization", "Bearer " + token } }).status, 200);
    [[maybe_unused]] auto before = test::process_memory(server->pid(), "VmHWM");

    std::string const part_head = fmt::format("--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"scan.bin\"\r\n"
                                              "Content-Type: application/octet-stream\r\n\r\n",
        boundary);
    std::string const form_tail = fmt::format("\r\n--{}--\r\n", boundary);
    std::string const head = fmt::format("POST /api/notes/{}/attachments HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                                         "Content-Type: multipart/form-data; boundary={}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        note, token, boundary, part_head.size() + upload_bytes + form_tail.size());

    test::RawClient client(server->port());
    ASSERT_TRUE(client.send(head + part_head));
    // Random bytes, each piece changed in its first bytes, so no piece
    // repeats another and no stretch looks like a delimiter.
    std::mt19937_64 random(20240601);
    std::string piece(piece_bytes, '\0');
    for (auto& byte : piece)
        byte = static_cast<char>(random());
    Sha256 sent;
    for (std::size_t offset = 0; offset < upload_bytes; offset += piece_bytes) {
        auto stamp = std::to_string(offset);
        piece.replace(0, stamp.size(), stamp);
        sent.update(piece);
        ASSERT_TRUE(client.send(piece)) << "the server stopped taking the body at byte " << offset;
    }
    ASSERT_TRUE(client.send(form_tail));
    auto const expected_hash = sent.hex();

    ASSERT_TRUE(client.wait_closed(60s)) << client.received().substr(0, 300);
    auto const& reply = client.received();
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply.substr(0, 300);
    auto json = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
    EXPECT_EQ(json["hash"], expected_hash);
    EXPECT_EQ(json["size_bytes"], upload_bytes);

#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer every freed piece waits in its quarantine, so
    // the peak says nothing of the server there.
    auto after = test::process_memory(server->pid(), "VmHWM");
    EXPECT_LT(after - before, max_growth_bytes) << "peak resident memory grew from " << before << " to " << after << " bytes";
#endif

    auto blob = clinic.data_dir() / "media" / expected_hash;
    ASSERT_TRUE(std::filesystem::exists(blob));
    EXPECT_EQ(std::filesystem::file_size(blob), upload_bytes);
    EXPECT_EQ(file_sha256(blob), expected_hash);
}

} // namespace
} // namespace velmora
