// Writes a synthetic Evernote export of about the requested size: notes with
// patient-style titles, ENML bodies (paragraphs, lists, tables, check boxes,
// colours, en-media references) in CDATA, tags, dates, and resources whose
// base64 data is broken into 76-character lines like Evernote's own.
//
//   velmora_enex_generate <output.enex> <size in MiB> [seed]

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t base64_line_length = 76;
constexpr std::size_t mebibyte = 1024 * 1024;

constexpr std::array<std::string_view, 16> first_names = { "John", "Mary", "Ana", "Luis", "Grace", "Peter",
    "Sofía", "Ahmed", "Chen", "Olga", "Kwame", "Maria", "Jean", "Zoë", "Ravi", "Emma" };
constexpr std::array<std::string_view, 16> surnames = { "Smith", "Jones", "López", "Müller", "Okafor", "Nguyen",
    "Brown", "García", "Kowalski", "O'Neil", "Haddad", "Silva", "Dubois", "Ivanova", "Patel", "Taylor" };
constexpr std::array<std::string_view, 6> visit_types = { "New Patient", "Regular Patient", "Pap Smear",
    "Obstetric Visit", "IV therapy", "Nutrition Patient" };
constexpr std::array<std::string_view, 24> words = { "patient", "reports", "mild", "pain", "since", "last",
    "visit", "blood", "pressure", "stable", "advised", "rest", "fluids", "follow-up", "in", "two", "weeks",
    "no", "fever", "allergy", "penicillin", "&", "dose", "<10mg>" };
constexpr std::array<std::string_view, 6> tags = { "visit", "lab", "follow-up", "prenatal", "vaccine", "urgent" };
constexpr std::array<std::string_view, 5> mimes = { "image/png", "image/jpeg", "application/pdf", "image/gif",
    "audio/mpeg" };
constexpr std::array<std::string_view, 5> extensions = { "png", "jpg", "pdf", "gif", "mp3" };

class Generator {
public:
    Generator(std::FILE* out, std::uint64_t seed)
        : m_out(out)
        , m_random(seed)
    {
    }

    std::size_t written() const { return m_written; }

    void header()
    {
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
            "<en-export export-date=\"20240601T120000Z\" application=\"Evernote\" version=\"10.0\">\n");
    }

    void footer() { put("</en-export>\n"); }

    void note()
    {
        std::size_t const resource_count = pick(10) < 6 ? pick(3) + 1 : 0;
        std::string hashes[4];
        for (std::size_t i = 0; i < resource_count; ++i)
            hashes[i] = hex(32);

        put("  <note>\n    <title>");
        put(title());
        put("</title>\n    <content><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n<en-note>");
        body(hashes, resource_count);
        put("</en-note>]]></content>\n    <created>");
        put(timestamp());
        put("</created>\n    <updated>");
        put(timestamp());
        put("</updated>\n");
        for (std::size_t i = pick(3); i > 0; --i) {
            put("    <tag>");
            put(pick_from(tags));
            put("</tag>\n");
        }
        put("    <note-attributes><author>Dr. ");
        put(pick_from(surnames));
        put("</author></note-attributes>\n");
        for (std::size_t i = 0; i < resource_count; ++i)
            resource(i);
        put("  </note>\n");
    }

private:
    void put(std::string_view text)
    {
        std::fwrite(text.data(), 1, text.size(), m_out);
        m_written += text.size();
    }

    std::size_t pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random); }

    template<std::size_t N>
    std::string_view pick_from(std::array<std::string_view, N> const& items)
    {
        return items[pick(N)];
    }

    std::string hex(std::size_t digits)
    {
        static constexpr char hex_digits[] = "0123456789abcdef";
        std::string text;
        for (std::size_t i = 0; i < digits; ++i)
            text += hex_digits[pick(16)];
        return text;
    }

    std::string number(std::size_t low, std::size_t high) { return std::to_string(low + pick(high - low + 1)); }

    std::string title()
    {
        std::string const first(pick_from(first_names));
        std::string const last(pick_from(surnames));
        switch (pick(4)) {
        case 0: {
            std::string upper;
            for (char c : last)
                upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            return upper + ", " + first + " " + number(10000, 99999);
        }
        case 1:
            return std::string(pick_from(visit_types)) + ": " + first + " " + last + " " + number(1, 28) + "/"
                + number(1, 12) + "/" + number(1940, 2020);
        case 2:
            return std::string(pick_from(visit_types)) + ": " + first + " " + last;
        default:
            return "Clinic memo " + number(1, 999);
        }
    }

    std::string timestamp()
    {
        char text[32];
        std::snprintf(text, sizeof text, "%04zu%02zu%02zuT%02zu%02zu%02zuZ", 2015 + pick(10), 1 + pick(12),
            1 + pick(28), pick(24), pick(60), pick(60));
        return text;
    }

    std::string sentence()
    {
        std::string text;
        for (std::size_t i = 4 + pick(14); i > 0; --i) {
            std::string_view word = pick_from(words);
            // CDATA text is taken as written, so ENML escapes stay escaped.
            if (word == "&")
                word = "&amp;";
            else if (word == "<10mg>")
                word = "&lt;10mg&gt;";
            text += word;
            text += ' ';
        }
        return text;
    }

    void body(std::string const* hashes, std::size_t resource_count)
    {
        for (std::size_t block = 3 + pick(20); block > 0; --block) {
            switch (pick(10)) {
            case 0:
                put("<ul>");
                for (std::size_t i = 1 + pick(5); i > 0; --i) {
                    put("<li><div>");
                    put(sentence());
                    put("</div></li>");
                }
                put("</ul>");
                break;
            case 1:
                put("<table style=\"border-collapse:collapse\"><tbody>");
                for (std::size_t row = 1 + pick(4); row > 0; --row) {
                    put("<tr>");
                    for (std::size_t cell = 2 + pick(3); cell > 0; --cell) {
                        put("<td style=\"border:1px solid #ccc\">");
                        put(sentence());
                        put("</td>");
                    }
                    put("</tr>");
                }
                put("</tbody></table>");
                break;
            case 2:
                put("<div><en-todo checked=\"");
                put(pick(2) ? "true" : "false");
                put("\"/>");
                put(sentence());
                put("</div>");
                break;
            case 3:
                put("<div><font color=\"#cc0000\">");
                put(sentence());
                put("</font><b>");
                put(sentence());
                put("</b></div>");
                break;
            case 4:
                put("<div><br/></div>");
                break;
            default:
                put("<div>");
                put(sentence());
                put("<i>");
                put(sentence());
                put("</i></div>");
                break;
            }
        }
        for (std::size_t i = 0; i < resource_count; ++i) {
            put("<div><en-media hash=\"");
            put(hashes[i]);
            put("\" type=\"");
            put(mimes[i % mimes.size()]);
            put("\"/></div>");
        }
    }

    // Mostly small scans and PDFs, now and then a large one.
    std::size_t resource_size()
    {
        std::size_t const roll = pick(100);
        if (roll < 2)
            return 512 * 1024 + pick(1536 * 1024);
        if (roll < 20)
            return 64 * 1024 + pick(192 * 1024);
        return 2 * 1024 + pick(62 * 1024);
    }

    void resource(std::size_t index)
    {
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        put("    <resource>\n      <data encoding=\"base64\">\n");
        std::size_t const bytes = resource_size();
        std::size_t const characters = (bytes + 2) / 3 * 4;
        std::string line;
        for (std::size_t written = 0; written < characters; written += line.size()) {
            line.clear();
            std::size_t const count = std::min(base64_line_length, characters - written);
            for (std::size_t i = 0; i < count; ++i)
                line += alphabet[pick(64)];
            put(line);
            put("\n");
        }
        put("</data>\n      <mime>");
        put(mimes[index % mimes.size()]);
        put("</mime>\n      <resource-attributes><file-name>attachment-");
        put(std::to_string(index));
        put(".");
        put(extensions[index % extensions.size()]);
        put("</file-name></resource-attributes>\n    </resource>\n");
    }

    std::FILE* m_out;
    std::mt19937_64 m_random;
    std::size_t m_written = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output.enex> <size in MiB> [seed]\n", argv[0]);
        return 2;
    }
    std::size_t const target = std::strtoull(argv[2], nullptr, 10) * mebibyte;
    std::uint64_t const seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 42;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    Generator generator(out, seed);
    generator.header();
    std::size_t notes = 0;
    while (generator.written() < target) {
        generator.note();
        ++notes;
    }
    generator.footer();
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%s: %zu notes, %zu bytes\n", argv[1], notes, generator.written());
    return 0;
}
