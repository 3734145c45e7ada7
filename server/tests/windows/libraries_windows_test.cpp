// The server's libraries as the Windows build links them (scripts/install-windows-deps),
// run under Wine: each is called once the way the server calls it, so a library
// built without a part the server needs, or needing a data file or DLL that is
// not there, fails here before it fails in the server.
#include "velmora/test_support/wine_test.hpp"

#include <argon2.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/url/parse.hpp>
#include <CLI/CLI.hpp>
#include <date/date.h>
#include <fmt/format.h>
#include <gumbo.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sqlite3.h>
#include <unicode/casemap.h>
#include <unicode/bytestream.h>
#include <unicode/uchar.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using velmora::test::wine::TempDir;

// Two lowercase digits per byte, with a leading zero kept, so the text is exactly twice `size`
// long and can be compared with a published digest.
std::string hex(unsigned char const* bytes, unsigned size)
{
    std::string text;
    for (unsigned i = 0; i < size; ++i)
        text += fmt::format("{:02x}", bytes[i]);
    return text;
}

TEST(WindowsLibraries, OpenSslMakesATlsContextHashesAndDrawsRandomBytes)
{
    // Asio's context over OpenSSL, set up as the server's listener does.
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2
        | boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::single_dh_use);
    EXPECT_EQ(SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION), 1);
    // OpenSSL returns 1 here when at least one cipher of the list can be used, so this fails for a
    // build that has neither of the two families. The list governs TLS 1.2; TLS 1.3 suites are set
    // by another call.
    EXPECT_EQ(SSL_CTX_set_cipher_list(context.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20"), 1);

    // The buffer has room for the longest digest OpenSSL makes. EVP_Digest sets `size` to the
    // length really written, 32 for SHA-256, and just that much goes into the hex text.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned size = 0;
    ASSERT_EQ(EVP_Digest("abc", 3, digest.data(), &size, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(hex(digest.data(), size), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Windows' random source through OpenSSL's default provider.
    std::array<unsigned char, 32> random {};
    EXPECT_EQ(RAND_bytes(random.data(), static_cast<int>(random.size())), 1);
    // The array began as zeros, so a call that claimed success without filling it shows here. Real
    // random bytes would be all zero once in 2^256 draws.
    EXPECT_NE(random, (std::array<unsigned char, 32> {}));
}

TEST(WindowsLibraries, IcuMapsCaseAndReadsPropertiesWithoutADataFile)
{
    struct Case {
        std::string_view text;
        std::string_view lower;
        std::string_view upper;
    };
    // Full mappings (ß, final sigma, dotted capital I), as the root locale gives them.
    Case const cases[] = {
        { "Ärzte ÖFFNEN", "ärzte öffnen", "ÄRZTE ÖFFNEN" },
        { "Straße", "straße", "STRASSE" },
        { "ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2", "ΟΔΟΣ" },
        { "İ", "i\u0307", "İ" },
    };
    for (auto const& c : cases) {
        // The sinks append to their strings, so both strings must start empty for each case.
        std::string lower, upper;
        UErrorCode status = U_ZERO_ERROR;
        icu::StringByteSink<std::string> lower_sink(&lower), upper_sink(&upper);
        icu::StringPiece const source(c.text.data(), static_cast<int32_t>(c.text.size()));
        icu::CaseMap::utf8ToLower("", 0, source, lower_sink, nullptr, status);
        icu::CaseMap::utf8ToUpper("", 0, source, upper_sink, nullptr, status);
        // ICU calls do nothing when `status` already holds a failure, so one check after both
        // covers the lowercase call as well.
        ASSERT_FALSE(U_FAILURE(status)) << u_errorName(status);
        EXPECT_EQ(lower, c.lower) << c.text;
        EXPECT_EQ(upper, c.upper) << c.text;
    }
    EXPECT_EQ(u_charType(U'É'), U_UPPERCASE_LETTER);
    EXPECT_EQ(u_charType(U'\u200B'), U_FORMAT_CHAR);
    EXPECT_TRUE(u_hasBinaryProperty(U'\u0301', UCHAR_GRAPHEME_EXTEND));
    EXPECT_TRUE(u_isUAlphabetic(U'ж'));
    EXPECT_TRUE(u_isUWhiteSpace(U'\u3000'));
    // The mask turns the character's category into a single bit, so the AND is nonzero just when
    // U+0663, an Arabic-Indic digit, counts as a decimal digit.
    EXPECT_NE(U_GET_GC_MASK(U'\u0663') & U_GC_ND_MASK, 0u);
}

TEST(WindowsLibraries, LibzipWritesAndReadsADeflatedArchiveAtANonAsciiPath)
{
    TempDir folder;
    // libzip takes UTF-8 paths on Windows, as the server's paths are inside.
    auto const path = folder.path() / L"Donn\u00e9es.zip";
    // In C++20 u8string() holds char8_t, which zip_open does not take, so the bytes are copied
    // unchanged into a plain string.
    auto const utf8_path = [&] {
        auto const text = path.u8string();
        return std::string(text.begin(), text.end());
    }();
    std::string const text(10'000, 'a');

    int error = 0;
    zip_t* archive = zip_open(utf8_path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    ASSERT_NE(archive, nullptr) << error;
    // The final 0 leaves the buffer with the caller. libzip reads it when the archive is closed,
    // not here, so `text` must live and stay unchanged until zip_close.
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    ASSERT_NE(source, nullptr);
    zip_int64_t const index = zip_file_add(archive, "note.txt", source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9), 0);
    // Compression and writing happen in this call. On success it also frees `archive`, so the
    // pointer must not be used again until the next zip_open; on failure the handle stays valid,
    // which lets the message be read from it.
    ASSERT_EQ(zip_close(archive), 0) << zip_error_strerror(zip_get_error(archive));
    ASSERT_TRUE(std::filesystem::exists(path));
    // Stored without compression the entry alone would take 10,000 bytes, so a size below 1,000
    // shows that deflate was really used.
    EXPECT_LT(std::filesystem::file_size(path), 1'000u);

    archive = zip_open(utf8_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << error;
    ASSERT_EQ(zip_get_num_entries(archive, 0), 1);
    EXPECT_STREQ(zip_get_name(archive, 0, 0), "note.txt");
    zip_file_t* file = zip_fopen_index(archive, 0, 0);
    ASSERT_NE(file, nullptr);
    // One byte more than expected is asked for, so an entry that came back too long would return
    // 10,001 and not pass as 10,000. The spare byte is dropped before the texts are compared.
    std::string read(text.size() + 1, '\0');
    EXPECT_EQ(zip_fread(file, read.data(), read.size()), static_cast<zip_int64_t>(text.size()));
    read.resize(text.size());
    EXPECT_EQ(read, text);
    zip_fclose(file);
    zip_discard(archive);
}

TEST(WindowsLibraries, Argon2GivesTheReferenceHashAndVerifiesIt)
{
    std::array<char, 128> encoded {};
    // Two passes over 1 << 16 KiB, which is 64 MiB, in one lane. The encoded text carries these
    // settings and the salt, so verifying needs nothing but that text and the password. It is 86
    // characters plus the terminator, well within the 128 bytes.
    ASSERT_EQ(argon2id_hash_encoded(2, 1 << 16, 1, "password", 8, "somesalt", 8, 32, encoded.data(), encoded.size()), ARGON2_OK);
    EXPECT_STREQ(encoded.data(), "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc");
    EXPECT_EQ(argon2id_verify(encoded.data(), "password", 8), ARGON2_OK);
    EXPECT_EQ(argon2id_verify(encoded.data(), "passwore", 8), ARGON2_VERIFY_MISMATCH);
    // Lanes on threads: the server hashes with more than one.
    EXPECT_EQ(argon2id_hash_encoded(1, 1 << 12, 4, "password", 8, "somesalt", 8, 32, encoded.data(), encoded.size()), ARGON2_OK);
}

TEST(WindowsLibraries, GumboParsesAFragmentWithItsOwnAllocator)
{
    // Static, because the allocator must convert to a plain function pointer: a lambda may use a
    // static without capturing it, but a capture would rule out the conversion.
    static int allocations = 0;
    GumboOptions options = kGumboDefaultOptions;
    // Gumbo 0.10.1's interface, which the ENEX reader's arena relies on.
    options.allocator = [](void*, size_t size) { ++allocations; return std::malloc(size); };
    options.deallocator = [](void*, void* block) { std::free(block); };
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    std::string const html = "<p>Hello <b>world</b> &amp; you</p>";
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    ASSERT_NE(output, nullptr);
    GumboNode const* html_node = output->root;
    // In fragment mode the root is an html element that holds the parsed nodes directly, with no
    // head or body between, so its one child is the paragraph.
    ASSERT_EQ(html_node->v.element.children.length, 1u);
    auto const* p = static_cast<GumboNode const*>(html_node->v.element.children.data[0]);
    ASSERT_EQ(p->type, GUMBO_NODE_ELEMENT);
    EXPECT_EQ(p->v.element.tag, GUMBO_TAG_P);
    ASSERT_EQ(p->v.element.children.length, 3u);
    auto const* b = static_cast<GumboNode const*>(p->v.element.children.data[1]);
    EXPECT_STREQ(gumbo_normalized_tagname(b->v.element.tag), "b");
    EXPECT_STREQ(static_cast<GumboNode const*>(p->v.element.children.data[2])->v.text.text, " & you");
    EXPECT_GT(allocations, 0);
    // Must get the same options as the parse, so that blocks go back through the matching
    // deallocator. The nodes read above are gone after this.
    gumbo_destroy_output(&options, output);
}

TEST(WindowsLibraries, BoostParsesAUrlAndAsioTalksOverLoopback)
{
    auto const url = boost::urls::parse_uri("https://clinic.example:8443/notes/a%20b?tag=x#top");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host(), "clinic.example");
    EXPECT_EQ(url->port_number(), 8443);
    EXPECT_EQ(url->path(), "/notes/a b");
    EXPECT_FALSE(boost::urls::parse_uri("http://[::1").has_value());

    boost::beast::http::request<boost::beast::http::string_body> request { boost::beast::http::verb::get, "/api/health", 11 };
    EXPECT_EQ(request.method_string(), "GET");

    boost::asio::io_context io;
    // Port 0 lets the system pick a free one; the client learns it from local_endpoint().
    boost::asio::ip::tcp::acceptor acceptor(io, { boost::asio::ip::make_address("127.0.0.1"), 0 });
    boost::asio::ip::tcp::socket server(io), client(io);
    std::array<char, 4> received {};
    acceptor.async_accept(server, [&](boost::system::error_code error) {
        ASSERT_FALSE(error) << error.message();
        boost::asio::async_read(server, boost::asio::buffer(received), [](boost::system::error_code, std::size_t) { });
    });
    client.async_connect(acceptor.local_endpoint(), [&](boost::system::error_code error) {
        ASSERT_FALSE(error) << error.message();
        boost::asio::async_write(client, boost::asio::buffer("ping", 4), [](boost::system::error_code, std::size_t) { });
    });
    // Returns as soon as no work is left, so 20 seconds is a limit and not a wait. An ASSERT
    // inside a handler leaves just that handler; `received` then stays zeros and the comparison
    // below fails too.
    io.run_for(20s);
    EXPECT_EQ(std::string(received.data(), received.size()), "ping");
}

TEST(WindowsLibraries, SqliteFindsWordsWithFts5)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    char* message = nullptr;
    int const created = sqlite3_exec(db,
        "CREATE VIRTUAL TABLE notes USING fts5(body, tokenize = 'unicode61 remove_diacritics 2');"
        "INSERT INTO notes(body) VALUES ('Fièvre depuis hier'), ('Contrôle de la tension');",
        nullptr, nullptr, &message);
    ASSERT_EQ(created, SQLITE_OK) << (message ? message : "");
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rowid FROM notes WHERE notes MATCH ?1", -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_text(statement, 1, "controle", -1, SQLITE_STATIC);
    // The plain "controle" has to find "Contrôle", which works because the tokenizer strips
    // accents from the indexed words and the query alike. That text was inserted second, hence
    // rowid 2.
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 2);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    // The statement must go first: sqlite3_close refuses to close a connection that still has one
    // open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST(WindowsLibraries, FmtCli11DateAndJsonWork)
{
    EXPECT_EQ(fmt::format("{:>5}|{}", 42, "x"), "   42|x");

    CLI::App app;
    std::string data_dir;
    app.add_option("--data-dir", data_dir);
    char const* arguments[] = { "velmora-server", "--data-dir", "C:\\Velmora" };
    app.parse(3, arguments);
    EXPECT_EQ(data_dir, "C:\\Velmora");

    using namespace date;
    EXPECT_EQ(date::format("%F", sys_days { 2026_y / December / 16 }), "2026-12-16");

    auto const json = nlohmann::json::parse(R"({"name":"Zoë","tags":[1,2]})");
    EXPECT_EQ(json["name"], "Zoë");
    // Keys come out in sorted order, which here is also the order of the input, and ë stays as
    // UTF-8 because dump() escapes non-ASCII text just on request.
    EXPECT_EQ(json.dump(), R"({"name":"Zoë","tags":[1,2]})");
}

} // namespace
