// The ENML converter over arbitrary content: it must never fail, hang or
// leak, whatever the passes and the HTML parser meet.

#include "velmora/enex/enml.hpp"

#include <cstdint>
#include <string_view>

using namespace velmora::enex;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static MediaMap const media = {
        { "0123456789abcdef0123456789abcdef", MediaLink { "media/5a5a", "image/png", std::string("scan.png") } },
        { "a", MediaLink { "media/a", "application/pdf", std::nullopt } },
        { "b", MediaLink { "media/b", "image/gif", std::string("") } },
    };
    std::string_view const content(reinterpret_cast<char const*>(data), size);
    std::string const markdown = enml_to_markdown(content, media);
    (void)markdown;
    (void)parse_tag_attributes(content);
    return 0;
}
