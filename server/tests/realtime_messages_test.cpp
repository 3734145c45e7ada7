// The realtime message catalogue: reading client frames, the sent_at form,
// and the server's messages written byte for byte.

#include "realtime/messages.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace velmora {
namespace {

// Pins down both directions of the realtime protocol: text from a client goes through
// parse_incoming_message and comes back as a ChatSend, a Ping or an error with a detail text, and
// the builders for server messages are compared with complete JSON strings. Between them sit the
// sent_at text and the message id, checked on their own. The tests share no state and the table
// rows are independent, so a row can be added without touching the others.
TEST(RealtimeMessages, ParseIncomingMessage)
{
    struct Case {
        std::string text;
        std::optional<IncomingMessage> expected; // nothing: a parse error
        char const* error_part = "";              // a part of the error's text
    };
    // A member nested `depth` levels down in all (the message object counts).
    auto ping_with_depth = [](std::size_t depth) {
        // The object is one level and the brackets supply the rest: a depth of 3 gives pad the
        // value [[]]. Depth must be at least 1, since depth - 1 is unsigned and would wrap at 0.
        return R"({"type":"presence.ping","pad":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // Strictness follows the message type. A second type is refused for both kinds; a second to or
    // body is refused for chat.send but ignored for presence.ping, which does not mind their value
    // types either. Unknown members may repeat, even inside nested objects. The last row is a
    // mebibyte of opening brackets that never close: it must fail for its depth and not as a
    // syntax error, so the limit has to act while the text is being read.
    Case const cases[] = {
        { R"({"type":"chat.send","to":"u-b","body":"hi"})", ChatSend { "u-b", "hi" } },
        { R"({"body":"hi","type":"chat.send"})", ChatSend { std::nullopt, "hi" } },
        { R"({"type":"chat.send","to":null,"body":"hi"})", ChatSend { std::nullopt, "hi" } },
        { " \t\r\n{\"type\":\"chat.send\",\"body\":\"\"}\n ", ChatSend { std::nullopt, "" } },
        { R"({"type":"chat.send","body":"hi","extra":{"x":1,"x":2},"extra":3})", ChatSend { std::nullopt, "hi" } },
        { R"({"type":"presence.ping"})", Ping {} },
        { R"({"type":"presence.ping","body":5,"to":7,"body":[]})", Ping {} },
        { R"({"type":"chat.send","type":"chat.send","body":"hi"})", std::nullopt, "duplicate field `type`" },
        { R"({"type":"presence.ping","type":"presence.ping"})", std::nullopt, "duplicate field `type`" },
        { R"({"type":"chat.send","body":"a","body":"b"})", std::nullopt, "duplicate field `body`" },
        { R"({"type":"chat.send","to":"a","to":null,"body":"b"})", std::nullopt, "duplicate field `to`" },
        { R"({"type":"Chat.Send","body":"hi"})", std::nullopt, "unknown variant `Chat.Send`" },
        { R"({"type":"chat.msg","body":"hi"})", std::nullopt, "unknown variant" },
        { R"({"type":7})", std::nullopt, "invalid type: integer `7`" },
        { R"({"body":"hi"})", std::nullopt, "missing field `type`" },
        { R"({"type":"chat.send","body":"hi"} x)", std::nullopt, "syntax error" },
        { R"({"type":"chat.send","body":"hi"}{})", std::nullopt, "syntax error" },
        { R"({"type":"chat.send","to":5,"body":"hi"})", std::nullopt, "invalid type: integer `5`, expected a string or null" },
        { R"({"type":"chat.send","body":5})", std::nullopt, "invalid type: integer `5`, expected a string" },
        { R"({"type":"chat.send"})", std::nullopt, "missing field `body`" },
        { R"(["chat.send","hi"])", std::nullopt, "invalid type: sequence" },
        { "not json", std::nullopt, "syntax error" },
        { "", std::nullopt, "syntax error" },
        { ping_with_depth(512), Ping {} },
        { ping_with_depth(513), std::nullopt, "nesting deeper than 512 levels" },
        { std::string(1024 * 1024, '['), std::nullopt, "nesting deeper than 512 levels" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_incoming_message(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error().detail;
            EXPECT_EQ(*parsed, *c.expected);
        } else {
            ASSERT_FALSE(parsed.has_value());
            // An empty error_part is found in any text, so a refused row has to name one for the
            // reason to be checked.
            EXPECT_NE(parsed.error().detail.find(c.error_part), std::string::npos) << parsed.error().detail;
            // The JSON library opens its exception texts with this tag; the detail must be worded
            // without it.
            EXPECT_EQ(parsed.error().detail.find("[json.exception"), std::string::npos) << parsed.error().detail;
        }
    }
}

TEST(RealtimeMessages, SentAtShowsTheFewestFractionDigitsThatAreExact)
{
    using namespace std::chrono;
    auto const base = sys_days { year { 2025 } / 1 / 2 } + hours { 3 } + minutes { 4 } + seconds { 5 };
    struct Case {
        nanoseconds fraction;
        char const* expected;
    };
    // Digits come in groups of three: 120 ms is written .120 and not .12, 123400 microseconds need
    // six digits, and a single nanosecond needs nine.
    Case const cases[] = {
        { nanoseconds { 0 }, "2025-01-02T03:04:05+00:00" },
        { milliseconds { 120 }, "2025-01-02T03:04:05.120+00:00" },
        { microseconds { 123400 }, "2025-01-02T03:04:05.123400+00:00" },
        { nanoseconds { 123456789 }, "2025-01-02T03:04:05.123456789+00:00" },
        { nanoseconds { 1 }, "2025-01-02T03:04:05.000000001+00:00" },
    };
    for (auto const& c : cases) {
        // The clock's own duration may be coarser than a nanosecond and the cast would then drop
        // digits, so the nine-digit rows rely on a system_clock that ticks in nanoseconds.
        auto time = time_point_cast<system_clock::duration>(base + c.fraction);
        EXPECT_EQ(sent_at_text(time), c.expected);
    }
    // Same second, with and without a fraction: text order is time order.
    EXPECT_LT(sent_at_text(time_point_cast<system_clock::duration>(base)),
        sent_at_text(time_point_cast<system_clock::duration>(base + milliseconds { 1 })));
}

TEST(RealtimeMessages, MessageIdsAreLowerCaseUuidVersion4)
{
    auto id = new_message_id();
    ASSERT_EQ(id.size(), 36u);
    // The id has groups of 8, 4, 4, 4 and 12 digits; position 14 opens the third group, where a
    // UUID keeps its version.
    EXPECT_EQ(id[14], '4');
    for (std::size_t i : { 8u, 13u, 18u, 23u })
        EXPECT_EQ(id[i], '-');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_NE(id, new_message_id());
}

TEST(RealtimeMessages, ServerMessagesAreCompactWithMembersInByteOrder)
{
    AuthUser ann { "u-a", "ann@clinic.test", "Ann", Role::Nurse };
    ChatTextRow to_all { "m-1", "u-a", std::nullopt, "say \"hi\" \\ back\nnow — é/ü\t\x01", "2025-01-02T03:04:05+00:00" };
    ChatTextRow direct { "m-2", "u-a", "u-b", "hi", "2025-01-02T03:04:05.120+00:00" };
    ChatShareRow share { "m-3", "u-a", "u-b", "shared the docket \"Doe\" with you", "2025-01-02T03:04:05+00:00", "notebook", "17", "Doe" };

    struct Case {
        std::string actual;
        char const* expected;
    };
    // Members are sorted by name whatever order the builder takes its arguments in, so type lands
    // between online and user in the welcome message. An absent recipient is written as null, not
    // left out, and the notebook number 27 goes out as a string.
    Case const cases[] = {
        { welcome_message(ann, { { "u-a", "Ann" }, { "u-b", "Bob" } }),
            R"({"online":[{"display_name":"Ann","user_id":"u-a"},{"display_name":"Bob","user_id":"u-b"}],"type":"welcome","user":{"display_name":"Ann","email":"ann@clinic.test","id":"u-a","role":"nurse"}})" },
        { presence_joined_message("u-a", "Ann"), R"({"display_name":"Ann","type":"presence.joined","user_id":"u-a"})" },
        { presence_left_message("u-a", "Ann"), R"({"display_name":"Ann","type":"presence.left","user_id":"u-a"})" },
        { chat_text_message(to_all, "Ann"),
            "{\"body\":\"say \\\"hi\\\" \\\\ back\\nnow — é/ü\\t\\u0001\",\"from\":{\"display_name\":\"Ann\",\"user_id\":\"u-a\"},\"id\":\"m-1\",\"kind\":\"text\",\"sent_at\":\"2025-01-02T03:04:05+00:00\",\"to\":null,\"type\":\"chat.msg\"}" },
        { chat_text_message(direct, "Ann"),
            R"({"body":"hi","from":{"display_name":"Ann","user_id":"u-a"},"id":"m-2","kind":"text","sent_at":"2025-01-02T03:04:05.120+00:00","to":"u-b","type":"chat.msg"})" },
        { chat_share_message(share, "Ann"),
            R"({"body":"shared the docket \"Doe\" with you","from":{"display_name":"Ann","user_id":"u-a"},"id":"m-3","kind":"share","sent_at":"2025-01-02T03:04:05+00:00","shared_target_id":"17","shared_target_kind":"notebook","shared_target_name":"Doe","to":"u-b","type":"chat.msg"})" },
        { chat_read_message("u-a", std::nullopt, "2025-01-02T03:04:05+00:00"),
            R"({"by_user_id":"u-a","type":"chat.read","up_to_sent_at":"2025-01-02T03:04:05+00:00","with_user_id":null})" },
        { chat_read_message("u-a", std::string("u-b"), "2025-01-02T03:04:05+00:00"),
            R"({"by_user_id":"u-a","type":"chat.read","up_to_sent_at":"2025-01-02T03:04:05+00:00","with_user_id":"u-b"})" },
        { note_updated_message("Ann", "u-a", "n-1", "Visit", "2025-01-02 03:04:05"),
            R"({"by_display_name":"Ann","by_user_id":"u-a","note_id":"n-1","title":"Visit","type":"note.updated","updated_at":"2025-01-02 03:04:05"})" },
        { notebook_created_message("Dr \"A\"", "u-a", 27),
            R"({"by_display_name":"Dr \"A\"","by_user_id":"u-a","notebook_id":"27","type":"notebook.created"})" },
        { pong_message(), R"({"type":"pong"})" },
        { error_message(ErrorCode::BadRequest, "body cannot be empty"), R"({"code":"bad_request","message":"body cannot be empty","type":"error"})" },
        { error_message(ErrorCode::Internal, "could not save message"), R"({"code":"internal","message":"could not save message","type":"error"})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

} // namespace
} // namespace velmora
