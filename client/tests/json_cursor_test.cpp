// The one-pass cursor and the page's message split with it: whatever they
// take, the strict reader takes too, and they refuse what it refuses.

#include "shell/bridge_message.hpp"
#include "text/json_cursor.hpp"

#include "velmora/common/strict_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora {
namespace {

// Long enough that the word-at-a-time scan meets each character in a
// different place of its word.
std::string long_string_with(std::string_view inside, std::size_t before)
{
    // Moving `inside` by 0 to 8 characters takes it through all offsets of an eight-byte word and
    // on into the next. The 11 characters behind it keep the closing quote more than such a word
    // away.
    return "\"" + std::string(before, 'A') + std::string(inside) + std::string(11, 'z') + "\"";
}

// No expected results are listed: the strict reader decides for each text, and the cursor has to
// come to the same answer.
TEST(JsonCursor, SkipsExactlyTheValuesTheStrictReaderTakes)
{
    // Good values come first, then repeated keys, malformed numbers and literals, lone surrogates,
    // raw control characters and broken UTF-8. The arrays 512 and 513 deep make both readers agree
    // on nesting as well.
    std::vector<std::string> texts = {
        R"({"a":[1,-0,2.5,-3e+7,4E-2,true,false,null,"x"],"b":{}})",
        R"( [ ] )",
        R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")",
        "\"é😀\"",
        R"({"a":1,"a":2})",
        R"({"a":{"b":1,"b":1}})",
        R"([{"k":1},{"k":1}])",
        R"([01])", R"([1.])", R"([.5])", R"([-])", R"([1e])", R"([+1])", R"([0x1])",
        R"([tru])", R"([nul])", R"([1,])", R"({"a":1,})", R"({"a"})", R"({1:2})",
        R"("\ud800")", R"("\udc00")", R"("\x")", "\"a\tb\"", "\"\xC3(\"", "\"\xff\"",
        "[1] [2]", "", "   ", "[",
        std::string(512, '[') + std::string(512, ']'),
        std::string(513, '[') + std::string(513, ']'),
    };
    for (std::size_t before = 0; before < 9; ++before)
        for (std::string_view inside : { "", "\\\"", "\\\\", "\t", "\x01", "\x7f", "é", "\xC3(", "\"" })
            texts.push_back(long_string_with(inside, before));
    for (auto const& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        text::JsonCursor cursor(text);
        // Both halves are needed. In "[1] [2]" the first value is skipped without trouble, and
        // only at_end shows that more text follows.
        bool const skipped = cursor.skip_value() && cursor.at_end();
        EXPECT_EQ(skipped, parse_json_strict(text).has_value());
    }
}

// Large strings can be handed on without a copy as long as they hold no escape; this pins down
// when that is the case.
TEST(JsonCursor, StringsAreViewsOfTheTextUnlessEscaped)
{
    struct Case {
        std::string_view text;
        std::optional<std::string_view> decoded;
        bool in_text; // the view points into the text itself
    };
    Case const cases[] = {
        { R"("iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB")", "iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB", true },
        { R"("")", "", true },
        { R"("é \u00e9")", "é é", false },
        { R"("a\/b")", "a/b", false },
        { R"("a\qb")", std::nullopt, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // Room for decoded characters when the text cannot be used as it stands. It has to outlive
        // the view.
        std::string scratch;
        std::string_view view;
        text::JsonCursor decoding(c.text);
        // An unknown escape such as \q must make the call fail. After a failure the view means
        // nothing, so the case ends here.
        ASSERT_EQ(decoding.string(view, scratch), c.decoded.has_value());
        if (!c.decoded)
            continue;
        EXPECT_EQ(view, *c.decoded);
        // Compares addresses, not content. For the empty string the view must still point between
        // the two quotes, at offset 1 of 2, and not be null.
        EXPECT_EQ(view.data() >= c.text.data() && view.data() < c.text.data() + c.text.size(), c.in_text);
        text::JsonCursor plain(c.text);
        // A fresh cursor is used because the first has already moved past the string. This call
        // must accept just the strings that need no decoding.
        EXPECT_EQ(plain.unescaped_string(view), c.in_text);
    }
}

TEST(BridgeMessage, SplitsTheCommandFromItsArgumentsText)
{
    struct Case {
        std::string_view message;
        std::optional<std::string_view> command; // nullopt: malformed
        std::string_view arguments;
    };
    Case const cases[] = {
        { R"({"cmd":"export_notebook_markdown","args":{"notebook":{"name":"A"},"destDir":"d"}})", "export_notebook_markdown",
            R"({"notebook":{"name":"A"},"destDir":"d"})" },
        { R"( { "args" : { "x" : [1, "}"] } , "cmd" : "c\u0061" } )", "ca", R"({ "x" : [1, "}"] })" },
        { R"({"cmd":"c"})", "c", "{}" },
        { R"({"cmd":"c","args":null})", "c", "{}" },
        { R"({"cmd":"c","args":{},"id":[1,{"k":2}]})", "c", "{}" },
        { R"("just text")", std::nullopt, {} },
        { R"({"cmd":1})", std::nullopt, {} },
        { R"({"args":{}})", std::nullopt, {} },
        { R"({"cmd":"c","args":[1]})", std::nullopt, {} },
        { R"({"cmd":"c","args":"x"})", std::nullopt, {} },
        { R"({"cmd":"c","cmd":"d"})", std::nullopt, {} },
        { R"({"cmd":"c","args":{},"args":{}})", std::nullopt, {} },
        { R"({"cmd":"c","args":{"a":1,"a":2}})", std::nullopt, {} },
        { R"({"cmd":"c","id":1,"id":2})", std::nullopt, {} },
        { R"({"cmd":"c","args":{"a":01}})", std::nullopt, {} },
        { R"({"cmd":"c","args":{}} {})", std::nullopt, {} },
        { R"({"cmd":"c","args":{})", std::nullopt, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        auto const message = shell::read_bridge_message(c.message);
        ASSERT_EQ(message.has_value(), c.command.has_value());
        if (!message)
            continue;
        EXPECT_EQ(message->command, *c.command);
        // The arguments are compared as text, so a reader that parsed them and wrote them out
        // again would fail on the spacing.
        EXPECT_EQ(message->arguments, c.arguments);
    }
}

} // namespace
} // namespace velmora
