/*
 * Rereads raw content whose CDATA sections are nested, which an XML parser would end at the first
 * closing. A single position moves forward over the bytes: text is decoded, comments and
 * processing instructions are dropped, and a depth count finds where each outer section really
 * ends. Output is appended as it goes, so a failure can leave part of it behind.
 */
#include "content_text.hpp"

#include "xml_tokenizer.hpp"

namespace velmora::enex::detail {

namespace {

constexpr std::string_view cdata_open = "<![CDATA[";
constexpr std::string_view cdata_close = "]]>";

} // namespace

bool holds_cdata_open(std::string_view text, std::size_t start)
{
    return text.find(cdata_open, start) != std::string_view::npos;
}

bool append_nested_cdata_content(std::string_view raw, std::string& out)
{
    std::size_t pos = 0;
    while (pos < raw.size()) {
        if (raw[pos] != '<') {
            // Text between sections, up to the next markup.
            std::size_t const end = std::min(raw.find('<', pos), raw.size());
            std::string_view const run = raw.substr(pos, end - pos);
            if (run.find(cdata_close) != std::string_view::npos)
                return false;
            std::size_t const start = out.size();
            out.append(run);
            // Decoding from `start` leaves earlier output alone: an "&amp;" taken from a section
            // body must stay as written.
            decode_text_in_place(out, start);
            pos = end;
            continue;
        }
        std::string_view const rest = raw.substr(pos);
        if (rest.starts_with("<!--")) {
            // Searching from 4 keeps the opening's own dashes from serving as the end, as in
            // "<!-->".
            std::size_t const end = rest.find("-->", 4);
            if (end == std::string_view::npos)
                return false;
            pos += end + 3;
            continue;
        }
        if (rest.starts_with("<?")) {
            std::size_t const end = rest.find("?>", 2);
            if (end == std::string_view::npos)
                return false;
            pos += end + 2;
            continue;
        }
        if (!rest.starts_with(cdata_open))
            return false;

        // One outer section, inner ones counted open and closed.
        pos += cdata_open.size();
        std::size_t const body_start = out.size();
        std::size_t depth = 1;
        // Each search starts where the last one ended: linear in the bytes.
        std::size_t open = raw.find(cdata_open, pos);
        std::size_t close = raw.find(cdata_close, pos);
        while (depth > 0) {
            // Only a hit already behind `pos` is searched for again; npos stays, so a missing
            // marker costs one scan.
            if (open != std::string_view::npos && open < pos)
                open = raw.find(cdata_open, pos);
            if (close != std::string_view::npos && close < pos)
                close = raw.find(cdata_close, pos);
            if (close == std::string_view::npos)
                return false;
            // Without a further opening, `open` is npos, the largest value, so the closing wins.
            // For "<![CDATA[a<![CDATA[>]]>b]]>" the depth runs 1, 2, 1, 0 and "a>b" is appended.
            if (open < close) {
                out.append(raw.substr(pos, open - pos));
                pos = open + cdata_open.size();
                ++depth;
            } else {
                out.append(raw.substr(pos, close - pos));
                pos = close + cdata_close.size();
                --depth;
            }
        }
        // Runs on the joined body, once its inner markers are gone.
        check_cdata_in_place(out, body_start);
    }
    return true;
}

} // namespace velmora::enex::detail
