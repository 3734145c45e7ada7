// read_form, the one reader of the upload routes' forms: which file part is
// kept under each several-parts rule, the bounds and checks of text fields,
// which error text a failure gets where it happens, the progress calls, and
// that nothing spooled outlives a failed form.

#include "http/form_reader.hpp"
#include "velmora/test_support/files.hpp"
#include "test_support/run_handler.hpp"
#include "test_support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace velmora {
namespace {

// Each test writes a multipart body as a plain string, runs it through read_form with a spec that
// spools into a temporary folder, and checks the result as text. form_body makes the bytes,
// form_fields makes the spec, and read drives the coroutine to its end and hands back its Result.
// The folder is known to both the spec and the test, so counting its entries tells which spool
// files still exist at a given moment.
std::string const form_boundary = "B";

struct Part {
    std::string name;
    std::string value;
};

// Values go in unescaped, so one must not contain a delimiter line of its own. With `closed` false
// the closing delimiter is left off, and the body ends just after the last part's line break,
// where a case can add a broken tail.
std::string form_body(std::vector<Part> const& parts, bool closed = true)
{
    std::string body;
    for (auto const& part : parts) {
        body += "--" + form_boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        // Only parts named "file" carry a file name and a content type, the two values the table
        // test expects back on the form.
        if (part.name == "file")
            body += "; filename=\"a.bin\"\r\nContent-Type: application/x-test";
        // The line break after the value belongs to the next delimiter, not to the data: "abc" is
        // expected to count as 3 bytes received, not 5.
        body += "\r\n\r\n" + part.value + "\r\n";
    }
    return closed ? body + "--" + form_boundary + "--\r\n" : body;
}

// Looks at the top level only, and throws if the folder does not exist.
std::size_t files_in(std::filesystem::path const& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// Each failure names where it happened, so a case shows which path it took.
FormSpec form_fields(std::filesystem::path const& folder, SeveralFileParts several, std::vector<std::uint64_t>* progress = nullptr)
{
    FormSpec fields;
    // The path is captured by copy because the spec is returned and the spool made later, when
    // this function's reference parameter is gone.
    fields.file.create_spool = [folder] { return blob::SpoolFile::create(folder, "spool-", ".bin", blob::Hashing::Sha256); };
    fields.file.several = several;
    fields.file.read_error = [](std::string_view reason) { return ApiError::BadRequest(fmt::format("file: {}", reason)); };
    fields.file.spool_error = [](SpoolFailure const& failure) {
        // The stage is printed as its number, so the "spool 0" expected below depends on the order
        // of the enumerators.
        return ApiError::Io(fmt::format("spool {}: {}", static_cast<int>(failure.stage), failure.error.message()));
    };
    // The callback keeps the bare pointer, so the caller's vector must outlive the reading.
    if (progress) {
        fields.file.progress = [progress](std::uint64_t bytes) { progress->push_back(bytes); };
        // The six-byte part in the progress test passes this step, while the two-byte part after
        // it adds less than a step and is told only at its end.
        fields.file.progress_bytes = 4;
    }
    // The bound is inclusive: "12345678" is accepted and "123456789" refused.
    fields.texts = { { .name = "note", .max_bytes = 8, .read_error = [](std::string_view reason) {
                        return ApiError::BadRequest(fmt::format("note: {}", reason));
                    } } };
    return fields;
}

Result<Form> read(std::string body, FormSpec fields)
{
    auto request = make_request(http::verb::post, "/upload", std::move(body));
    std::optional<Result<Form>> result;
    // The coroutine uses its lambda's captures, and the lambda is a temporary. Keeping both in
    // this one expression keeps the captures alive until the run returns.
    test::run_to_completion([&]() -> boost::asio::awaitable<void> {
        auto reading = read_form(request, form_boundary, std::move(fields));
        result.emplace(co_await std::move(reading));
    }());
    // Dereferenced unchecked, which relies on the coroutine having run to its end and filled the
    // optional.
    return std::move(*result);
}

TEST(FormReader, FilePartsTextFieldsAndTheirRefusals)
{
    using enum SeveralFileParts;
    struct Case {
        std::string name;
        SeveralFileParts several;
        std::string body;
        std::string outcome; // the error's message, or "file=<bytes>" with the text field and the bytes counted
    };
    // The received count covers replaced files too: under LastWins "first" and "second" give 5 + 6
    // = 11 though only "second" is kept, while FirstEndsForm stops at 5.
    std::vector<Case> const cases = {
        { "file and text", LastWins, form_body({ { "file", "abc" }, { "note", "hi" } }), "file=abc note=hi received=3" },
        { "unknown parts are drained", LastWins, form_body({ { "other", "x" }, { "file", "abc" }, { "more", "y" } }),
            "file=abc note=- received=3" },
        { "no file part", LastWins, form_body({ { "note", "hi" } }), "file=- note=hi received=0" },
        { "an empty file part is a file", LastWins, form_body({ { "file", "" } }), "file= note=- received=0" },
        { "the last file part wins, every byte counts", LastWins, form_body({ { "file", "first" }, { "file", "second" } }),
            "file=second note=- received=11" },
        { "the first file part ends the form", FirstEndsForm, form_body({ { "file", "first" }, { "file", "second" } }),
            "file=first note=- received=5" },
        { "nothing after the first file part is read", FirstEndsForm, form_body({ { "file", "abc" } }, false) + "--" + form_boundary + "\r\nbroken",
            "file=abc note=- received=3" },
        { "parts before the first file part are read", FirstEndsForm, form_body({ { "note", "hi" }, { "file", "abc" } }),
            "file=abc note=hi received=3" },
        { "a second file part refuses the form", Refused, form_body({ { "note", "hi" }, { "file", "first" }, { "file", "second" } }),
            "bad request: the form has more than one 'file' part; send one file per upload" },
        { "one file part under the refusing rule", Refused, form_body({ { "file", "abc" }, { "note", "hi" } }), "file=abc note=hi received=3" },
        { "the last text value wins", LastWins, form_body({ { "note", "one" }, { "note", "two" } }), "file=- note=two received=0" },
        { "a text value at its bound", LastWins, form_body({ { "note", "12345678" } }), "file=- note=12345678 received=0" },
        { "a text value past its bound", LastWins, form_body({ { "note", "123456789" } }), "bad request: note: field exceeds 8 bytes" },
        { "a text value that is not UTF-8", LastWins, form_body({ { "note", "\xff" } }), "bad request: note: stream did not contain valid UTF-8" },
        { "cut inside the file part", LastWins, "--" + form_boundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc",
            "bad request: file: unexpected end of form in a part" },
        { "cut inside a text part", LastWins, "--" + form_boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nab",
            "bad request: note: unexpected end of form in a part" },
        { "cut after a complete file part", LastWins, form_body({ { "file", "abc" } }, false) + "--" + form_boundary,
            "bad request: multipart: unexpected end of form after a boundary" },
        { "not a form", LastWins, "hello", "bad request: multipart: unexpected end of form before the first boundary" },
    };
    for (auto const& c : cases) {
        // A fresh folder for each case, so the counts below start from zero.
        test::TempDir folder;
        auto form = read(c.body, form_fields(folder.path(), c.several));
        std::string outcome;
        if (!form) {
            outcome = form.error().message();
        } else {
            auto note = form->take_text("note");
            // A dash stands for an absent file or note, which keeps "no file part" apart from an
            // empty file, shown as "file=".
            outcome = fmt::format("file={} note={} received={}", form->file ? test::read_file(form->file->path()) : "-", note.value_or("-"),
                form->file_bytes_received);
            if (form->file) {
                EXPECT_FALSE(form->file->sha256().empty()) << c.name << ": the spool is finished";
                EXPECT_EQ(form->file_name, "a.bin") << c.name;
                EXPECT_EQ(form->file_content_type, "application/x-test") << c.name;
            }
            // Only the kept file is left: a replaced one is gone.
            EXPECT_EQ(files_in(folder.path()), form->file ? 1u : 0u) << c.name;
            // Dropping the spool deletes its file, so this comes after the contents are read and
            // before the last count, which expects zero on success and failure alike.
            form->file.reset();
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(files_in(folder.path()), 0u) << c.name << ": nothing spooled outlives the form";
    }
}

TEST(FormReader, ASpoolThatCannotBeMadeIsTheSpoolsError)
{
    test::TempDir folder;
    // The subfolder is never created, so making the spool fails and the error comes through
    // spool_error, not read_error.
    auto form = read(form_body({ { "file", "abc" } }), form_fields(folder / "missing", SeveralFileParts::LastWins));
    ASSERT_FALSE(form);
    EXPECT_EQ(form.error().message(), "i/o error: spool 0: No such file or directory");
}

// The counts are running totals over the whole form, not per part: the second part's two bytes are
// reported as 6 + 2 = 8.
TEST(FormReader, ProgressCountsEveryFilePartAndEndsEachOne)
{
    test::TempDir folder;
    std::vector<std::uint64_t> progress;
    auto form = read(form_body({ { "file", "abcdef" }, { "file", "gh" } }), form_fields(folder.path(), SeveralFileParts::LastWins, &progress));
    ASSERT_TRUE(form) << form.error().message();
    // The body arrives whole, so each part's data is one piece: told once
    // past the step, then at each part's end.
    EXPECT_EQ(progress, (std::vector<std::uint64_t> { 6, 6, 8 }));
}

} // namespace
} // namespace velmora
