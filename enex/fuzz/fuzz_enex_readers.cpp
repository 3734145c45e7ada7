// Both ENEX readers over arbitrary bytes: no crash, no leak, nothing after
// a problem outside every note, only well-formed UTF-8 in what they hand
// out, what is read does not depend on how the bytes arrive, and the two
// readers stay in step: one item per note in each, so the k-th item of one
// is the k-th of the other, and a note the full reader delivers is one the
// light reader delivered too.

#include "velmora/enex/reader.hpp"
#include "velmora/common/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora::enex;
using velmora::is_valid_utf8;

namespace {

// Hands out the bytes in small reads of varying size.
class ChoppySource final : public ByteSource {
public:
    explicit ChoppySource(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    ReadOutcome read(std::span<char> buffer) override
    {
        std::size_t const wanted = 1 + (m_calls++ * 7) % 13;
        std::size_t const count = std::min({ wanted, buffer.size(), m_bytes.size() });
        std::copy_n(m_bytes.data(), count, buffer.data());
        m_bytes.remove_prefix(count);
        return count;
    }

private:
    std::string_view m_bytes;
    std::size_t m_calls = 0;
};

template<class Item, class Note>
struct Run {
    std::vector<Note> notes;
    std::vector<std::string> errors;

    std::vector<char> items; // 'n' a note, 'e' a lost note, 'x' a problem outside every note

    void take(Item item)
    {
        if (!items.empty() && items.back() == 'x')
            std::abort(); // nothing may follow a problem outside every note
        if (item) {
            notes.push_back(std::move(*item));
            items.push_back('n');
        } else {
            errors.push_back(item.error().text());
            items.push_back(item.error().in_note ? 'e' : 'x');
            // The title that names a lost note is text like any other.
            if (item.error().title && !is_valid_utf8(*item.error().title))
                std::abort();
        }
    }
};

using Pass1 = Run<EnexHeadItem, EnexNoteHead>;
using Pass2 = Run<EnexNoteItem, EnexNote>;

Pass1 pass1(ByteSource& source)
{
    Pass1 run;
    enex_pass1(source, [&](EnexHeadItem item) { run.take(std::move(item)); });
    return run;
}

Pass2 pass2(ByteSource& source)
{
    Pass2 run;
    enex_pass2(source, [&](EnexNoteItem item) { run.take(std::move(item)); });
    return run;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);

    MemorySource whole_1(bytes);
    MemorySource whole_2(bytes);
    ChoppySource choppy_1(bytes);
    ChoppySource choppy_2(bytes);
    Pass1 const first = pass1(whole_1);
    Pass2 const second = pass2(whole_2);
    Pass1 const first_choppy = pass1(choppy_1);
    Pass2 const second_choppy = pass2(choppy_2);

    check(first.notes == first_choppy.notes && first.items == first_choppy.items);
    check(second.notes == second_choppy.notes && second.items == second_choppy.items);
    // One item per note in each reader. The last note may be lost to the
    // end of the input in one reader ('x') and to a problem inside it in
    // the other, which then meets the end while passing over the rest ('e').
    check(first.items.size() == second.items.size());
    for (std::size_t i = 0; i < first.items.size(); ++i) {
        check(second.items[i] != 'n' || first.items[i] == 'n');
        check(first.items[i] != 'n' || second.items[i] != 'x');
        check(i + 1 == first.items.size() || (first.items[i] != 'x' && second.items[i] != 'x'));
    }
    for (auto const& error : second.errors)
        check(error.starts_with("xml parse: ") || error.starts_with("note too large: "));
    for (auto const& head : first.notes)
        check(is_valid_utf8(head.title));
    for (auto const& note : second.notes) {
        check(is_valid_utf8(note.title) && is_valid_utf8(note.content));
        for (auto const& resource : note.resources)
            check(is_valid_utf8(resource.data) && is_valid_utf8(resource.mime));
        for (auto const& task : note.tasks) {
            check(is_valid_utf8(task.title) && is_valid_utf8(task.group.value_or("")));
            check(is_valid_utf8(task.time_zone.value_or("")) && is_valid_utf8(task.reminder_time_zone.value_or("")));
        }
    }
    return 0;
}
