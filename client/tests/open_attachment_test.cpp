// Opening an attachment: its file name, the private folder and files, the
// refusal of program types, and the launcher's failure; in-process with a
// recording launcher, and once through velmora-invoke.

#include "client_test_support.hpp"

#include "attachments/open_attachment.hpp"
#include "dispatch/client_commands.hpp"

#include "velmora/common/base64.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The frozen clock in nanoseconds, as it appears in the file names. The expected names are built
// from it, so they follow if fixed_time changes.
std::string const n = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(test::fixed_time().time_since_epoch()).count());

// Uses lstat so that a link reports its own mode and not that of its target; the mask drops the
// file type and keeps the permission and special bits.
unsigned mode_of(fs::path const& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class OpenAttachment : public testing::Test {
protected:
    // Wraps the record in the outer "args" object the command expects. The attached content
    // travels beside the JSON: nullopt means none was sent, while an empty string is content of
    // zero bytes.
    std::pair<bool, std::string> open(json args, std::optional<std::string> attached = std::nullopt)
    {
        dispatch::Dispatcher dispatcher(dispatch::client_commands(), m_services, m_main_thread);
        test::DispatchRun run(m_main_thread);
        run.call(dispatcher, "open_attachment_in_default_app", json { { "args", std::move(args) } }.dump(), dispatch::main_page_origin(), std::move(attached));
        EXPECT_TRUE(run.wait());
        auto const& answer = run.received(0)->answer;
        return { answer.kind == dispatch::Answer::Kind::Ok, answer.page_json() };
    }
    // The file name is JSON and not a string, so that a case can pass null.
    static json args(json filename, std::string mime, json bytes = json::array({ 1, 2, 3 }))
    {
        return { { "filename", std::move(filename) }, { "mime", std::move(mime) }, { "bytes", std::move(bytes) } };
    }
    fs::path folder() const { return m_dir / "tmp" / "velmora"; }

    test::TempDir m_dir;
    storage::FixedAppDirs m_app_dirs { m_dir / "data" };
    platform::RecordingLauncher m_launcher;
    // The temporary root lies inside the test's own folder, so that modes, links and leftovers can
    // be checked without touching the system's.
    dispatch::Services m_services { .app_dirs = m_app_dirs, .launcher = m_launcher, .clock = test::fixed_time, .temp_root = m_dir / "tmp" };
    platform::MainThread m_main_thread;
};

TEST_F(OpenAttachment, NamesTheFileFromItsNameOrType)
{
    struct Case {
        json filename;
        std::string mime;
        std::string expected;
    };
    // The name's own extension, in lower case, wins over the type. Without a file name the stem is
    // already "attachment-" plus the clock, and the clock is added again, hence twice. "  .pdf"
    // has an extension but a blank stem, so plain "attachment" is used and the clock appears once.
    // In ".pdf" the leading dot starts no extension: the stem becomes "pdf" and the type supplies
    // .png. A type with parameters, such as "text/plain; charset=utf-8", is not recognised and
    // gives .bin.
    std::vector<Case> const cases = {
        { "Report Q1.PDF", "text/plain", "Report Q1-" + n + ".pdf" },
        { nullptr, "image/png", "attachment-" + n + "-" + n + ".png" },
        { "scan", "application/pdf", "scan-" + n + ".pdf" },
        { nullptr, "IMAGE/JPEG", "attachment-" + n + "-" + n + ".jpg" },
        { nullptr, "text/plain; charset=utf-8", "attachment-" + n + "-" + n + ".bin" },
        { nullptr, "audio/x-wav", "attachment-" + n + "-" + n + ".wav" },
        { "  .pdf", "image/png", "attachment-" + n + ".pdf" },
        { "...pdf", "image/png", "attachment-" + n + ".pdf" },
        { ".pdf", "image/png", "pdf-" + n + ".png" },
        { "a:b?.txt", "text/plain", "a_b_-" + n + ".txt" },
        { "dir/x.png", "image/png", "x-" + n + ".png" },
        { "note\u0085\u009f.TXT", "text/plain", "note\u0085\u009f-" + n + ".txt" },
        { std::string(100, 's') + ".csv", "text/csv", std::string(80, 's') + "-" + n + ".csv" },
        { "a/b/..", "application/pdf", "attachment-" + n + "-" + n + ".pdf" },
    };
    for (auto const& c : cases) {
        auto const [ok, text] = open(args(c.filename, c.mime));
        auto const expected = folder() / c.expected;
        ASSERT_TRUE(ok) << c.filename << ": " << text;
        EXPECT_EQ(text, json(expected.string()).dump()) << c.filename;
        EXPECT_EQ(test::read_file(expected), "\x01\x02\x03");
        // Readable by the owner alone, whatever the umask would have allowed.
        EXPECT_EQ(mode_of(expected), 0600u);
        fs::remove(expected); // the clock stands still: the next case may reuse the name
    }
    EXPECT_EQ(mode_of(folder()), 0700u);
    // One launch per case, so none was repeated or skipped.
    EXPECT_EQ(m_launcher.targets().size(), cases.size());
    EXPECT_EQ(m_launcher.targets().back(), (folder() / ("attachment-" + n + "-" + n + ".pdf")).string());
}

TEST_F(OpenAttachment, WritesEmptyFilesAndReplacesOnlyANameEndingInADot)
{
    auto const [empty_ok, empty_text] = open(args("empty.txt", "text/plain", json::array()));
    ASSERT_TRUE(empty_ok) << empty_text;
    EXPECT_EQ(fs::file_size(folder() / ("empty-" + n + ".txt")), 0u);

    // A link planted at the name is replaced, never written through.
    m_dir.write_file("victim", "keep");
    // "report." loses its dot and gets no clock, so its name can be known beforehand. The folder
    // exists at this point because the call for empty.txt created it.
    fs::create_symlink(m_dir / "victim", folder() / "report");
    // The first round meets the link, the second the ordinary file left by the first; both must be
    // replaced.
    for (int byte : { 7, 8 }) {
        auto const [ok, text] = open(args("report.", "application/pdf", json::array({ byte })));
        ASSERT_TRUE(ok) << text;
        EXPECT_EQ(text, json((folder() / "report").string()).dump());
        EXPECT_EQ(test::read_file(folder() / "report"), std::string(1, char(byte)));
    }
    EXPECT_FALSE(fs::is_symlink(folder() / "report"));
    EXPECT_EQ(mode_of(folder() / "report"), 0600u);
    EXPECT_EQ(test::read_file(m_dir / "victim"), "keep");

    // Any other name is created new: a link planted there fails the write.
    fs::create_symlink(m_dir / "victim", folder() / ("x-" + n + ".txt"));
    auto const [link_ok, link_text] = open(args("x.txt", "text/plain"));
    EXPECT_FALSE(link_ok);
    EXPECT_EQ(link_text, json("write temp file " + (folder() / ("x-" + n + ".txt")).string() + ": File exists (os error 17)").dump());
    EXPECT_EQ(test::read_file(m_dir / "victim"), "keep");
}

// A browser is the default program for HTML, SVG and XML, and would run
// their scripts and fetch their outside images: they are handed over as
// text instead, their markup shown, never rendered.
TEST_F(OpenAttachment, OpensMarkupAsText)
{
    struct Case {
        json filename;
        std::string mime;
        std::string expected;
    };
    // Extension and type are compared without regard to case, and .txt is added behind the markup
    // extension so that the real kind stays visible. The type matters only when the name has no
    // extension: photo.png sent as image/svg+xml remains a .png, and notes.txt sent as text/html
    // gets no second .txt.
    std::vector<Case> const cases = {
        { "letter.html", "text/html", "letter-" + n + ".html.txt" },
        { "Scan.SVG", "image/svg+xml", "Scan-" + n + ".svg.txt" },
        { nullptr, "image/svg+xml", "attachment-" + n + "-" + n + ".svg.txt" },
        { nullptr, "TEXT/HTML", "attachment-" + n + "-" + n + ".html.txt" },
        { "lab.xhtml", "application/octet-stream", "lab-" + n + ".xhtml.txt" },
        { "results.xml", "application/xml", "results-" + n + ".xml.txt" },
        { "page.htm.", "text/html", "page.htm.txt" }, // a name ending in "." is replaced, not counted
        { "letter.html.txt", "text/html", "letter.html-" + n + ".txt" },
        { "notes.txt", "text/html", "notes-" + n + ".txt" }, // the name's own extension decides
        { "photo.png", "image/svg+xml", "photo-" + n + ".png" },
    };
    for (auto const& c : cases) {
        auto const [ok, text] = open(args(c.filename, c.mime));
        auto const expected = folder() / c.expected;
        ASSERT_TRUE(ok) << c.filename << ": " << text;
        EXPECT_EQ(text, json(expected.string()).dump()) << c.filename;
        EXPECT_EQ(test::read_file(expected), "\x01\x02\x03");
        // The launcher must receive the .txt path, since the extension is what steers the choice
        // of program.
        EXPECT_EQ(m_launcher.targets().back(), expected.string());
        fs::remove(expected);
    }
}

TEST_F(OpenAttachment, RefusesProgramsAndBadBytesWithoutWritingOrLaunching)
{
    struct Case {
        json args;
        std::string text;
        std::optional<std::string> attached = std::nullopt;
    };
    // The refusal looks at the final name: "x.exe." has lost its dot by then and is caught as
    // x.exe, and RUN.SH is caught in lower case. 256 and -1 lie just outside a byte. Content given
    // twice is refused even when both copies agree, as with "AQ==", which is the same byte 1 that
    // is sent beside it.
    std::vector<Case> const cases = {
        { args("setup.exe", "application/octet-stream"), "refusing to open setup-" + n + ".exe: .exe files can run programs" },
        { args("x.exe.", "application/octet-stream"), "refusing to open x.exe: .exe files can run programs" },
        { args("RUN.SH", "text/plain"), "refusing to open RUN-" + n + ".sh: .sh files can run programs" },
        { args("a.desktop", "text/plain"), "refusing to open a-" + n + ".desktop: .desktop files can run programs" },
        { args("tool.AppImage", "text/plain"), "refusing to open tool-" + n + ".appimage: .appimage files can run programs" },
        { args("x", "text/plain", json::array({ 1, 256 })), "command open_attachment_in_default_app: argument `args`: " },
        { args("x", "text/plain", json::array({ -1 })), "command open_attachment_in_default_app: argument `args`: " },
        { { { "filename", "x" }, { "bytes", json::array() } }, "command open_attachment_in_default_app: argument `args`: missing field `mime`" },
        { { { "filename", "x" }, { "mime", "x" } }, "command open_attachment_in_default_app: argument `args`: missing field `bytes`" },
        { { { "mime", "x" }, { "data_base64", "AQI" } },
            "command open_attachment_in_default_app: argument `args`: data_base64: base64 decode: invalid length 3: not a multiple of 4" },
        { { { "mime", "x" }, { "data_base64", "AQI=\n" } }, "command open_attachment_in_default_app: argument `args`: data_base64: base64 decode: " },
        { { { "mime", "x" }, { "data_base64", json::array({ 1 }) } },
            "command open_attachment_in_default_app: argument `args`: data_base64: invalid type: sequence, expected a string" },
        { { { "mime", "x" }, { "data_base64", "AQID" }, { "bytes", json::array({ 1, 2, 3 }) } },
            "command open_attachment_in_default_app: argument `args`: `bytes` and `data_base64` given together, expected one of them" },
        { { { "mime", "x" }, { "bytes", json::array({ 1 }) } },
            "command open_attachment_in_default_app: argument `args`: content given beside the arguments and inside them, expected one of them", "\x01" },
        { { { "mime", "x" }, { "data_base64", "AQ==" } },
            "command open_attachment_in_default_app: argument `args`: content given beside the arguments and inside them, expected one of them", "\x01" },
        { { { "filename", "x.txt" } }, "command open_attachment_in_default_app: argument `args`: missing field `mime`", "\x01" },
    };
    for (auto const& c : cases) {
        auto const [ok, text] = open(c.args, c.attached);
        EXPECT_FALSE(ok);
        // Compared by its beginning, so rows that end in a colon leave the detailed reason open.
        EXPECT_TRUE(json::parse(text).get<std::string>().starts_with(c.text)) << text;
    }
    // Not even the folder exists, so each of these calls was turned down before the disk was
    // touched.
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(m_launcher.targets().empty());
}

// The interface sends the content raw beside the arguments through the
// app's scheme, as one Base64 text through the channel; the number list
// stays accepted. All write the same file.
TEST_F(OpenAttachment, TakesTheContentAsNumbersBase64OrRawBesideTheArguments)
{
    struct Case {
        json content;
        std::string written;
        std::optional<std::string> attached = std::nullopt;
    };
    // Holds each byte value once, including zero and bytes that are not valid UTF-8, to show that
    // nothing on the way treats the content as text.
    std::string all_bytes;
    for (int byte = 0; byte < 256; ++byte)
        all_bytes += char(byte);
    // "iVAA" stands for the sextets 34, 21, 0 and 0, which are the bytes 137, 80 and 0, the same
    // as the number list. Strings with a zero byte are given their length, because a plain literal
    // would end there. A data_base64 of null counts as not given, so it may accompany raw content.
    std::vector<Case> const cases = {
        { { { "bytes", json::array({ 137, 80, 0 }) } }, std::string("\x89P\0", 3) },
        { { { "data_base64", "iVAA" } }, std::string("\x89P\0", 3) },
        { { { "data_base64", "iVA=" } }, "\x89P" },
        { { { "data_base64", "iQ==" } }, "\x89" },
        { { { "data_base64", "" } }, "" },
        { { { "data_base64", base64_encode(std::span(reinterpret_cast<unsigned char const*>(all_bytes.data()), all_bytes.size())) } }, all_bytes },
        { json::object(), all_bytes, all_bytes },
        { json::object(), "", "" },
        { { { "data_base64", nullptr } }, std::string("\x89P\0", 3), std::string("\x89P\0", 3) },
    };
    for (auto const& c : cases) {
        json call = { { "filename", "scan.png" }, { "mime", "image/png" } };
        call.update(c.content);
        auto const [ok, text] = open(call, c.attached);
        ASSERT_TRUE(ok) << c.content << ": " << text;
        auto const written = folder() / ("scan-" + n + ".png");
        EXPECT_EQ(text, json(written.string()).dump());
        EXPECT_EQ(test::read_file(written), c.written) << c.content;
        // Needed because the clock stands still: the next row uses the same name, and the file is
        // created only if it is new.
        fs::remove(written);
    }
}

TEST_F(OpenAttachment, KeepsToAPrivateFolderOfItsOwn)
{
    // A folder left with wide rights is narrowed; one of another user is left alone.
    fs::create_directories(folder());
    // Opens the folder to everyone, the state the next call has to correct.
    fs::permissions(folder(), fs::perms::all);
    ASSERT_TRUE(open(args("a.txt", "text/plain")).first);
    EXPECT_EQ(mode_of(folder()), 0700u);

    // Only root may give a folder to another user, so this part is left out for ordinary accounts.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
        // The fallback adds the effective user id, which is velmora-0 here, instead of writing
        // into a folder someone else owns.
        auto const own = m_dir / "tmp" / ("velmora-" + std::to_string(::geteuid()));
        auto const [ok, text] = open(args("b.txt", "text/plain"));
        ASSERT_TRUE(ok) << text;
        EXPECT_EQ(text, json((own / ("b-" + n + ".txt")).string()).dump());
        EXPECT_EQ(mode_of(own), 0700u);
    }

    // A link in place of the folder is refused.
    test::TempDir other;
    fs::create_directories(m_dir / "tmp2");
    // The link leads to a real folder and is still answered with "Not a directory": the entry
    // itself is examined, not what it points to.
    fs::create_directory_symlink(other.path(), m_dir / "tmp2" / "velmora");
    // A fresh root, since the first may now hold another user's folder. The change takes effect
    // because open() builds its dispatcher anew from m_services.
    m_services.temp_root = m_dir / "tmp2";
    auto const [ok, text] = open(args("c.txt", "text/plain"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, json("create temp dir: Not a directory (os error 20)").dump());
    EXPECT_TRUE(fs::is_empty(other.path()));
}

// The one-pass reader of large calls agrees with the record reader where it
// accepts, and leaves everything else to it.
TEST(OpenAttachmentArguments, TheOnePassReaderAgreesWithTheRecordReader)
{
    struct Case {
        std::string text;
        bool one_pass;
        std::optional<std::string> attached = std::nullopt;
    };
    std::vector<Case> const cases = {
        { R"({"args":{"filename":"a.pdf","mime":"application/pdf","bytes":[0,1,255]}})", true },
        { R"({"args":{"bytes":[],"mime":"x","filename":null}})", true },
        { R"( {"args":{"mime":"x","bytes":[7]}} )", true },
        { R"({"args":{"mime":"x","bytes":[256]}})", false },
        { R"({"args":{"mime":"x","bytes":[-1]}})", false },
        { R"({"args":{"mime":"x","bytes":[1.0]}})", false },
        { R"({"args":{"mime":"x","mime":"y","bytes":[]}})", false },
        { R"({"args":{"mime":"x","bytes":[]},"args":{"mime":"x","bytes":[]}})", false },
        { R"({"args":{"mime":"x","bytes":[],"extra":1}})", false },
        { R"({"args":{"bytes":[]}})", false },
        { R"({"args":["a.pdf","x",[1]]})", false },
        { R"({"args":{"mime":"x","bytes":[]}} trailing)", false },
        { R"({"args":{"mime":"x","bytes":[1,2)", false },
        // The byte list's own loop: spacing, every digit count, and what ends a number.
        { R"({"args":{"mime":"x","bytes":[ 0 , 9,10 ,99,100,199,200,249,250,255 ]}})", true },
        { "{\"args\":{\"mime\":\"x\",\"bytes\":[1,\n\t2\r,3]}}", true },
        { R"({"args":{"mime":"x","bytes":[00]}})", false },
        { R"({"args":{"mime":"x","bytes":[01]}})", false },
        { R"({"args":{"mime":"x","bytes":[1000]}})", false },
        { R"({"args":{"mime":"x","bytes":[300]}})", false },
        { R"({"args":{"mime":"x","bytes":[1e2]}})", false },
        { R"({"args":{"mime":"x","bytes":[2.]}})", false },
        { R"({"args":{"mime":"x","bytes":[1,]}})", false },
        { R"({"args":{"mime":"x","bytes":[,1]}})", false },
        { R"({"args":{"mime":"x","bytes":[1 2]}})", false },
        { R"({"args":{"mime":"x","bytes":["1"]}})", false },
        { R"({"args":{"mime":"x","bytes":[1,2,3)", false },
        // The Base64 text the interface sends, read in the same pass.
        { R"({"args":{"filename":"a.pdf","mime":"application/pdf","data_base64":"AAH/"}})", true },
        { R"({"args":{"data_base64":"","mime":"x","filename":null}})", true },
        { R"({"args":{"mime":"x","data_base64":"iVA="}})", true },
        { R"({"args":{"mime":"x","data_base64":"iVA"}})", false },
        { R"({"args":{"mime":"x","data_base64":"iVB="}})", false },
        { R"({"args":{"mime":"x","data_base64":"iV\u0041="}})", false },
        { R"({"args":{"mime":"x","data_base64":"AAH/","bytes":[0,1,255]}})", false },
        { R"({"args":{"mime":"x","data_base64":"AAH/","data_base64":"AAH/"}})", false },
        { R"({"args":{"mime":"x","data_base64":[0]}})", false },
        { R"({"args":{"mime":"x","data_base64":null}})", false },
        { R"({"args":{"mime":"x"}})", false },
        // Raw content beside the arguments, and none inside them.
        { R"({"args":{"filename":"a.pdf","mime":"x"}})", true, std::string("\0\x01\xff", 3) },
        { R"({"args":{"mime":"x","filename":null}})", true, "" },
        { R"({"args":{"mime":"x","bytes":[1]}})", false, "\x01" },
        { R"({"args":{"mime":"x","data_base64":"AQ=="}})", false, "\x01" },
        { R"({"args":{"filename":"a.pdf"}})", false, "\x01" },
    };
    for (auto const& c : cases) {
        auto const fast = attachments::read_open_attachment_call(c.text, c.attached);
        ASSERT_EQ(fast.has_value(), c.one_pass) << c.text;
        // Must come before json::parse below: some rows are cut off or have text after the end,
        // and parsing them would throw.
        if (!fast)
            continue;
        // The record reader takes the inner object, while the one-pass reader takes the whole call
        // text including the outer "args".
        auto const slow = attachments::read_open_attachment_args(json::parse(c.text)["args"], c.attached);
        ASSERT_TRUE(slow) << c.text;
        EXPECT_EQ(fast->filename, slow->filename);
        EXPECT_EQ(fast->mime, slow->mime);
        EXPECT_EQ(fast->bytes, slow->bytes);
    }
}

TEST(OpenAttachmentInvoke, AFailingLauncherKeepsTheFile)
{
    test::TempDir home;
    auto const temp = home / "tmp";
    fs::create_directories(temp);
    // The launcher is told to fail with the given text, which has to appear at the end of the
    // message the page gets.
    auto options = test::client_environment(home.path(),
        { "--launcher-fail", "no application for this type", "open_attachment_in_default_app", R"({"args":{"filename":"scan.png","mime":"image/png","bytes":[137,80]}})" });
    // Sends the program's temporary folder into the test's home, where the file is looked for
    // afterwards.
    options.env.emplace_back("TMPDIR", temp.string());
    auto const result = test::run_command(test::invoke_binary(), options, std::chrono::seconds(20));
    EXPECT_EQ(result.exit_code, 1);
    std::smatch match;
    // A separate process has a running clock, so the number in the name is matched as digits and
    // the path is captured for the check that follows.
    ASSERT_TRUE(std::regex_match(result.out, match, std::regex("\"open default app for (" + (temp / "velmora").string() + "/scan-\\d+\\.png): no application for this type\"\n")))
        << result.out;
    // The bytes 137 and 80 are still there after the failure, so the path in the message leads to
    // a file the user can open by hand.
    EXPECT_EQ(test::read_file(match[1].str()), "\x89P");
}

} // namespace
} // namespace velmora
