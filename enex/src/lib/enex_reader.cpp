#include "velmora/enex/reader.hpp"

#include "velmora/common/unicode.hpp"
#include "content_text.hpp"
#include "xml_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace velmora::enex {

using detail::TextTargets;
using detail::XmlEvent;
using detail::XmlEventKind;
using detail::XmlTokenizer;

std::string EnexError::text() const
{
    if (kind == Kind::NoteTooLarge)
        return detail;
    return "xml parse: " + detail;
}

void throw_exception_from_error(EnexError const& error, boost::source_location const&)
{
    throw std::runtime_error(error.text());
}

namespace {

// What a list or string of a note costs beyond its bytes, counted against
// the note's text bound so that many small pieces cannot outgrow it.
constexpr std::size_t entry_overhead = 64;

EnexError xml_error(std::string_view text, bool in_note)
{
    return EnexError { std::string(text), in_note, EnexError::Kind::Xml };
}

EnexError too_large_error()
{
    return EnexError { "note too large: more than " + std::to_string(max_note_text_bytes) + " bytes of text", true,
        EnexError::Kind::NoteTooLarge };
}

// The piece read into `scratch`, decoded; an unreadable piece counts as empty.
std::string_view decoded_piece(std::string& scratch)
{
    detail::decode_text_in_place(scratch, 0);
    return scratch;
}

// The elements of a note that hold only other elements, never text that is
// kept. An end tag of one of them may be misspelt ("</note-attributesv>",
// seen in a real export) without any text being in doubt: the tokenizer
// takes it as that element's end. Only these, so that no text can be cut or
// run on; only one slip away, so that a stray end tag of another element is
// never taken for one; and pass 2 keeps the note only when the rest of it
// then reads without a problem.
constexpr std::array<std::string_view, 5> repairable_containers = {
    "note-attributes", "resource", "resource-attributes", "task", "reminder",
};

// How passing over the rest of an element ended.
enum class Skip {
    Done,  // the element is closed
    Error, // the XML layer reported a problem on the way (the element may be closed by it)
    Fatal, // the input ended or could not be read: nothing more follows
};

// Reads on, keeping nothing, until the element open at `depth` (counted
// from 1) is closed. With `stop_at_error` the first problem ends it (its
// text in `problem`); otherwise problems are passed over.
Skip skip_to_close(XmlTokenizer& xml, std::size_t depth, bool stop_at_error, std::string* problem)
{
    while (xml.depth() >= depth) {
        XmlEvent const event = xml.next({});
        if (event.kind == XmlEventKind::EndOfInput)
            return Skip::Fatal;
        if (event.kind != XmlEventKind::Error)
            continue;
        if (problem)
            *problem = std::string(event.error);
        if (xml.read_failed() || xml.at_end())
            return Skip::Fatal;
        if (stop_at_error)
            return Skip::Error;
    }
    return Skip::Done;
}

// After a problem inside a note: passes over what is left of it. False when
// the input ends first; a read failure met on the way is reported.
template<class Report>
bool pass_rest_of_note(XmlTokenizer& xml, std::size_t note_depth, Report&& report)
{
    std::string problem;
    if (skip_to_close(xml, note_depth, false, &problem) == Skip::Done)
        return true;
    if (xml.read_failed())
        report(xml_error(problem, false));
    return false;
}

//---- pass 1 ----

class LightReader {
public:
    LightReader(ByteSource& source, std::function<void(EnexHeadItem)> const& on_note)
        : m_xml(source, repairable_containers)
        , m_on_note(on_note)
    {
    }

    void run()
    {
        while (true) {
            XmlEvent const event = m_xml.next({});
            if (event.kind == XmlEventKind::EndOfInput)
                return;
            if (event.kind == XmlEventKind::Error) {
                m_on_note(xml_error(event.error, false));
                return;
            }
            if (event.kind == XmlEventKind::StartTag && event.name == "note" && !read_note())
                return;
        }
    }

private:
    enum class State { InNote, InTitle, InGuid };

    // False when nothing more is to be read.
    bool read_note()
    {
        std::size_t const note_depth = m_xml.depth();
        EnexNoteHead head;
        State state = State::InNote;
        bool title_read = false; // its end tag was met
        while (true) {
            TextTargets targets;
            std::size_t const title_size = head.title.size();
            if (state == State::InTitle) {
                targets.text = &head.title;
                targets.cdata = &head.title;
                targets.limit = max_note_text_bytes;
            } else if (state == State::InGuid) {
                m_piece.clear();
                targets.text = &m_piece;
                targets.limit = max_note_text_bytes;
            }
            XmlEvent const event = m_xml.next(targets);
            auto const fail = [&](EnexError error) {
                if (title_read)
                    error.title = std::move(head.title);
                return this->fail(std::move(error), note_depth);
            };
            if (m_xml.overflowed()) {
                m_xml.clear_overflow();
                return fail(too_large_error());
            }
            switch (event.kind) {
            case XmlEventKind::EndOfInput:
                return false;
            case XmlEventKind::Error:
                return fail(xml_error(event.error, !m_xml.at_end() && !m_xml.read_failed()));
            case XmlEventKind::Text:
                if (state == State::InTitle) {
                    detail::decode_text_in_place(head.title, title_size);
                } else if (state == State::InGuid) {
                    std::string_view const trimmed = trim(decoded_piece(m_piece));
                    if (!trimmed.empty())
                        head.guid = std::string(trimmed);
                }
                break;
            case XmlEventKind::StartTag:
                if (state != State::InNote || m_xml.depth() != note_depth + 1)
                    break; // inside the title or guid, or inside an element passed over
                if (event.name == "title") {
                    state = State::InTitle;
                } else if (event.name == "guid") {
                    state = State::InGuid;
                } else {
                    // Passed over whole, its problems with it; only a failed
                    // read or the end of the input is reported.
                    std::string problem;
                    if (skip_to_close(m_xml, m_xml.depth(), false, &problem) == Skip::Fatal)
                        return fail(xml_error(problem, !m_xml.at_end() && !m_xml.read_failed()));
                    if (m_xml.depth() < note_depth)
                        return deliver(std::move(head));
                }
                break;
            case XmlEventKind::EndTag:
                if (m_xml.depth() < note_depth)
                    return deliver(std::move(head));
                if (state == State::InTitle && event.name == "title") {
                    state = State::InNote;
                    title_read = true;
                }
                else if (state == State::InGuid && event.name == "guid")
                    state = State::InNote;
                break;
            case XmlEventKind::CData:
                // Some exporters wrap the title in a section; it is text.
                if (state == State::InTitle)
                    detail::check_cdata_in_place(head.title, title_size);
                break;
            case XmlEventKind::EmptyElement:
                break;
            }
        }
    }

    bool deliver(EnexNoteHead head)
    {
        m_on_note(std::move(head));
        return true;
    }

    bool fail(EnexError error, std::size_t note_depth)
    {
        bool const in_note = error.in_note;
        m_on_note(std::move(error));
        return in_note && pass_rest_of_note(m_xml, note_depth, m_on_note);
    }

    XmlTokenizer m_xml;
    std::function<void(EnexHeadItem)> const& m_on_note;
    std::string m_piece;
};

//---- pass 2 ----

enum class Field {
    Title,
    Created,
    Updated,
    Tag,
    Guid,
    Author,
    ReminderTime,
    ReminderDoneTime,
    NoteSourceUrl,
    Data,
    Mime,
    FileName,
    ResourceSourceUrl,
    TaskTitle,
    TaskStatus,
    TaskDue,
    TaskReminder,
    TaskGroup,
    TaskTimeZone,
    ReminderTimeZone,
};

struct FieldName {
    std::string_view name;
    Field field;
};

// The fields kept in each element that holds some; any other child is passed over.
constexpr std::array<FieldName, 5> note_fields = { {
    { "title", Field::Title },
    { "created", Field::Created },
    { "updated", Field::Updated },
    { "tag", Field::Tag },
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
constexpr std::array<FieldName, 5> task_fields = { {
    { "title", Field::TaskTitle },
    { "taskStatus", Field::TaskStatus },
    { "dueDate", Field::TaskDue },
    { "taskGroupNoteLevelID", Field::TaskGroup },
    { "timeZone", Field::TaskTimeZone },
} };
// A task's reminder is an element of its own inside the task.
constexpr std::array<FieldName, 2> task_reminder_fields = { {
    { "reminderDate", Field::TaskReminder },
    { "timeZone", Field::ReminderTimeZone },
} };
// The task status that marks a task done.
constexpr std::string_view task_completed = "completed";

// Fields whose text may come in CDATA sections as well as in text: the
// ones a person types and that must not vanish (resource data and the
// note's content are read apart).
bool takes_cdata_as_text(Field field)
{
    return field == Field::Title || field == Field::TaskTitle || field == Field::Tag || field == Field::FileName;
}

template<std::size_t N>
std::optional<Field> field_named(std::array<FieldName, N> const& fields, std::string_view name)
{
    for (auto const& candidate : fields) {
        if (candidate.name == name)
            return candidate.field;
    }
    return std::nullopt;
}

void apply_timestamp(std::optional<EnexTimestamp>& field, std::string_view piece)
{
    if (auto parsed = parse_enex_timestamp(piece))
        field = parsed;
}

// Hands the text of a streamed `data` element to the sink.
class SinkStream final : public detail::ByteStream {
public:
    explicit SinkStream(ResourceDataSink& sink)
        : m_sink(sink)
    {
    }
    void bytes(std::string_view piece) override
    {
        if (!piece.empty())
            m_sink.data(piece);
    }

private:
    ResourceDataSink& m_sink;
};

class FullReader {
public:
    FullReader(ByteSource& source, std::function<void(EnexNoteItem)> const& on_note, ResourceDataSink* sink)
        : m_xml(source, repairable_containers)
        , m_on_note(on_note)
        , m_sink(sink)
    {
        if (m_sink)
            m_stream.emplace(*m_sink);
    }

    void run()
    {
        while (true) {
            XmlEvent const event = m_xml.next({});
            if (event.kind == XmlEventKind::EndOfInput)
                return;
            if (event.kind == XmlEventKind::Error) {
                m_on_note(xml_error(event.error, false));
                return;
            }
            if (event.kind == XmlEventKind::StartTag && event.name == "note" && !read_note())
                return;
        }
    }

private:
    // The problem that lost the current note.
    void problem(EnexError error)
    {
        if (!m_failure)
            m_failure = std::move(error);
    }
    void problem(XmlEvent const& event)
    {
        problem(xml_error(event.error, !m_xml.at_end() && !m_xml.read_failed()));
    }

    // False when nothing more is to be read.
    bool read_note()
    {
        std::size_t const note_depth = m_xml.depth();
        m_note = EnexNote {};
        m_failure.reset();
        m_kept = 0;
        bool title_read = false;
        bool const read = read_children(note_depth, [this, &title_read](std::string_view name) {
            if (auto field = field_named(note_fields, name)) {
                bool const field_read = read_field(*field);
                title_read = title_read || (field_read && *field == Field::Title);
                return field_read;
            }
            if (name == "content")
                return read_content();
            if (name == "resource")
                return read_resource();
            if (name == "note-attributes")
                return read_attributes();
            if (name == "task")
                return read_task();
            return skip_element();
        });
        if (read) {
            m_on_note(std::move(m_note));
            m_note = EnexNote {};
            return true;
        }
        if (m_sink)
            m_sink->drop_note();
        EnexError error = m_failure ? std::move(*m_failure) : xml_error("unexpected end of input", false);
        if (title_read)
            error.title = std::move(m_note.title);
        m_note = EnexNote {};
        bool const in_note = error.in_note;
        m_on_note(std::move(error));
        return in_note && pass_rest_of_note(m_xml, note_depth, m_on_note);
    }

    // Reads the element open at `depth` up to its end tag, handing each
    // direct child's start tag to `child`, which reads that child whole.
    // False, with the problem kept, when something inside fails.
    template<class Child>
    bool read_children(std::size_t depth, Child&& child)
    {
        while (true) {
            std::size_t const depth_before = m_xml.depth();
            XmlEvent const event = m_xml.next({});
            switch (event.kind) {
            case XmlEventKind::EndOfInput:
                return false;
            case XmlEventKind::Error:
                // A misspelt end tag of this element: it is closed.
                if (event.closed_misspelt && depth_before == depth && m_xml.depth() < depth)
                    return true;
                problem(event);
                return false;
            case XmlEventKind::StartTag:
                if (!child(event.name))
                    return false;
                break;
            case XmlEventKind::EndTag:
                if (m_xml.depth() < depth)
                    return true;
                break;
            default:
                break;
            }
        }
    }

    bool skip_element()
    {
        std::string text;
        switch (skip_to_close(m_xml, m_xml.depth(), true, &text)) {
        case Skip::Done:
            return true;
        case Skip::Error:
        case Skip::Fatal:
            problem(xml_error(text, !m_xml.at_end() && !m_xml.read_failed()));
            return false;
        }
        return false;
    }

    std::size_t budget_left() const { return m_kept < max_note_text_bytes ? max_note_text_bytes - m_kept : 0; }

    bool charge(std::size_t bytes)
    {
        m_kept += bytes;
        if (m_kept <= max_note_text_bytes)
            return true;
        problem(too_large_error());
        return false;
    }

    // A field's text is taken up to its first end tag, of whatever name:
    // text after an element nested inside a field is not taken, and the
    // rest of the field is passed over.
    bool read_field(Field field)
    {
        std::size_t const depth = m_xml.depth();
        while (true) {
            TextTargets targets;
            std::string* grown = nullptr;
            switch (field) {
            case Field::Title:
            case Field::TaskTitle:
                grown = field == Field::Title ? &m_note.title : &m_task.title;
                targets.text = grown;
                targets.cdata = grown;
                break;
            case Field::Data:
                if (m_stream) {
                    targets.text_stream = &*m_stream;
                    targets.cdata_stream = &*m_stream;
                } else {
                    grown = &m_resource.data;
                    targets.text = grown;
                    targets.cdata = grown;
                }
                break;
            default:
                m_piece.clear();
                targets.text = &m_piece;
                if (takes_cdata_as_text(field))
                    targets.cdata = &m_piece;
                break;
            }
            std::size_t const appended_from = grown ? grown->size() : 0;
            targets.limit = grown ? appended_from + budget_left() : budget_left();
            XmlEvent const event = m_xml.next(targets);
            if (m_xml.overflowed()) {
                m_xml.clear_overflow();
                problem(too_large_error());
                return false;
            }
            switch (event.kind) {
            case XmlEventKind::EndOfInput:
                return false;
            case XmlEventKind::Error:
                problem(event);
                return false;
            case XmlEventKind::Text:
                if (grown) {
                    detail::decode_text_in_place(*grown, appended_from);
                    if (!charge(grown->size() - appended_from))
                        return false;
                } else if (!m_stream || field != Field::Data) {
                    if (!take_piece(field, decoded_piece(m_piece)))
                        return false;
                }
                break;
            case XmlEventKind::CData:
                if (grown && (field == Field::Data || takes_cdata_as_text(field))) {
                    detail::check_cdata_in_place(*grown, appended_from);
                    if (!charge(grown->size() - appended_from))
                        return false;
                } else if (!grown && takes_cdata_as_text(field)) {
                    detail::check_cdata_in_place(m_piece, 0);
                    if (!take_piece(field, m_piece))
                        return false;
                }
                break;
            case XmlEventKind::EndTag:
                if (m_xml.depth() < depth)
                    return true;
                return skip_rest(depth);
            case XmlEventKind::StartTag:
            case XmlEventKind::EmptyElement:
                break;
            }
        }
    }

    bool skip_rest(std::size_t depth)
    {
        std::string text;
        if (skip_to_close(m_xml, depth, true, &text) == Skip::Done)
            return true;
        problem(xml_error(text, !m_xml.at_end() && !m_xml.read_failed()));
        return false;
    }

    bool take_piece(Field field, std::string_view piece)
    {
        std::string_view const trimmed = trim(piece);
        std::size_t kept = 0;
        switch (field) {
        case Field::Tag:
            if (!trimmed.empty()) {
                m_note.tags.emplace_back(trimmed);
                kept = trimmed.size() + entry_overhead;
            }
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
                kept = trimmed.size();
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
            kept = trimmed.size();
            break;
        case Field::FileName:
            m_resource.file_name = std::string(trimmed);
            break;
        case Field::ResourceSourceUrl:
            m_resource.source_url = std::string(trimmed);
            break;
        case Field::TaskStatus:
            m_task.completed = trimmed == task_completed;
            break;
        case Field::TaskDue:
            apply_timestamp(m_task.due, trimmed);
            break;
        case Field::TaskReminder:
            apply_timestamp(m_task.reminder, trimmed);
            break;
        case Field::TaskGroup:
        case Field::TaskTimeZone:
        case Field::ReminderTimeZone: {
            auto& value = field == Field::TaskGroup ? m_task.group
                : field == Field::TaskTimeZone      ? m_task.time_zone
                                                    : m_task.reminder_time_zone;
            value = std::string(trimmed);
            // Kept with the task, so counted (every piece, replaced or not):
            // a note may hold many tasks.
            kept = trimmed.size();
            break;
        }
        default:
            break;
        }
        // Replaced values (guid, URLs, file name) are bounded by the piece
        // itself, which the tokenizer bounds.
        return charge(kept);
    }

    bool read_attributes()
    {
        return read_children(m_xml.depth(), [this](std::string_view name) {
            if (auto field = field_named(note_attribute_fields, name))
                return read_field(*field);
            return skip_element();
        });
    }

    // A task block: its title, done state, group, due date and reminder date
    // with their time zones; the rest of it (its own id, sort keys, its own
    // times) is passed over.
    bool read_task()
    {
        m_task = EnexTask {};
        if (!charge(entry_overhead))
            return false;
        bool const read = read_children(m_xml.depth(), [this](std::string_view name) {
            if (auto field = field_named(task_fields, name))
                return read_field(*field);
            if (name == "reminder") {
                return read_children(m_xml.depth(), [this](std::string_view reminder_field) {
                    if (auto field = field_named(task_reminder_fields, reminder_field))
                        return read_field(*field);
                    return skip_element();
                });
            }
            return skip_element();
        });
        if (!read)
            return false;
        m_note.tasks.push_back(std::move(m_task));
        m_task = EnexTask {};
        return true;
    }

    bool read_resource()
    {
        m_resource = EnexResource {};
        if (!charge(entry_overhead))
            return false;
        if (m_sink)
            m_sink->begin_resource(m_note.resources.size());
        std::size_t const depth = m_xml.depth();
        bool const read = read_children(depth, [this](std::string_view name) {
            if (auto field = field_named(resource_fields, name))
                return read_field(*field);
            if (name == "resource-attributes") {
                return read_children(m_xml.depth(), [this](std::string_view attribute) {
                    if (auto field = field_named(resource_attribute_fields, attribute))
                        return read_field(*field);
                    return skip_element();
                });
            }
            return skip_element();
        });
        if (!read)
            return false;
        m_note.resources.push_back(std::move(m_resource));
        m_resource = EnexResource {};
        if (m_sink)
            m_sink->end_resource();
        return true;
    }

    // The content as it has always been read (text pieces decoded, CDATA
    // bodies, up to the first end tag), while its raw bytes are kept from
    // the first CDATA section that holds a CDATA opening of its own: such a
    // section is either plain text that happens to look like one (the
    // reading as always stands) or a section nested inside the ENML, as
    // some exports write them, which breaks the XML. Only in the second case
    // are the raw bytes read again, as nested sections.
    bool read_content()
    {
        std::size_t const depth = m_xml.depth();
        std::string& content = m_note.content;
        bool taking = true;
        bool markup_seen = false;  // a tag before any suspect section
        bool suspect = false;      // a CDATA section held "<![CDATA["
        std::size_t suspect_at = 0; // content size before the suspect section
        std::optional<std::string> first_error;
        bool closed_by_own_tag = false;
        bool closed = false;
        while (!closed) {
            TextTargets targets;
            if (taking) {
                targets.text = &content;
                targets.cdata = &content;
            }
            std::size_t const appended_from = content.size();
            std::size_t const raw_size = m_raw.size();
            targets.limit = appended_from + (budget_left() > raw_size ? budget_left() - raw_size : 0);
            XmlEvent const event = m_xml.next(targets);
            if (m_xml.overflowed()) {
                m_xml.clear_overflow();
                end_raw();
                std::string ignored;
                if (skip_to_close(m_xml, depth, false, &ignored) == Skip::Fatal) {
                    problem(xml_error(ignored, !m_xml.at_end() && !m_xml.read_failed()));
                    return false;
                }
                problem(too_large_error());
                return false;
            }
            switch (event.kind) {
            case XmlEventKind::EndOfInput:
                end_raw();
                return false;
            case XmlEventKind::Error:
                if (m_xml.read_failed() || m_xml.at_end()) {
                    end_raw();
                    problem(event);
                    return false;
                }
                if (!first_error)
                    first_error = std::string(event.error);
                if (m_xml.depth() < depth) {
                    closed_by_own_tag = event.name == "content";
                    closed = true;
                }
                break;
            case XmlEventKind::Text:
                if (taking)
                    detail::decode_text_in_place(content, appended_from);
                break;
            case XmlEventKind::CData:
                if (!taking)
                    break;
                if (!suspect && !markup_seen && detail::holds_cdata_open(content, appended_from)) {
                    suspect = true;
                    suspect_at = appended_from;
                    m_raw = "<![CDATA[";
                    m_raw.append(content, appended_from);
                    m_raw += "]]>";
                    m_xml.start_capture(&m_raw, budget_left());
                }
                detail::check_cdata_in_place(content, appended_from);
                break;
            case XmlEventKind::StartTag:
            case XmlEventKind::EmptyElement:
                markup_seen = markup_seen || !suspect;
                break;
            case XmlEventKind::EndTag:
                markup_seen = markup_seen || !suspect;
                if (m_xml.depth() < depth) {
                    closed_by_own_tag = true;
                    closed = true;
                }
                taking = false;
                break;
            }
        }
        bool const raw_whole = end_raw();
        if (!closed_by_own_tag) {
            problem(xml_error(*first_error, true));
            return false;
        }
        if (suspect) {
            if (!raw_whole) {
                problem(too_large_error());
                return false;
            }
            // The raw bytes end with the content's own end tag. Read as
            // nested sections when they close as such; otherwise the
            // reading as always stands, or its problem does.
            m_raw.resize(m_raw.rfind("</"));
            m_nested.clear();
            if (detail::append_nested_cdata_content(m_raw, m_nested)) {
                content.resize(suspect_at);
                content += m_nested;
                first_error.reset();
            }
            m_nested.clear();
            if (m_nested.capacity() > raw_keep_capacity)
                std::string().swap(m_nested);
        }
        m_raw.clear();
        if (m_raw.capacity() > raw_keep_capacity)
            std::string().swap(m_raw);
        if (first_error) {
            problem(xml_error(*first_error, true));
            return false;
        }
        return charge(content.size());
    }

    // Ends a capture of raw content bytes; false when it overflowed.
    bool end_raw() { return m_xml.stop_capture(); }

    static constexpr std::size_t raw_keep_capacity = 1 << 20;

    XmlTokenizer m_xml;
    std::function<void(EnexNoteItem)> const& m_on_note;
    ResourceDataSink* m_sink;
    std::optional<SinkStream> m_stream;
    EnexNote m_note;
    EnexResource m_resource;
    EnexTask m_task;
    std::optional<EnexError> m_failure;
    std::size_t m_kept = 0;
    std::string m_piece;
    std::string m_raw;
    std::string m_nested;
};

} // namespace

void enex_pass1(ByteSource& source, std::function<void(EnexHeadItem)> const& on_note)
{
    LightReader(source, on_note).run();
}

void enex_pass2(ByteSource& source, std::function<void(EnexNoteItem)> const& on_note, ResourceDataSink* resource_data)
{
    FullReader(source, on_note, resource_data).run();
}

} // namespace velmora::enex
