/*
 * Reads a multipart form from a request body as it arrives, spooling the file field to disk and
 * gathering the declared text fields in memory. The caller gets the boundary from form_boundary
 * first and passes it to read_form, which loops over parser events until the form ends or
 * something fails. Between events, in_file, text and spooling record which part is open. A
 * finished part moves into the Form, from which handlers take the text values.
 */
#include "http/form_reader.hpp"

#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "core/disk_full.hpp"
#include "core/secret.hpp"
#include "http/multipart.hpp"
#include "velmora/common/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmora {

// Overwrites the values nobody took; one handed out by take_text is the caller's to wipe.
Form::~Form()
{
    for (auto& [name, value] : m_texts)
        wipe_string(value);
}

// Removes the entry along with its value, so a second call for the same name returns nullopt.
std::optional<std::string> Form::take_text(std::string_view name)
{
    auto found = std::find_if(m_texts.begin(), m_texts.end(), [&](auto const& entry) { return entry.first == name; });
    if (found == m_texts.end())
        return std::nullopt;
    auto value = std::move(found->second);
    m_texts.erase(found);
    return value;
}

// Keeps one entry per name: when a field is repeated, the last value wins and the earlier one is
// overwritten before it is replaced.
void Form::set_text(std::string_view name, std::string value)
{
    auto found = std::find_if(m_texts.begin(), m_texts.end(), [&](auto const& entry) { return entry.first == name; });
    if (found == m_texts.end()) {
        m_texts.emplace_back(std::string(name), std::move(value));
        return;
    }
    wipe_string(found->second);
    found->second = std::move(value);
}

namespace {

// The text field `name` of the form, if it has one.
FormTextField const* text_field(FormSpec const& fields, std::optional<std::string> const& name)
{
    if (!name)
        return nullptr;
    for (auto const& field : fields.texts) {
        if (field.name == *name)
            return &field;
    }
    return nullptr;
}

// The value of the text part being read; overwritten whenever it is dropped.
struct TextBuffer {
    std::string value;
    // Covers the early returns of read_form, which can leave a half-read value here.
    ~TextBuffer() { wipe_string(value); }
};

} // namespace

Result<std::string> form_boundary(Request const& request)
{
    auto boundary = multipart::boundary_of(request.header("content-type").value_or(""));
    if (!boundary)
        return api_message::MultipartBoundary();
    return std::move(*boundary);
}

// The request and the boundary view are not copied into the coroutine, so the caller must keep
// both alive until it completes.
boost::asio::awaitable<Result<Form>> read_form(Request& request, std::string_view boundary, FormSpec fields)
{
    auto const& file_field = fields.file;
    multipart::Reader parser(boundary);
    Form form;
    std::optional<blob::SpoolFile> spooling;
    FormTextField const* text = nullptr; // the text part being read
    TextBuffer buffer;
    bool in_file = false;
    std::uint64_t since_progress = 0;
    auto spool_failure = [&](SpoolFailure::Stage stage, std::error_code error) {
        // Whatever the route: a full disk is the clinic's to fix, not a
        // fault of the server, and the spool goes with the form.
        if (is_disk_full(error))
            return ApiError(api_message::UploadDiskFull());
        // The path is empty when creation failed, because no spool file exists yet.
        return file_field.spool_error(SpoolFailure { stage, spooling ? spooling->path() : std::filesystem::path(), error });
    };

    for (;;) {
        auto event = co_await multipart::read_event(parser, *request.body);
        if (!event) {
            // The part that is open decides whose error is reported; between parts, or inside an
            // undeclared one, it is the general malformed refusal.
            if (in_file)
                co_return file_field.read_error(event.error());
            if (text)
                co_return text->read_error(event.error());
            co_return api_message::MultipartMalformed(event.error());
        }
        switch (event->kind) {
        case multipart::Reader::EventKind::PartBegin:
            if (event->headers.name == file_field.name) {
                // form.file is set only when a file part has finished, so this refuses a second
                // part before a spool is created for it.
                if (form.file && file_field.several == SeveralFileParts::Refused)
                    co_return api_message::SecondFilePart(file_field.name);
                in_file = true;
                form.file_name = event->headers.filename;
                form.file_content_type = event->headers.content_type;
                // The lambda captures locals by reference; they live in the coroutine frame, which
                // stays suspended until the work is done.
                auto creating = run_blocking([&] { return file_field.create_spool(); });
                auto created = co_await std::move(creating);
                if (!created)
                    co_return spool_failure(SpoolFailure::Stage::Create, created.error());
                // An undeclared field leaves text null, so its data is read past and dropped.
                spooling.emplace(std::move(*created));
            } else if ((text = text_field(fields, event->headers.name))) {
                wipe_string(buffer.value);
            }
            break;
        case multipart::Reader::EventKind::Data:
            if (in_file) {
                auto writing = run_blocking([&] { return spooling->write(event->data); });
                if (auto written = co_await std::move(writing); !written)
                    co_return spool_failure(SpoolFailure::Stage::Write, written.error());
                form.file_bytes_received += event->data.size();
                since_progress += event->data.size();
                // The counter restarts at zero, not at the remainder: with a step of 1000 and
                // chunks of 600, the second chunk reports 1200 and the next report comes at 2400.
                if (file_field.progress && since_progress >= file_field.progress_bytes) {
                    since_progress = 0;
                    file_field.progress(form.file_bytes_received);
                }
            } else if (text) {
                // Tested before appending, so the buffer never outgrows the limit. With a limit of
                // 10 and 8 bytes held, 2 more fit and 3 are refused.
                if (buffer.value.size() + event->data.size() > text->max_bytes) {
                    co_return text->read_error(fmt::format("field exceeds {} bytes", text->max_bytes));
                }
                buffer.value.append(event->data);
            }
            break;
        case multipart::Reader::EventKind::PartEnd:
            if (in_file) {
                in_file = false;
                auto finishing = run_blocking([&] { return spooling->finish(file_field.flush); });
                if (auto finished = co_await std::move(finishing); !finished)
                    co_return spool_failure(SpoolFailure::Stage::Finish, finished.error());
                // The earlier part's file is removed as this one takes its place.
                form.file = std::move(spooling);
                spooling.reset();
                // Reported whatever the step, so a file smaller than one step still gets its final
                // count.
                if (file_field.progress)
                    file_field.progress(form.file_bytes_received);
                // The rest of the body stays unread here, so text fields sent after the file are
                // not in the form.
                if (file_field.several == SeveralFileParts::FirstEndsForm)
                    co_return std::move(form);
            } else if (text) {
                // Checked on the whole value, since a character of several bytes may be split
                // between two data events.
                if (!is_valid_utf8(buffer.value))
                    co_return text->read_error("stream did not contain valid UTF-8");
                form.set_text(text->name, std::exchange(buffer.value, {}));
                text = nullptr;
            }
            break;
        case multipart::Reader::EventKind::Done:
        case multipart::Reader::EventKind::NeedMore:
            co_return std::move(form);
        }
    }
}

} // namespace velmora
