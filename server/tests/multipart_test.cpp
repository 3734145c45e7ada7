// The streaming multipart/form-data parser: the boundary from the content
// type, fields and their data fed in every split, and bodies that break the
// format.

#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Checks the boundary reader against a table of content types, then runs the streaming parser over
// whole and broken bodies. parse() drives one parser from start to end and writes its events as a
// single string, so a case compares a complete run. The same form is fed in pieces of several
// sizes, which must not change that string.
TEST(MultipartBoundary, FromTheContentType)
{
    struct Case {
        std::string_view content_type;
        std::optional<std::string> boundary;
    };
    // Type and parameter names match in any letter case, and a quoted value keeps its blank and
    // semicolon. An empty value counts as no boundary, and multipart/mixed is refused although it
    // names one.
    Case const cases[] {
        { "multipart/form-data; boundary=abc", "abc" },
        { "Multipart/Form-Data;BOUNDARY=\"a b;c\"", "a b;c" },
        { "multipart/form-data; charset=utf-8; boundary=xyz", "xyz" },
        { "multipart/form-data", std::nullopt },
        { "multipart/form-data; boundary=", std::nullopt },
        { "multipart/mixed; boundary=abc", std::nullopt },
        { "application/json", std::nullopt },
        { "", std::nullopt },
        { "multipart/form-data; boundary=" + std::string(71, 'x'), std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
}

// Feeds `body` in pieces of `step` bytes and writes the events as text:
// "[name|filename]data…/" per field, "." at the end; or "error: …".
std::string parse(std::string_view body, std::size_t step)
{
    // The boundary is fixed here, so the test bodies must use XyZ for their delimiters.
    MultipartParser parser("XyZ");
    std::string out;
    std::size_t fed = 0;
    for (;;) {
        auto event = parser.next();
        // The text gathered so far stays in front of the error, so a body that fails late still
        // shows which events came before.
        if (!event)
            return out + "error: " + event.error();
        switch (event->kind) {
        case MultipartEvent::Kind::NeedMore:
            // Once the body is used up, finish_input() says that nothing follows. The parser must
            // then reach Done or an error, or this loop would not end.
            if (fed >= body.size()) {
                parser.finish_input();
            } else {
                // substr() cuts the last piece to what is left, so `fed` grows by the real piece
                // size and stops exactly at body.size().
                auto piece = body.substr(fed, step);
                fed += piece.size();
                parser.feed(piece);
            }
            break;
        case MultipartEvent::Kind::PartStart:
            out += "[" + event->part.name + "|" + event->part.filename.value_or("-") + "]";
            break;
        // A field's data may come in several events. They are joined without a mark, so the result
        // does not depend on where the pieces were cut.
        case MultipartEvent::Kind::Data:
            out += event->data;
            break;
        case MultipartEvent::Kind::PartEnd:
            out += "/";
            break;
        case MultipartEvent::Kind::Done:
            return out + ".";
        }
    }
}

TEST(MultipartParser, FieldsInEverySplit)
{
    // The lines --XyQ and --Xy only begin like the delimiter and must come out as data. The form
    // also has blanks after a boundary, a lower-case header name, an unquoted name, an empty
    // field, and text before and after the parts that must be dropped.
    std::string const form = "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.vmbak\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\nbin\r\n--XyQ\r\n--Xy\r\n"
                             "--XyZ  \r\ncontent-disposition: form-data; name=password\r\n\r\nsecret\r\n--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--XyZ--\r\nepilogue";
    // Step 1 splits every delimiter and header across feeds, while 4096 hands over the whole form
    // at once.
    for (std::size_t step : { 1, 2, 3, 7, 64, 4096 })
        EXPECT_EQ(parse(form, step), "[file|b.vmbak]bin\r\n--XyQ\r\n--Xy/[password|-]secret/[empty|-]/.") << step;
}

TEST(MultipartParser, BrokenBodies)
{
    struct Case {
        std::string_view name;
        std::string body;
        std::string expected;
    };
    Case const cases[] {
        { "no boundary at all", "just text", "error: incomplete multipart stream: no opening boundary" },
        { "ends inside a field", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc", "[a|-]" },
        { "no closing delimiter", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc\r\n--XyZ", "[a|-]abc/" },
        { "headers never end", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n", "error: incomplete multipart stream: part headers not ended" },
        { "huge headers", "--XyZ\r\nX: " + std::string(20'000, 'h'), "error: part headers exceed 16384 bytes" },
        { "no name", "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--", "error: part has no form-data name" },
        { "not form-data", "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--", "error: part is not form-data" },
        { "garbage after boundary", "--XyZ!!\r\n", "error: boundary not followed by a line break" },
    };
    for (auto const& c : cases) {
        auto got = parse(c.body, 5);
        // An expected text that begins with "error: " must match in full. The others are only a
        // prefix, because the body stops in the middle: some data may come out before the error
        // about the incomplete stream.
        if (c.expected.starts_with("error: "))
            EXPECT_EQ(got, c.expected) << c.name;
        else
            EXPECT_TRUE(got.starts_with(c.expected) && got.find("error: incomplete multipart stream") != std::string::npos) << c.name << ": " << got;
    }
}

} // namespace
} // namespace velmora
