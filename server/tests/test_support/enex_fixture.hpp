#pragma once
// Small Evernote exports made on the spot for the import tests: notes with
// titles, dates, tags, ENML bodies and base64 resources, written out as an
// ENEX document. Nothing here is copied from a real export.

#include "test_support/content_fixture.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

inline std::string base64_of(std::string_view bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), reinterpret_cast<unsigned char const*>(bytes.data()),
        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Base64 broken into lines of 76 characters, as exports write it.
inline std::string wrapped_base64_of(std::string_view bytes)
{
    auto flat = base64_of(bytes);
    std::string wrapped = "\n";
    for (std::size_t at = 0; at < flat.size(); at += 76)
        wrapped += flat.substr(at, 76) + "\n";
    return wrapped;
}

// The hash an ENML en-media element names its resource by.
inline std::string md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }

inline std::string xml_escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

struct EnexResourceSpec {
    std::string data; // the base64 text exactly as written
    std::string mime = "image/png";
    std::optional<std::string> file_name = std::string("scan.png");
};

struct EnexNoteSpec {
    std::string title;
    std::string body = "<p>Seen today.</p>"; // inside en-note
    std::vector<std::string> tags;
    std::optional<std::string> created; // "20240131T154500Z"
    std::optional<std::string> updated;
    std::optional<std::string> guid;
    std::vector<EnexResourceSpec> resources;
};

inline std::string enex_note(EnexNoteSpec const& note)
{
    std::string xml = "<note><title>" + xml_escaped(note.title) + "</title>";
    xml += "<content><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE en-note SYSTEM "
           "\"http://xml.evernote.com/pub/enml2.dtd\"><en-note>"
        + note.body + "</en-note>]]></content>";
    if (note.created)
        xml += "<created>" + *note.created + "</created>";
    if (note.updated)
        xml += "<updated>" + *note.updated + "</updated>";
    for (auto const& tag : note.tags)
        xml += "<tag>" + xml_escaped(tag) + "</tag>";
    if (note.guid)
        xml += "<guid>" + xml_escaped(*note.guid) + "</guid>";
    for (auto const& resource : note.resources) {
        xml += "<resource><data encoding=\"base64\">" + resource.data + "</data><mime>" + xml_escaped(resource.mime) + "</mime>";
        if (resource.file_name)
            xml += "<resource-attributes><file-name>" + xml_escaped(*resource.file_name) + "</file-name></resource-attributes>";
        xml += "</resource>";
    }
    return xml + "</note>\n";
}

// A whole export; `tail` is appended raw before the closing element (a
// break in the XML, for instance).
inline std::string enex_document(std::vector<EnexNoteSpec> const& notes, std::string_view tail = {})
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
                      "<en-export export-date=\"20240101T000000Z\" application=\"Evernote\">\n";
    for (auto const& note : notes)
        xml += enex_note(note);
    xml += tail;
    return xml + "</en-export>\n";
}

} // namespace velmora::test
