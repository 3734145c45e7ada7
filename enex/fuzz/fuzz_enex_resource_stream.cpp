// The full reader with its attachment data handed to a sink over arbitrary
// bytes: the same notes and problems as without one, the sink told of every
// resource of a delivered note in order and of every lost note, and the
// data it is handed the very text the reader keeps without a sink, when
// that text needed no decoding.

#include "velmora/enex/reader.hpp"
#include "velmora/common/unicode.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora::enex;
using velmora::is_valid_utf8;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Sink final : ResourceDataSink {
    std::vector<std::string> note; // data of the note being read, per resource
    bool open = false;
    std::size_t drops = 0;

    void begin_resource(std::size_t index) override
    {
        check(!open && index == note.size());
        note.emplace_back();
        open = true;
    }
    void data(std::string_view piece) override
    {
        check(open && !piece.empty());
        note.back().append(piece);
    }
    void end_resource() override
    {
        check(open);
        open = false;
    }
    void drop_note() override
    {
        note.clear();
        open = false;
        ++drops;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);

    std::vector<EnexNoteItem> plain;
    MemorySource plain_source(bytes);
    enex_pass2(plain_source, [&](EnexNoteItem item) { plain.push_back(std::move(item)); });

    Sink sink;
    std::size_t index = 0;
    std::size_t lost = 0;
    MemorySource streamed_source(bytes);
    enex_pass2(streamed_source, [&](EnexNoteItem item) {
        check(index < plain.size());
        auto const& expected = plain[index++];
        check(static_cast<bool>(item) == static_cast<bool>(expected));
        if (!item) {
            check(item.error() == expected.error());
            lost += item.error().in_note ? 1 : 0;
            check(sink.note.empty());
            return;
        }
        check(!sink.open && sink.note.size() == item->resources.size());
        for (std::size_t i = 0; i < item->resources.size(); ++i) {
            auto const& kept = expected->resources[i];
            check(item->resources[i].data.empty() && item->resources[i].mime == kept.mime);
            std::string const& streamed = sink.note[i];
            bool const plain_text = is_valid_utf8(streamed) && streamed.find('&') == std::string::npos;
            check(!plain_text || streamed == kept.data);
        }
        sink.note.clear();
    }, &sink);
    check(index == plain.size());
    check(sink.drops >= lost && sink.drops <= lost + 1); // a note cut off by the end of input is dropped too
    return 0;
}
