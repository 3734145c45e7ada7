// Cleaned table HTML, read the way a browser reads it (gumbo follows the
// WHATWG parsing algorithm), holds no script-capable element, no event
// handler and no javascript: URL; cleaning it again changes nothing. Closing
// self-closing tags (the converter's pass before it) is idempotent as well.

#include "enml/html_scans.hpp"
#include "support/html_safety.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const html(reinterpret_cast<char const*>(data), size);
    std::string const cleaned = velmora::enex::detail::clean_table_html(html);
    auto const problems = velmora::enex::testing::unsafe_parts(cleaned);
    if (!problems.empty()) {
        std::fprintf(stderr, "unsafe after cleaning: %s\n--- cleaned ---\n%s\n", problems.front().c_str(), cleaned.c_str());
        std::abort();
    }
    if (velmora::enex::detail::clean_table_html(cleaned) != cleaned) {
        std::fprintf(stderr, "cleaning is not idempotent\n--- cleaned ---\n%s\n", cleaned.c_str());
        std::abort();
    }
    std::string const expanded = velmora::enex::detail::expand_self_closing_tags(html);
    if (velmora::enex::detail::expand_self_closing_tags(expanded) != expanded) {
        std::fprintf(stderr, "closing self-closing tags is not idempotent\n--- expanded ---\n%s\n", expanded.c_str());
        std::abort();
    }
    return 0;
}
