// Writes a synthetic Evernote export of about the requested size: notes with
// patient-style titles, ENML bodies (paragraphs, lists, tables, check boxes,
// colours, en-media references) in CDATA, tags, dates, and resources whose
// base64 data is broken into 76-character lines like Evernote's own.
//
//   velmora_enex_generate [--notes N] [--text-only] <output.enex> <size in MiB> [seed]
//
// --notes writes exactly N notes, their attachments sized so that the file
// comes near the size asked for; --text-only writes longer bodies and no
// attachments (the size is then ignored when --notes is given).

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

// Names go into titles and the author element without escaping, so an entry must not hold & or <.
// The accented ones put multi-byte UTF-8 into the file, matching the encoding that header()
// declares.
constexpr std::array<std::string_view, 16> first_names = { "John", "Mary", "Ana", "Luis", "Grace", "Peter",
    "Sofía", "Ahmed", "Chen", "Olga", "Kwame", "Maria", "Jean", "Zoë", "Ravi", "Emma" };
constexpr std::array<std::string_view, 16> surnames = { "Smith", "Jones", "López", "Müller", "Okafor", "Nguyen",
    "Brown", "García", "Kowalski", "O'Neil", "Haddad", "Silva", "Dubois", "Ivanova", "Patel", "Taylor" };
constexpr std::array<std::string_view, 6> visit_types = { "New Patient", "Regular Patient", "Pap Smear",
    "Obstetric Visit", "IV therapy", "Nutrition Patient" };
// The last few entries exercise escaping: sentence() compares "&" and "<10mg>" whole and swaps in
// their entities. Another word with markup characters would need its own branch there.
constexpr std::array<std::string_view, 24> words = { "patient", "reports", "mild", "pain", "since", "last",
    "visit", "blood", "pressure", "stable", "advised", "rest", "fluids", "follow-up", "in", "two", "weeks",
    "no", "fever", "allergy", "penicillin", "&", "dose", "<10mg>" };
constexpr std::array<std::string_view, 6> tags = { "visit", "lab", "follow-up", "prenatal", "vaccine", "urgent" };
constexpr std::array<std::string_view, 5> mimes = { "image/png", "image/jpeg", "application/pdf", "image/gif",
    "audio/mpeg" };
// Runs parallel to mimes: resource() indexes both with the same number, so an entry added, removed
// or moved in one must be matched in the other, or file names and types disagree.
constexpr std::array<std::string_view, 5> extensions = { "png", "jpg", "pdf", "gif", "mp3" };

// Streams one export to a file it neither opens nor closes. The caller runs header() once, note()
// as often as needed, then footer() once. Output goes through put(), which keeps the byte count
// behind written(), and the content is drawn from the one seeded engine. Adding, dropping or
// moving a draw therefore changes what follows it for the same seed.
class Generator {
public:
    Generator(std::FILE* out, std::uint64_t seed, bool text_only)
        : m_out(out)
        , m_random(seed)
        , m_text_only(text_only)
    {
    }

    // Attachment bytes are scaled by this (1 gives the usual mix).
    void set_resource_scale(double scale) { m_resource_scale = scale; }

    std::size_t written() const { return m_written; }

    void header()
    {
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
            "<en-export export-date=\"20240601T120000Z\" application=\"Evernote\" version=\"10.0\">\n");
    }

    void footer() { put("</en-export>\n"); }

    // Returns the bytes its attachments took.
    std::size_t note()
    {
        // Six notes in ten get one to three attachments. In text-only mode the test stops early
        // and makes no draw, so the same seed gives different notes with and without the option.
        std::size_t const resource_count = !m_text_only && pick(10) < 6 ? pick(3) + 1 : 0;
        // Room for four, while the count above is at most three.
        std::string hashes[4];
        for (std::size_t i = 0; i < resource_count; ++i)
            hashes[i] = hex(32);

        put("  <note>\n    <title>");
        put(title());
        // The note body is a complete XML document of its own, kept as character data inside the
        // outer one. Nothing body() writes may contain the sequence ]]>, which would end the
        // section early.
        put("</title>\n    <content><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n<en-note>");
        body(hashes, resource_count);
        put("</en-note>]]></content>\n    <created>");
        put(timestamp());
        put("</created>\n    <updated>");
        put(timestamp());
        put("</updated>\n");
        // Zero to two tags, each drawn on its own, so a note may carry the same tag twice.
        for (std::size_t i = pick(3); i > 0; --i) {
            put("    <tag>");
            put(pick_from(tags));
            put("</tag>\n");
        }
        put("    <note-attributes><author>Dr. ");
        put(pick_from(surnames));
        put("</author></note-attributes>\n");
        // The difference taken after the loop covers the whole resource elements, wrapper markup
        // and line feeds included, not just the base64 characters.
        std::size_t const before_resources = m_written;
        for (std::size_t i = 0; i < resource_count; ++i)
            resource(i);
        std::size_t const resource_bytes = m_written - before_resources;
        put("  </note>\n");
        return resource_bytes;
    }

private:
    void put(std::string_view text)
    {
        std::fwrite(text.data(), 1, text.size(), m_out);
        m_written += text.size();
    }

    // Uniform over 0 to bound - 1, both ends included. The bound must be at least 1: with 0 the
    // subtraction wraps round to the largest std::size_t.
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

    // Both ends are included, so number(1, 28) is 1 + pick(28), giving 1 to 28. Needs low <= high.
    std::string number(std::size_t low, std::size_t high) { return std::to_string(low + pick(high - low + 1)); }

    std::string title()
    {
        std::string const first(pick_from(first_names));
        std::string const last(pick_from(surnames));
        switch (pick(4)) {
        case 0: {
            std::string upper;
            // Raises ASCII letters only. The bytes of a multi-byte character pass through
            // unchanged, so "López" becomes "LóPEZ" and stays valid UTF-8.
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
        // The result is 16 characters plus the terminator, such as 20240601T120000Z. Days stop at
        // 28 so that every month drawn has the day.
        char text[32];
        std::snprintf(text, sizeof text, "%04zu%02zu%02zuT%02zu%02zu%02zuZ", 2015 + pick(10), 1 + pick(12),
            1 + pick(28), pick(24), pick(60), pick(60));
        return text;
    }

    std::string sentence()
    {
        std::string text;
        // Four to seventeen words, each followed by a space, the last one too.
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
        std::size_t const blocks = m_text_only ? 4 + pick(30) : 3 + pick(20);
        for (std::size_t block = blocks; block > 0; --block) {
            // Cases 0 to 4 take a tenth of the blocks each; the plain paragraph in the default
            // branch takes the other half.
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
        // References follow the text in the order note() writes the resources, and take the type
        // by the same index rule as resource(), so the two types agree.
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
        // Two in a hundred fall between 512 KiB and 2 MiB, eighteen between 64 and 256 KiB, the
        // rest between 2 and 64 KiB. mean_resource_bytes_per_note is worked out from these shares
        // and ranges, so change them together.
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
        // At least one byte, so that a scale of 0 still gives a resource with four characters of
        // data.
        std::size_t const bytes
            = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(resource_size()) * m_resource_scale));
        // Whole groups of four characters, hence no padding: 1000 bytes become 334 groups, 1336
        // characters, written as 17 full lines and one of 44.
        std::size_t const characters = (bytes + 2) / 3 * 4;
        std::string line;
        // line.size() is read after the body has filled the line, and the line feed is put
        // separately, so only base64 characters count towards the total.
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
    bool m_text_only;
    double m_resource_scale = 1;
    std::size_t m_written = 0;
};

// Mean attachment bytes a note carries in the file at scale 1: six notes in
// ten have one to three attachments; base64 adds a third and a line feed
// every 76 characters.
constexpr double mean_resource_bytes_per_note
    = 0.6 * 2 * (0.02 * (512 + 768) + 0.18 * (64 + 96) + 0.80 * (2 + 31)) * 1024 * 4 / 3 * 77 / 76;

int usage(char const* self)
{
    std::fprintf(stderr, "usage: %s [--notes N] [--text-only] <output.enex> <size in MiB> [seed]\n", self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Zero means no fixed count: the size alone then decides when to stop.
    std::size_t note_count = 0;
    bool text_only = false;
    int arg = 1;
    // Options must come before the path, since the first argument without "--" ends the loop. A
    // "--notes" with nothing after it falls through to the usage message.
    for (; arg < argc && std::string_view(argv[arg]).starts_with("--"); ++arg) {
        std::string_view const option = argv[arg];
        if (option == "--text-only")
            text_only = true;
        else if (option == "--notes" && arg + 1 < argc)
            note_count = std::strtoull(argv[++arg], nullptr, 10);
        else
            return usage(argv[0]);
    }
    if (argc - arg < 2)
        return usage(argv[0]);
    char const* path = argv[arg];
    std::size_t const target = std::strtoull(argv[arg + 1], nullptr, 10) * mebibyte;
    std::uint64_t const seed = argc - arg > 2 ? std::strtoull(argv[arg + 2], nullptr, 10) : 42;
    // Binary mode keeps line feeds as single bytes, so written() agrees with the file's size.
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return 1;
    }
    Generator generator(out, seed, text_only);
    generator.header();
    std::size_t notes = 0;
    std::size_t attachment_free_bytes = 0; // what the notes would weigh without attachments, estimated
    // Without a count, the size is checked only between notes, so the file overshoots by up to one
    // note plus the footer.
    while (note_count > 0 ? notes < note_count : generator.written() < target) {
        if (note_count > 0 && !text_only) {
            // Spread what is left of the size over the notes still to come.
            double const left = static_cast<double>(target) - static_cast<double>(generator.written());
            double const per_note = left / static_cast<double>(note_count - notes);
            double const text_per_note = notes > 0 ? static_cast<double>(attachment_free_bytes) / notes : 3000.0;
            // With 100 notes and 10 MiB, the first note's share is about 104,856 bytes. Less 3000
            // for text, and divided by a mean of about 134,125, that gives a scale near 0.76.
            // Recomputing it for each note evens out earlier large or small draws.
            generator.set_resource_scale(std::max(0.0, (per_note - text_per_note) / mean_resource_bytes_per_note));
        }
        std::size_t const before = generator.written();
        std::size_t const attachments = generator.note();
        // Growth less attachments is the note's own text and markup, which replaces the 3000-byte
        // guess from the second note on.
        attachment_free_bytes += generator.written() - before - attachments;
        ++notes;
    }
    generator.footer();
    // Closing flushes what is still buffered, so a write error can first show up here.
    if (std::fclose(out) != 0) {
        std::perror(path);
        return 1;
    }
    std::printf("%s: %zu notes, %zu bytes\n", path, notes, generator.written());
    return 0;
}
