#pragma once
// The forms of the upload routes (attachments, ENEX import, restore), read by
// one loop over multipart::Reader: the file part spooled into a
// blob::SpoolFile as it arrives, the spool made, written and finished on the
// blocking pool (never on a network thread), a few small text fields kept in
// bounded buffers, every other part drained. What differs between the routes (where
// the file goes, what several file parts mean, the texts of their errors) is
// the FormSpec.

#include "blob/spool_file.hpp"
#include "core/api_error.hpp"
#include "core/result.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora {

// What a form with several file parts means.
enum class SeveralFileParts {
    // The first complete one is the file; nothing after it is read.
    FirstEndsForm,
    // The form is read to its end; a later part replaces an earlier one.
    LastWins,
    // A second one refuses the whole form (400 naming the field), so no
    // sent file is silently dropped; what the first one spooled is removed.
    Refused,
};

// A spool operation that failed, for the route's own error text.
struct SpoolFailure {
    enum class Stage { Create, Write, Finish };
    Stage stage = Stage::Create;
    std::filesystem::path path; // the spool's; empty when it could not be created
    std::error_code error;
};

// The error of a part whose bytes could not be read: the body failed or the
// form is malformed inside it, or (text fields) the value is too long or not
// UTF-8. Given the reason.
using PartError = std::function<ApiError(std::string_view reason)>;

struct FormFileField {
    std::string_view name = "file";
    // A new spool for the next file part; called on the blocking pool.
    std::function<Result<blob::SpoolFile, std::error_code>()> create_spool;
    SeveralFileParts several = SeveralFileParts::LastWins;
    // How a spool is finished at the end of its part: Now flushes it to disk.
    blob::Flush flush = blob::Flush::Later;
    PartError read_error;
    std::function<ApiError(SpoolFailure const&)> spool_error;
    // Told the bytes of every file part so far, once at least
    // `progress_bytes` more have arrived and at the end of each part (none:
    // nobody is told).
    std::function<void(std::uint64_t)> progress;
    std::uint64_t progress_bytes = 0;
};

struct FormTextField {
    std::string_view name;
    // A longer value is refused before it is buffered.
    std::size_t max_bytes = 0;
    PartError read_error;
};

struct FormSpec {
    FormFileField file;
    std::vector<FormTextField> texts;
};

// A form as read: the file part's spool, finished, and the text fields.
// Text buffers are overwritten when they go (one of them is a password).
class Form {
public:
    Form() = default;
    Form(Form&&) noexcept = default;
    Form& operator=(Form&&) noexcept = default;
    ~Form();

    std::optional<blob::SpoolFile> file; // none: no complete file part
    std::optional<std::string> file_name; // as sent with the file part
    std::optional<std::string> file_content_type;
    std::uint64_t file_bytes_received = 0; // every file part's bytes, replaced ones too

    // The last value of text field `name`, moved out; none when it was not sent.
    std::optional<std::string> take_text(std::string_view name);
    // Replaces field `name`'s value, overwriting the old one.
    void set_text(std::string_view name, std::string value);

private:
    std::vector<std::pair<std::string, std::string>> m_texts;
};

// The boundary of the request's multipart/form-data body, or the plain
// refusal of a request that is no such form. Asked before the caller's rights,
// so it answers before a byte of the body is read.
Result<std::string> form_boundary(Request const& request);

// Reads the multipart body of `request` (its `boundary` from the content
// type) as `fields` says. Errors: the field's read_error inside a file or text
// part, the "multipart: …" refusal anywhere else, the file field's
// spool_error when the spool fails. Whatever was spooled is removed on an
// error.
boost::asio::awaitable<Result<Form>> read_form(Request& request, std::string_view boundary, FormSpec fields);

} // namespace velmora
