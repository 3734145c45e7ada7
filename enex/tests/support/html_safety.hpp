#pragma once
// Reads HTML the way a browser would (gumbo implements the WHATWG parsing
// algorithm) and lists what cleaned table HTML must never contain. Shared by
// the unit tests and the fuzzers.

#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::enex::testing {

inline std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Problems found in `html` when parsed as body content; empty when safe.
inline std::vector<std::string> unsafe_parts(std::string_view html)
{
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    // Errors stay unlimited, as by default: gumbo 0.10.1 with an error limit
    // invents attributes from repeated ones (see html_to_markdown.cpp). Fine
    // for the small inputs checked here.
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::vector<std::string> problems;
    std::vector<GumboNode const*> stack { output->root };
    while (!stack.empty()) {
        GumboNode const* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        GumboElement const& element = node->v.element;
        switch (element.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
            problems.push_back(std::string("element ") + gumbo_normalized_tagname(element.tag));
            break;
        default:
            break;
        }
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            auto const* attribute = static_cast<GumboAttribute const*>(element.attributes.data[i]);
            std::string const name = lowered(attribute->name);
            if (name.starts_with("on"))
                problems.push_back("attribute " + name);
            std::string reduced;
            for (char const c : std::string_view(attribute->value)) {
                if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F)
                    reduced += c;
            }
            if (lowered(reduced).find("javascript:") != std::string::npos)
                problems.push_back("javascript URL in " + name);
        }
        for (unsigned i = 0; i < element.children.length; ++i)
            stack.push_back(static_cast<GumboNode const*>(element.children.data[i]));
    }
    gumbo_destroy_output(&options, output);
    return problems;
}

} // namespace velmora::enex::testing
