#include "velmora/enex/reader.hpp"

#include "velmora/common/unicode.hpp"
#include "xml_tokenizer.hpp"

#include <array>
#include <stdexcept>

namespace velmora::enex {

using detail::XmlEvent;
using detail::XmlEventKind;
using detail::XmlTokenizer;

std::string EnexError::text() const
{
    return "xml parse: " + detail;
}

void throw_exception_from_error(EnexError const& error, boost::source_location const&)
{
    throw std::runtime_error(error.text());
}

namespace {

EnexError make_error(XmlEvent const& event)
{
    return EnexError { std::string(event.error) };
}

// The piece read into `scratch`, decoded; an unreadable piece counts as empty.
std::string_view decoded_piece(std::string& scratch)
{
    detail::decode_text_in_place(scratch, 0);
    return scratch;
}

//---- pass 1 ----

// Children of a note that the light reader passes over without looking.
constexpr std::array<std::string_view, 6> pass1_skipped = {
    "tag", "created", "updated", "content", "resource", "note-attributes"
};

bool is_pass1_skipped(std::string_view name)
{
    for (auto const skipped : pass1_skipped) {
        if (name == skipped)
            return true;
    }
    return false;
}

// Reads up to the end tag that closes the element just opened. An XML error
// on the way ends the skip, and the caller reads on from there.
void skip_element(XmlTokenizer& xml)
{
    std::size_t depth = 1;
    while (true) {
        XmlEvent const event = xml.next({});
        switch (event.kind) {
        case XmlEventKind::StartTag:
            ++depth;
            break;
        case XmlEventKind::EndTag:
            if (--depth == 0)
                return;
            break;
        case XmlEventKind::Error:
        case XmlEventKind::EndOfInput:
            return;
        default:
            break;
        }
    }
}

enum class Pass1State { Outside, InNote, InTitle, InGuid };

//---- pass 2 ----

enum class Pass2State {
    Outside,            // S0
    InNote,             // S1
    InNoteField,        // S2
    InNoteAttributes,   // S3
    InAttributeField,   // S4
    InResource,         // S5
    InResourceField,    // S6
    InResourceAttrs,    // S7
    InResourceAttrField // S8
};

enum class Field {
    None,
    Title,
    Created,
    Updated,
    Tag,
    Content,
    Guid,
    Author,
    ReminderTime,
    ReminderDoneTime,
    NoteSourceUrl,
    Data,
    Mime,
    FileName,
    ResourceSourceUrl,
};

struct FieldName {
    std::string_view name;
    Field field;
};

// The fields kept in each element that holds some; any other child is passed over.
constexpr std::array<FieldName, 6> note_fields = { {
    { "title", Field::Title },
    { "created", Field::Created },
    { "updated", Field::Updated },
    { "tag", Field::Tag },
    { "content", Field::Content },
    { "guid", Field::Guid },
} };
constexpr std::array<FieldName, 4> note_attribute_fields = { {
    { "author", Field::Author },
    { "reminder-time", Field::ReminderTime },
    { "reminder-done-time", Field::ReminderDoneTime },
    { "source-url", Field::NoteSourceUrl },
} };
constexpr std::array<FieldName, 2> resource_fields = { {
    { "data", Field::Data },
    { "mime", Field::Mime },
} };
constexpr std::array<FieldName, 2> resource_attribute_fields = { {
    { "file-name", Field::FileName },
    { "source-url", Field::ResourceSourceUrl },
} };

template<std::size_t N>
Field field_named(std::array<FieldName, N> const& fields, std::string_view name)
{
    for (auto const& candidate : fields) {
        if (candidate.name == name)
            return candidate.field;
    }
    return Field::None;
}

void apply_timestamp(std::optional<EnexTimestamp>& field, std::string_view piece)
{
    if (auto parsed = parse_enex_timestamp(piece))
        field = parsed;
}

class FullReader {
public:
    FullReader(ByteSource& source, std::function<void(EnexNoteItem)> const& on_note)
        : m_xml(source)
        , m_on_note(on_note)
    {
    }

    void run()
    {
        while (true) {
            detail::TextTargets const targets = text_targets();
            std::size_t const appended_from = m_append_target ? m_append_target->size() : 0;
            XmlEvent const event = m_xml.next(targets);
            switch (event.kind) {
            case XmlEventKind::EndOfInput:
                return;
            case XmlEventKind::Error:
                m_on_note(make_error(event));
                return;
            case XmlEventKind::StartTag:
                on_start(event.name);
                break;
            case XmlEventKind::EndTag:
                on_end(event.name);
                break;
            case XmlEventKind::Text:
                on_text(appended_from);
                break;
            case XmlEventKind::CData:
                if (m_append_target)
                    detail::check_cdata_in_place(*m_append_target, appended_from);
                break;
            case XmlEventKind::EmptyElement:
                break;
            }
        }
    }

private:
    // Text is kept only in field states. Title, content and data grow in
    // place; every other field reads its piece into a scratch buffer first.
    detail::TextTargets text_targets()
    {
        m_append_target = nullptr;
        switch (m_field) {
        case Field::None:
            return {};
        case Field::Title:
            m_append_target = &m_note.title;
            return { m_append_target, nullptr };
        case Field::Content:
            m_append_target = &m_note.content;
            return { m_append_target, m_append_target };
        case Field::Data:
            m_append_target = &m_resource.data;
            return { m_append_target, m_append_target };
        default:
            m_piece.clear();
            return { &m_piece, nullptr };
        }
    }

    void enter(Pass2State state, Field field = Field::None)
    {
        m_state = state;
        m_field = field;
    }

    void on_start(std::string_view name)
    {
        switch (m_state) {
        case Pass2State::Outside:
            if (name == "note") {
                m_note = EnexNote {};
                enter(Pass2State::InNote);
            }
            break;
        case Pass2State::InNote:
            if (Field const field = field_named(note_fields, name); field != Field::None) {
                enter(Pass2State::InNoteField, field);
            } else if (name == "resource") {
                m_resource = EnexResource {};
                enter(Pass2State::InResource);
            } else if (name == "note-attributes") {
                enter(Pass2State::InNoteAttributes);
            }
            break;
        case Pass2State::InNoteAttributes:
            if (Field const field = field_named(note_attribute_fields, name); field != Field::None)
                enter(Pass2State::InAttributeField, field);
            break;
        case Pass2State::InResource:
            if (Field const field = field_named(resource_fields, name); field != Field::None)
                enter(Pass2State::InResourceField, field);
            else if (name == "resource-attributes")
                enter(Pass2State::InResourceAttrs);
            break;
        case Pass2State::InResourceAttrs:
            if (Field const field = field_named(resource_attribute_fields, name); field != Field::None)
                enter(Pass2State::InResourceAttrField, field);
            break;
        default:
            // Inside a field a start tag changes nothing; the field ends at
            // the first end tag of any name.
            break;
        }
    }

    void on_end(std::string_view name)
    {
        switch (m_state) {
        case Pass2State::InNote:
            if (name == "note") {
                m_on_note(std::move(m_note));
                m_note = EnexNote {};
                enter(Pass2State::Outside);
            }
            break;
        case Pass2State::InNoteField:
            if (name != "note")
                enter(Pass2State::InNote);
            break;
        case Pass2State::InNoteAttributes:
            if (name == "note-attributes")
                enter(Pass2State::InNote);
            break;
        case Pass2State::InAttributeField:
            if (name != "note-attributes")
                enter(Pass2State::InNoteAttributes);
            break;
        case Pass2State::InResource:
            if (name == "resource") {
                m_note.resources.push_back(std::move(m_resource));
                m_resource = EnexResource {};
                enter(Pass2State::InNote);
            }
            break;
        case Pass2State::InResourceField:
            enter(Pass2State::InResource);
            break;
        case Pass2State::InResourceAttrs:
            if (name == "resource-attributes")
                enter(Pass2State::InResource);
            break;
        case Pass2State::InResourceAttrField:
            enter(Pass2State::InResourceAttrs);
            break;
        case Pass2State::Outside:
            break;
        }
    }

    void on_text(std::size_t appended_from)
    {
        if (m_append_target) {
            detail::decode_text_in_place(*m_append_target, appended_from);
            return;
        }
        if (m_field == Field::None)
            return;
        std::string_view const piece = decoded_piece(m_piece);
        std::string_view const trimmed = trim(piece);
        switch (m_field) {
        case Field::Tag:
            if (!trimmed.empty())
                m_note.tags.emplace_back(trimmed);
            break;
        case Field::Guid:
            m_note.guid = std::string(trimmed);
            break;
        case Field::Created:
            apply_timestamp(m_note.created, trimmed);
            break;
        case Field::Updated:
            apply_timestamp(m_note.updated, trimmed);
            break;
        case Field::Author:
            if (!trimmed.empty()) {
                if (m_note.author)
                    m_note.author->append(trimmed);
                else
                    m_note.author = std::string(trimmed);
            }
            break;
        case Field::NoteSourceUrl:
            if (!trimmed.empty())
                m_note.source_url = std::string(trimmed);
            break;
        case Field::ReminderTime:
            if (!trimmed.empty())
                apply_timestamp(m_note.reminder_time, trimmed);
            break;
        case Field::ReminderDoneTime:
            if (!trimmed.empty())
                apply_timestamp(m_note.reminder_done_time, trimmed);
            break;
        case Field::Mime:
            m_resource.mime.append(trimmed);
            break;
        case Field::FileName:
            m_resource.file_name = std::string(trimmed);
            break;
        case Field::ResourceSourceUrl:
            m_resource.source_url = std::string(trimmed);
            break;
        default:
            break;
        }
    }

    XmlTokenizer m_xml;
    std::function<void(EnexNoteItem)> const& m_on_note;
    Pass2State m_state = Pass2State::Outside;
    Field m_field = Field::None;
    EnexNote m_note;
    EnexResource m_resource;
    std::string m_piece;
    std::string* m_append_target = nullptr;
};

} // namespace

void enex_pass1(ByteSource& source, std::function<void(EnexHeadItem)> const& on_note)
{
    XmlTokenizer xml(source);
    Pass1State state = Pass1State::Outside;
    EnexNoteHead head;
    std::string piece;
    while (true) {
        detail::TextTargets targets;
        std::size_t const title_size = head.title.size();
        if (state == Pass1State::InTitle) {
            targets.text = &head.title;
        } else if (state == Pass1State::InGuid) {
            piece.clear();
            targets.text = &piece;
        }
        XmlEvent const event = xml.next(targets);
        switch (event.kind) {
        case XmlEventKind::EndOfInput:
            return;
        case XmlEventKind::Error:
            on_note(make_error(event));
            return;
        case XmlEventKind::Text:
            if (state == Pass1State::InTitle) {
                detail::decode_text_in_place(head.title, title_size);
            } else if (state == Pass1State::InGuid) {
                std::string_view const trimmed = trim(decoded_piece(piece));
                if (!trimmed.empty())
                    head.guid = std::string(trimmed);
            }
            break;
        case XmlEventKind::StartTag:
            if (state == Pass1State::Outside && event.name == "note") {
                head = EnexNoteHead {};
                state = Pass1State::InNote;
            } else if (state == Pass1State::InNote) {
                if (event.name == "title")
                    state = Pass1State::InTitle;
                else if (event.name == "guid")
                    state = Pass1State::InGuid;
                else if (is_pass1_skipped(event.name))
                    skip_element(xml);
            }
            break;
        case XmlEventKind::EndTag:
            if (state == Pass1State::InNote && event.name == "note") {
                on_note(std::move(head));
                head = EnexNoteHead {};
                state = Pass1State::Outside;
            } else if (state == Pass1State::InTitle && event.name == "title") {
                state = Pass1State::InNote;
            } else if (state == Pass1State::InGuid && event.name == "guid") {
                state = Pass1State::InNote;
            }
            break;
        case XmlEventKind::CData:
        case XmlEventKind::EmptyElement:
            break;
        }
    }
}

void enex_pass2(ByteSource& source, std::function<void(EnexNoteItem)> const& on_note)
{
    FullReader(source, on_note).run();
}

} // namespace velmora::enex
