#pragma once
// What the PDF tests print and how they read the result: the interface's
// printable document (its skeleton, style rules and policy line), inlined
// images, the script-and-local-file leak page, pdftotext, and a watcher
// that notes the mode of every work item while it exists.

#include "velmora/test_support/child_process.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace velmora::test {

inline constexpr char printable_policy_line[]
    = R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:" />)";

struct PrintableSection {
    std::string title;
    std::string body_html;
};

inline std::string printable_document(std::vector<PrintableSection> const& sections, std::string const& title = "Export", bool policy = true)
{
    std::string html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n";
    if (policy)
        html += std::string(printable_policy_line) + "\n";
    html += "<title>" + title + "</title>\n<style>\n"
            "  body { font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, \"Helvetica Neue\", Arial, sans-serif; color: #1a1d22; padding: 32px; line-height: 1.45; }\n"
            "  section.note { page-break-after: always; }\n"
            "  section.note:last-child { page-break-after: auto; }\n"
            "  section.note h1 { margin: 0 0 4px; font-size: 22px; font-weight: 600; letter-spacing: -0.01em; }\n"
            "  section.note .meta { color: #6b7280; font-size: 12px; margin-bottom: 18px; }\n"
            "  section.note .body { font-size: 14px; }\n"
            "  img { max-width: 100%; height: auto; }\n"
            "  table { border-collapse: collapse; margin: 12px 0; }\n"
            "  th, td { border: 1px solid #d1d5db; padding: 6px 10px; vertical-align: top; }\n"
            "  pre { background: #f6f6f7; padding: 12px; border-radius: 4px; overflow-x: auto; }\n"
            "  code { font-family: \"SF Mono\", \"JetBrains Mono\", Consolas, monospace; font-size: 0.9em; }\n"
            "  blockquote { border-left: 3px solid #d1d5db; margin: 12px 0; padding: 4px 12px; color: #4b5563; }\n"
            "  a.note-link { color: #0e7c7b; text-decoration: underline; }\n"
            "</style>\n</head>\n<body>\n";
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i > 0)
            html += "\n";
        html += "<section class=\"note\"><h1>" + sections[i].title + "</h1><div class=\"meta\">2026-03-01 08:15</div><div class=\"body\">" + sections[i].body_html
            + "</div></section>";
    }
    html += "\n</body>\n</html>\n";
    return html;
}

inline std::string base64(std::string const& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t const n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63] };
    }
    if (i + 1 == bytes.size()) {
        std::uint32_t const n = std::uint8_t(bytes[i]) << 16;
        out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '=' };
    } else if (i + 2 == bytes.size()) {
        std::uint32_t const n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += { alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '=' };
    }
    return out;
}

// An uncompressed 24-bit BMP of `width` × `height` in a noisy red, as an
// <img> with a data URL (its size is about width × height × 3 bytes).
inline std::string inlined_image(int width, int height, std::uint32_t seed = 1)
{
    int const row = (width * 3 + 3) & ~3;
    std::uint32_t const pixels = static_cast<std::uint32_t>(row * height);
    std::string bmp(54 + pixels, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bmp[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54 + pixels);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, pixels);
    std::uint32_t state = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            auto* p = &bmp[54 + static_cast<std::size_t>(y * row + x * 3)];
            p[0] = static_cast<char>(state >> 28);        // blue
            p[1] = static_cast<char>(state >> 27);        // green
            p[2] = static_cast<char>(200 + (state >> 29)); // red
        }
    }
    return "<img alt=\"scan\" src=\"data:image/bmp;base64," + base64(bmp) + "\" />";
}

// Decision 1 and 2's page: a script that would rewrite the text and a frame
// on a local file.
inline std::string leak_page(std::filesystem::path const& secret, bool policy)
{
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\" />";
    if (policy)
        html += printable_policy_line;
    html += "</head><body><p id=x>static</p><iframe src=\"file://" + secret.string()
        + "\"></iframe><script>document.getElementById('x').textContent='JS RAN'</script></body></html>";
    return html;
}

inline std::string pdf_text(std::filesystem::path const& pdf)
{
    ProcessOptions options;
    options.args = { pdf.string(), "-" };
    return run_command("/usr/bin/pdftotext", options).out;
}

// The image lines of `pdfimages -list` (after its two header lines).
inline int pdf_image_count(std::filesystem::path const& pdf)
{
    ProcessOptions options;
    options.args = { "-list", pdf.string() };
    auto const listed = run_command("/usr/bin/pdfimages", options).out;
    int lines = 0;
    for (char c : listed)
        lines += c == '\n';
    return std::max(0, lines - 2);
}

// Polls a folder (and what is inside its items) every millisecond and notes
// each item's type and permission bits (st_mode), as seen while it existed.
class ModeWatcher {
public:
    explicit ModeWatcher(std::filesystem::path folder)
        : m_folder(std::move(folder))
        , m_thread([this] {
            while (!m_stop) {
                look();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }
    ~ModeWatcher() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Relative path → st_mode values seen.
    std::map<std::string, std::set<unsigned>> seen() const
    {
        std::lock_guard guard(m_lock);
        return m_seen;
    }

private:
    void look()
    {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(m_folder, ignored); it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (ignored)
                break;
            struct stat status {};
            if (::lstat(it->path().c_str(), &status) != 0)
                continue;
            // Lexically: relative() looks the path up again, and an item gone
            // since the lstat (GTK's short-lived output file) made it throw.
            std::lock_guard guard(m_lock);
            m_seen[it->path().lexically_relative(m_folder).string()].insert(status.st_mode & (S_IFMT | 07777));
        }
    }

    std::filesystem::path m_folder;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_lock;
    std::map<std::string, std::set<unsigned>> m_seen;
    std::thread m_thread;
};

} // namespace velmora::test
