// The streaming multipart reader: forms as clients write them, malformed
// forms, the named bounds, and the same events whatever the piece sizes.

#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

using multipart::Reader;

// Every event of a form as text, read in pieces of `piece` bytes:
// "begin name|filename|type", "data …" (pieces joined), "end", "done", or
// "error …" last.
std::vector<std::string> read_form(std::string const& body, std::size_t piece, std::string const& boundary = "B")
{
    Reader reader(boundary);
    std::vector<std::string> events;
    std::size_t offset = 0;
    // The reader is pulled: next is called until it asks for input, and only then is a piece fed.
    // The loop ends only at done or an error, so after end_of_input the reader must soon report
    // one of them, or the test hangs.
    while (true) {
        auto event = reader.next();
        if (!event) {
            events.push_back("error " + event.error());
            return events;
        }
        switch (event->kind) {
        case Reader::EventKind::NeedMore:
            // The offset grows by whole pieces and can pass the end of the body, hence the
            // comparison with >=. The last piece is shortened by substr.
            if (offset >= body.size()) {
                reader.end_of_input();
            } else {
                reader.feed(std::string_view(body).substr(offset, piece));
                offset += piece;
            }
            break;
        case Reader::EventKind::PartBegin:
            // A missing value is shown as "-", so a part without headers gives "begin -|-|-".
            events.push_back("begin " + event->headers.name.value_or("-") + "|" + event->headers.filename.value_or("-") + "|"
                + event->headers.content_type.value_or("-"));
            break;
        case Reader::EventKind::Data:
            // Neighbouring data events become one entry, because how the data is split depends on
            // the piece size. An empty part must cause no data event at all, since even an empty
            // one would add a "data " entry.
            if (events.empty() || events.back().rfind("data ", 0) != 0)
                events.push_back("data ");
            events.back() += event->data;
            break;
        case Reader::EventKind::PartEnd:
            events.push_back("end");
            break;
        case Reader::EventKind::Done:
            events.push_back("done");
            // Returns without feeding the rest, so in small pieces the epilogue may never reach
            // the reader.
            return events;
        }
    }
}

TEST(MultipartReader, FormsAndTheirEvents)
{
    struct Case {
        char const* name;
        std::string body;
        std::vector<std::string> events;
    };
    // A delimiter inside a part counts only after a full CRLF, so "x--B\n--B\r--B--" stays data.
    // In the unfinished part, "abc" is never reported: the form ends while the reader still holds
    // these bytes back.
    Case const cases[] = {
        { "one file part", "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n--B--\r\n",
            { "begin file|a.txt|text/plain", "data hello", "end", "done" } },
        { "preamble, padding and epilogue ignored", "junk\r\n--B  \r\nContent-Disposition: form-data; name=x\r\n\r\n1\r\n--B--\r\nafter",
            { "begin x|-|-", "data 1", "end", "done" } },
        { "escaped quote and semicolon in a file name", "--B\r\ncontent-disposition: form-data; filename=\"a\\\"b;c\"; name=\"file\"\r\n\r\n\r\n--B--",
            { "begin file|a\"b;c|-", "end", "done" } },
        { "no headers at all", "--B\r\n\r\nabc\r\n--B--", { "begin -|-|-", "data abc", "end", "done" } },
        { "data that looks like a boundary", "--B\r\nContent-Disposition: form-data; name=f\r\n\r\nx--B\n--B\r--B--\r\n--B--",
            { "begin f|-|-", "data x--B\n--B\r--B--", "end", "done" } },
        { "two parts", "--B\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--B\r\nContent-Disposition: form-data; name=b\r\n\r\n2\r\n--B--",
            { "begin a|-|-", "data 1", "end", "begin b|-|-", "data 2", "end", "done" } },
        { "empty body", "", { "error unexpected end of form before the first boundary" } },
        { "unfinished part", "--B\r\nContent-Disposition: form-data; name=f\r\n\r\nabc",
            { "begin f|-|-", "error unexpected end of form in a part" } },
        { "garbage after a delimiter", "--B?\r\n", { "error malformed boundary line" } },
        { "header without a colon", "--B\r\nnonsense\r\n\r\nx\r\n--B--", { "error malformed part header" } },
        { "open quote", "--B\r\nContent-Disposition: form-data; name=\"f\r\n\r\nx\r\n--B--", { "error malformed content-disposition header" } },
    };
    for (auto const& c : cases) {
        // The piece is larger than any body in the table, so the reader gets the form in one feed.
        auto whole = read_form(c.body, 1 << 20);
        EXPECT_EQ(whole, c.events) << c.name;
        // The same events, fed a byte at a time.
        EXPECT_EQ(read_form(c.body, 1), whole) << c.name;
    }
}

TEST(MultipartReader, BoundaryFromTheContentType)
{
    struct Case {
        std::string content_type;
        std::optional<std::string> boundary;
    };
    // The media type and the parameter name match in any letter case, and a quoted value may
    // contain a space. An empty boundary, or one a single character over the limit, gives no
    // boundary.
    Case const cases[] = {
        { "multipart/form-data; boundary=abc", "abc" },
        { "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b\"", "a b" },
        { "multipart/form-data", std::nullopt },
        { "multipart/form-data; boundary=", std::nullopt },
        { "multipart/mixed; boundary=abc", std::nullopt },
        { "application/json", std::nullopt },
        { "multipart/form-data; boundary=" + std::string(multipart::max_boundary_length + 1, 'x'), std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(multipart::boundary_of(c.content_type), c.boundary) << c.content_type;
}

TEST(MultipartReader, NamedBoundsRefuseOversizedForms)
{
    // The padding alone is as long as the limit, so the header name in front of it takes the block
    // over.
    std::string long_headers = "--B\r\nX-Pad: " + std::string(multipart::max_part_header_bytes, 'a') + "\r\n\r\nx\r\n--B--";
    // The number is part of the expected text, so changing the limit means changing this line too;
    // the same goes for the 1000 parts below.
    EXPECT_EQ(read_form(long_headers, 4096).back(), "error part headers longer than 16384 bytes");

    std::string many;
    // Using <= writes one part more than allowed. Each part is a delimiter line, the blank line
    // that ends its empty headers, and the CRLF that belongs to the next delimiter.
    for (std::size_t i = 0; i <= multipart::max_parts; ++i)
        many += "--B\r\n\r\n\r\n";
    EXPECT_EQ(read_form(many + "--B--", 4096).back(), "error more than 1000 parts");
}

// Random bytes around real delimiters, in random pieces: the reader ends
// every time with done or an error, and never reports more data than it got.
TEST(MultipartReader, HostileInputEndsCleanly)
{
    // The fixed seed gives the same forms on every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    // The NUL atom is built by length, because the literal "\0" would turn into an empty string.
    std::vector<std::string> atoms = { "--B", "\r\n", "\r\n\r\n", "--", ":", ";", "\"", "name=file", "Content-Disposition: form-data",
        "x", "\\", " ", std::string(1, '\0') };
    for (int round = 0; round < 2000; ++round) {
        std::string body;
        // Between 0 and 39 atoms; with 0 the body is empty and must end in an error.
        auto count = random() % 40;
        for (unsigned i = 0; i < count; ++i)
            body += atoms[random() % atoms.size()];
        auto events = read_form(body, 1 + random() % 7);
        ASSERT_FALSE(events.empty());
        auto const& last = events.back();
        EXPECT_TRUE(last == "done" || last.rfind("error ", 0) == 0) << last;
        std::size_t data_bytes = 0;
        for (auto const& event : events)
            if (event.rfind("data ", 0) == 0)
                data_bytes += event.size() - 5;
        EXPECT_LE(data_bytes, body.size());
    }
}

} // namespace
} // namespace velmora
