// The ENML converter over arbitrary content: it must never fail, hang or
// leak, whatever the passes and the HTML parser meet.

#include "velmora/enex/enml.hpp"

#include <chrono>
#include <cstdint>
#include <vector>
#include <string_view>

using namespace velmora::enex;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static MediaMap const media = {
        { "0123456789abcdef0123456789abcdef", MediaLink { "media/5a5a", "image/png", std::string("scan.png") } },
        { "a", MediaLink { "media/a", "application/pdf", std::nullopt } },
        { "b", MediaLink { "media/b", "image/gif", std::string("") } },
    };
    // Tasks of the groups the seeds' placeholders name, one of no group and
    // one of a zone ICU does not know, so that placing them is explored too.
    static std::vector<EnexTask> const tasks = {
        { .title = "Call <b>pharmacy</b> & co", .due = std::chrono::sys_days(std::chrono::year(2024) / 3 / 13), .group = "g1",
            .time_zone = "America/New_York" },
        { .title = "", .completed = true, .reminder = std::chrono::sys_days(std::chrono::year(2024) / 3 / 13), .group = "g2",
            .reminder_time_zone = "Asia/Kolkata" },
        { .title = "loose", .group = "", .time_zone = "Nowhere/Zone" },
        {},
    };
    std::string_view const content(reinterpret_cast<char const*>(data), size);
    std::string const markdown = enml_to_markdown(content, media);
    std::string const with_tasks = enml_to_markdown(content, media, tasks);
    (void)with_tasks;
    (void)markdown;
    (void)parse_tag_attributes(content);
    return 0;
}
