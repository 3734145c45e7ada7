// The .vmbak format: the strict base64, the two JSON records, and sealing
// and opening a file with every refusal of the reader, in its order.

#include "backup/backup_file.hpp"
#include "backup/backup_format.hpp"
#include "velmora/common/base64.hpp"
#include "velmora/test_support/files.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace velmora {
namespace {

using test::TempDir;

std::vector<unsigned char> bytes_of(std::string_view text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// ---- base64 ----

TEST(BackupBase64, EncodesWithPaddingAndDecodesOnlyTheCanonicalForm)
{
    EXPECT_EQ(base64_encode(bytes_of("")), "");
    EXPECT_EQ(base64_encode(bytes_of("f")), "Zg==");
    EXPECT_EQ(base64_encode(bytes_of("fo")), "Zm8=");
    EXPECT_EQ(base64_encode(bytes_of("foo")), "Zm9v");
    EXPECT_EQ(base64_encode(std::vector<unsigned char>(16, 0xFB)).size(), 24u);
    EXPECT_EQ(base64_encode(std::vector<unsigned char>(12, 0xFF)), "////////////////");

    struct Case {
        std::string_view text;
        bool accepted;
        std::string_view bytes;
    };
    Case const cases[] {
        { "", true, "" },
        { "Zg==", true, "f" },
        { "Zm8=", true, "fo" },
        { "Zm9v", true, "foo" },
        { "Zh==", false, "" },      // non-zero bits after the last byte
        { "Zm9=", false, "" },      // likewise with one padding character
        { "Zg", false, "" },        // padding missing
        { "Zg=", false, "" },       // length not a multiple of four
        { "Z===", false, "" },      // too much padding
        { "Zg==Zg==", false, "" },  // padding in the middle
        { "Zm 9v", false, "" },     // white space
        { "Zm9v\n", false, "" },
        { "Zm-_", false, "" },      // the URL-safe alphabet
    };
    for (auto const& c : cases) {
        auto decoded = base64_decode_strict(c.text);
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.text;
        if (decoded && c.accepted) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes) << c.text;
        }
    }
}

// ---- records ----

TEST(BackupRecords, HeaderIsCompactAndManifestIndentedInDeclarationOrder)
{
    BackupHeader header;
    header.salt_b64 = "AAAAAAAAAAAAAAAAAAAAAA==";
    header.nonce_b64 = "AAAAAAAAAAAAAAAA";
    header.created_at = "2025-03-04T09:05:07.120+00:00";
    EXPECT_EQ(write_backup_header(header),
        R"({"version":1,"kdf":"argon2id","argon2":{"m_kib":19456,"t":2,"p":1},"salt_b64":"AAAAAAAAAAAAAAAAAAAAAA==",)"
        R"("nonce_b64":"AAAAAAAAAAAAAAAA","created_at":"2025-03-04T09:05:07.120+00:00","source":"velmora-server 0.1.0"})");

    BackupManifest manifest { .created_at = "2025-03-04T09:05:07+00:00", .user_count = 3, .notebook_count = 2, .note_count = 7, .attachment_count = 1 };
    EXPECT_EQ(write_backup_manifest(manifest),
        "{\n  \"format_version\": 1,\n  \"source_server_version\": \"0.1.0\",\n  \"created_at\": \"2025-03-04T09:05:07+00:00\",\n"
        "  \"user_count\": 3,\n  \"notebook_count\": 2,\n  \"note_count\": 7,\n  \"attachment_count\": 1\n}");
    EXPECT_EQ(*read_backup_manifest(write_backup_manifest(manifest)), manifest);
    EXPECT_EQ(*read_backup_header(write_backup_header(header)), header);
}

TEST(BackupRecords, ReaderIsStrictAboutKeysAndIntegers)
{
    std::string const argon = R"("argon2":{"m_kib":19456,"t":2,"p":1})";
    std::string const rest = R"("salt_b64":"s","nonce_b64":"n","created_at":"c","source":"x")";
    auto header_with = [&](std::string version, std::string argon2) {
        return "{\"version\":" + version + ",\"kdf\":\"argon2id\"," + argon2 + "," + rest + "}";
    };
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    Case const cases[] {
        { "plain", header_with("1", argon), true },
        { "unknown key ignored", header_with("1", argon + ",\"extra\":[1,2]"), true },
        { "trailing white space", header_with("1", argon) + " \n\t ", true },
        { "array form", R"([1,"argon2id",[19456,2,1],"s","n","c","x"])", true },
        { "nested array form", header_with("1", R"("argon2":[65536,3,4])"), true },
        { "trailing text", header_with("1", argon) + " x", false },
        { "key twice", header_with("1", argon + ",\"kdf\":\"argon2id\""), false },
        { "nested key twice", header_with("1", R"("argon2":{"m_kib":1,"m_kib":1,"t":2,"p":1})"), false },
        { "argon2 missing", "{\"version\":1,\"kdf\":\"argon2id\"," + rest + "}", false },
        { "argon2 member missing", header_with("1", R"("argon2":{"m_kib":19456,"t":2})"), false },
        { "negative u32", header_with("-1", argon), false },
        { "u32 overflow", header_with("4294967296", argon), false },
        { "u32 largest", header_with("4294967295", argon), true },
        { "float", header_with("1.0", argon), false },
        { "string number", header_with("\"1\"", argon), false },
        { "short array", R"([1,"argon2id",[19456,2,1],"s","n","c"])", false },
        { "not an object", "42", false },
        { "syntax", "{", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_backup_header(c.text).has_value(), c.accepted) << c.name << ": " << c.text;

    EXPECT_EQ(read_backup_header(header_with("1", argon) + "x").error().find("syntax error") != std::string::npos, true);
    auto manifest = read_backup_manifest(R"({"format_version":1,"source_server_version":"0.1.0","created_at":"c",)"
                                         R"("user_count":-5,"notebook_count":0,"note_count":9223372036854775807,"attachment_count":0})");
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->user_count, -5);
    EXPECT_FALSE(read_backup_manifest(R"({"source_server_version":"0.1.0","created_at":"c","user_count":1,"notebook_count":0,)"
                                      R"("note_count":0,"attachment_count":0})")
                     .has_value());
}

// ---- sealing and opening ----

class BackupFileTest : public ::testing::Test {
protected:
    static constexpr std::string_view password = "correct horse";
    static constexpr std::string_view archive_text = "PK pretend archive bytes, any bytes will do";

    void SetUp() override
    {
        archive = dir.write_file("archive.zip", archive_text);
        ASSERT_TRUE(seal_backup(archive, dir / "sealed.vmbak", password).has_value());
        sealed = test::read_file(dir / "sealed.vmbak");
        header_length = static_cast<unsigned char>(sealed[4]) | static_cast<unsigned char>(sealed[5]) << 8;
    }

    // The sealed file with its header replaced (the length field follows).
    std::string with_header(std::string const& header) const
    {
        std::string out = "VMBK";
        auto n = static_cast<std::uint32_t>(header.size());
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((n >> (8 * i)) & 0xFF);
        return out + header + sealed.substr(8 + header_length);
    }
    std::string header_text() const { return sealed.substr(8, header_length); }

    // Opens `bytes` as an uploaded file; the error's display text, or "" on success.
    std::string open_text(std::string const& bytes, std::string_view with_password = password)
    {
        auto in = dir.write_file("in.vmbak", bytes);
        std::filesystem::remove(dir / "out.zip");
        auto opened = open_backup(in, with_password, dir / "out.zip");
        if (opened) {
            EXPECT_EQ(test::read_file(dir / "out.zip"), archive_text);
            return "";
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "out.zip")) << "unauthenticated bytes left behind";
        return opened.error().message();
    }

    TempDir dir;
    std::filesystem::path archive;
    std::string sealed;
    std::size_t header_length = 0;
};

TEST_F(BackupFileTest, LayoutIsMagicLengthHeaderCiphertextTag)
{
    EXPECT_EQ(sealed.substr(0, 4), "VMBK");
    EXPECT_EQ(sealed.size(), 8 + header_length + archive_text.size() + 16);
    auto header = read_backup_header(header_text());
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->salt_b64.size(), 24u);
    EXPECT_TRUE(header->salt_b64.ends_with("=="));
    EXPECT_EQ(header->nonce_b64.size(), 16u);
    EXPECT_TRUE(header->created_at.ends_with("+00:00"));
    EXPECT_EQ(sealed.find(archive_text), std::string::npos);
    EXPECT_EQ(open_text(sealed), "");
}

TEST_F(BackupFileTest, RefusalsComeInTheReadersOrder)
{
    auto header = header_text();
    auto replace = [&](std::string_view from, std::string_view to) {
        auto text = header;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    auto salt = read_backup_header(header)->salt_b64;
    auto nonce = read_backup_header(header)->nonce_b64;
    std::string flipped_ciphertext = sealed;
    flipped_ciphertext[8 + header_length + 3] ^= 0x01;
    std::string flipped_tag = sealed;
    flipped_tag.back() ^= 0x80;
    std::string flipped_salt = with_header(replace(salt, std::string(1, salt[0] == 'A' ? 'B' : 'A') + salt.substr(1)));

    struct Case {
        std::string name;
        std::string bytes;
        std::string expected; // "" = opens; ending in ": " = the start of the text
        std::string_view with_password = BackupFileTest::password;
    };
    Case const cases[] {
        { "seven bytes", "VMBK\x01\x00\x00", "bad request: not a Velmora backup file (wrong magic)" },
        { "empty", "", "bad request: not a Velmora backup file (wrong magic)" },
        { "other magic", "VMBJ" + sealed.substr(4), "bad request: not a Velmora backup file (wrong magic)" },
        { "short of the tag", sealed.substr(0, 8 + header_length + 15), "bad request: backup file is truncated" },
        { "huge header length", std::string("VMBK\xff\xff\xff\xff", 8) + "{}", "bad request: backup file is truncated" },
        { "truncated mid-ciphertext", sealed.substr(0, sealed.size() - 5), "forbidden: wrong backup password" },
        { "header not JSON", with_header(replace("{", "[")), "bad request: malformed header: " },
        { "version 2", with_header(replace("\"version\":1", "\"version\":2")), "bad request: unsupported backup format version: 2" },
        { "kdf capital", with_header(replace("\"argon2id\"", "\"Argon2id\"")), "bad request: unsupported kdf: Argon2id" },
        { "salt not canonical", with_header(replace(salt, salt.substr(0, 22) + "=A")), "bad request: bad salt b64: " },
        { "nonce URL-safe", with_header(replace(nonce, "-" + nonce.substr(1))), "bad request: bad nonce b64: " },
        { "nonce 16 bytes", with_header(replace(nonce, "AAAAAAAAAAAAAAAAAAAAAA==")), "bad request: nonce must be 12 bytes" },
        { "salt 4 bytes", with_header(replace(salt, "AAAAAA==")), "internal: argon2 derive: " },
        { "m_kib edited", with_header(replace("\"m_kib\":19456", "\"m_kib\":65536")), "" },
        { "created_at edited", with_header(replace("\"source\":\"velmora-server 0.1.0\"", "\"source\":\"elsewhere\"")), "" },
        { "extra key", with_header(replace("{\"version\"", "{\"comment\":\"hi\",\"version\"")), "" },
        { "header followed by blanks", with_header(header + "   "), "" },
        { "header followed by text", with_header(header + " x"), "bad request: malformed header: " },
        { "wrong password", sealed, "forbidden: wrong backup password", "incorrect horse" },
        { "empty password", sealed, "forbidden: wrong backup password", "" },
        { "flipped ciphertext bit", flipped_ciphertext, "forbidden: wrong backup password" },
        { "flipped tag bit", flipped_tag, "forbidden: wrong backup password" },
        { "flipped salt", flipped_salt, "forbidden: wrong backup password" },
        { "tag alone", with_header(header).substr(0, 8 + header_length) + std::string(16, '\0'), "forbidden: wrong backup password" },
    };
    for (auto const& c : cases) {
        auto got = open_text(c.bytes, c.with_password);
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size()) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << c.name;
    }
}

} // namespace
} // namespace velmora
