// The Markdown exports: the name rule, free names, Base64, the three
// commands through the real dispatcher, links that follow renamed
// attachments, folders that are not ours to write through, and the log.

#include "client_test_support.hpp"

#include "dispatch/client_commands.hpp"
#include "export/file_names.hpp"
#include "export/markdown_export.hpp"

#include "velmora/common/unicode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

namespace velmora {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Counts copies of the text, not bytes: repeat("é", 80) is 160 bytes long.
std::string repeat(std::string_view text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(SafeFilename, MakesOneComponentThatStaysInItsFolder)
{
    struct Case {
        std::string name;
        std::string expected;
    };
    // The rows fix the order of the steps as well as their results. A tab becomes "_" where a
    // blank is trimmed, so control characters are not taken for white space. The cut to 80
    // characters comes before the last trimming: 78 letters plus ". b" are 81, cut to 80 they end
    // in ". ", and both go. The device check looks at the part before the dot, in any case, and
    // only at whole names: Console, com0 and COM10 pass untouched.
    std::vector<Case> const cases = {
        { "  Visit: 3/4  ", "Visit_ 3_4" },
        { "", "untitled" },
        { "   ", "untitled" },
        { "\tNote", "_Note" },
        { repeat("é", 100), repeat("é", 80) },
        { "???", "___" },
        { "a\"*<>|\\b", "a______b" },
        { "\u0085x\u0085", "_x_" },           // NEL is a control character: replaced, not trimmed
        { "\u00a0x\u00a0", "x" },             // no-break space is white space: trimmed
        { "\u3000\u2003x\u205f", "x" },
        { "a\u007fb\u009fc", "a_b_c" },
        { "..", "untitled" },
        { ".", "untitled" },
        { "...", "untitled" },
        { "report.", "report" },
        { "Visit. ", "Visit" },
        { "Visit . . ", "Visit" },
        { "con.txt", "_con.txt" },
        { "CON", "_CON" },
        { "nul", "_nul" },
        { "Lpt9.md", "_Lpt9.md" },
        { "com0", "com0" },
        { "COM10", "COM10" },
        { "Console", "Console" },
        { ".hidden", ".hidden" },
        { "Smith, J. (DOB 1970)", "Smith, J. (DOB 1970)" },
        // The cut exposes a trailing dot and blank, which go.
        { repeat("a", 78) + ". b", repeat("a", 78) },
        // A device name pushed past 80 by its "_" loses its last character.
        { "aux" + repeat(".", 1) + repeat("x", 76), "_aux." + repeat("x", 75) },
        { "aux." + repeat("x", 75) + ".", "_aux." + repeat("x", 75) },
        // The cut leaves a bare device name once its blanks go.
        { "aux" + repeat(" ", 77) + "x", "_aux" },
    };
    for (auto const& c : cases) {
        auto const safe = export_::safe_filename(c.name);
        EXPECT_EQ(safe, c.expected) << "for " << json(c.name).dump();
        // A second pass must change nothing: "CON" becomes "_CON" once and must not go on to gain
        // another underscore or lose a character.
        EXPECT_EQ(export_::safe_filename(safe), safe) << "not a fixed point: " << json(safe).dump();
    }
    // The limit is 80 code points and not 80 bytes: each é takes two bytes in UTF-8, so 160 bytes
    // remain and no character is split.
    EXPECT_EQ(export_::safe_filename(repeat("é", 100)).size(), 160u);
}

// The table shared with the interface's tests: the native rule's result
// for each input, and the interface's own name, which the rule must leave
// as it is.
TEST(SafeFilename, AgreesWithTheSharedTable)
{
    auto const table = json::parse(test::read_file(VELMORA_EXPORT_NAMES_FILE));
    // An empty table would let the loop below pass without checking anything.
    ASSERT_GT(table["cases"].size(), 0u);
    for (auto const& c : table["cases"]) {
        auto const input = c["input"].get<std::string>();
        auto const interface_name = c["sanitizeExportName"].get<std::string>();
        EXPECT_EQ(export_::safe_filename(input), c["safe_filename"].get<std::string>()) << c["why"];
        EXPECT_EQ(export_::safe_filename(interface_name), interface_name) << c["why"];
    }
}

// Idempotence and the rule's promises over names built from the characters
// that matter: separators, dots, blanks of several kinds, device names.
TEST(SafeFilename, IsIdempotentOverAGeneratedCorpus)
{
    // A name is made of up to five pieces, and three of the 39-letter ones already give 117
    // characters, so the corpus also reaches the cut at 80 and what the cut exposes at the end.
    std::vector<std::string> const pieces = { "a", "Z", "é", ".", "..", " ", "\u00a0", "\u2003", "\t", "/", "\\", ":", "?", "con", "AUX", "com7", "lpt1",
        "nul", "x.txt", "\u0085", "\u009f", "-", "_", repeat("b", 39), "😀" };
    // A fixed seed, with plain % instead of a library distribution, gives the same names with
    // every standard library, so a failing round can be repeated.
    std::mt19937 random(20260301);
    for (int round = 0; round < 20000; ++round) {
        std::string name;
        // Zero pieces is a wanted case: the empty name must still come out as something.
        auto const count = random() % 6;
        for (std::size_t i = 0; i < count; ++i)
            name += pieces[random() % pieces.size()];
        auto const safe = export_::safe_filename(name);
        ASSERT_EQ(export_::safe_filename(safe), safe) << json(name).dump();
        // Has to stand before the check on back() below, which is undefined for an empty string.
        ASSERT_FALSE(safe.empty());
        ASSERT_LE(code_point_count(safe), export_::max_name_length) << json(name).dump();
        ASSERT_NE(safe, ".");
        ASSERT_NE(safe, "..");
        ASSERT_EQ(safe.find('/'), std::string::npos);
        ASSERT_FALSE(safe.back() == '.' || safe.back() == ' ') << json(name).dump();
        ASSERT_EQ(trim(safe), safe) << json(name).dump();
    }
}

TEST(UniquePathIn, NamesTheFirstFreeNumberedFile)
{
    test::TempDir dir;
    struct Case {
        std::vector<std::string> existing;
        std::string name;
        std::string expected;
    };
    // The number goes before the last extension only, so archive.tar.gz becomes archive.tar-2.gz.
    // For ".md" the part before the dot is empty and the result is "-2.md"; std::filesystem would
    // call the whole of ".md" the stem and see no extension, so its stem() and extension() would
    // give another answer.
    std::vector<Case> const cases = {
        { {}, "Visit.md", "Visit.md" },
        { { "Visit.md" }, "Visit.md", "Visit-2.md" },
        { { "Visit.md", "Visit-2.md" }, "Visit.md", "Visit-3.md" },
        { { "report.final.md" }, "report.final.md", "report.final-2.md" },
        { { ".md" }, ".md", "-2.md" },
        { { "archive.tar.gz" }, "archive.tar.gz", "archive.tar-2.gz" },
        { { "README" }, "README", "README-2" },
    };
    int round = 0;
    for (auto const& c : cases) {
        // One folder per case, so that files from an earlier row cannot take a name in a later
        // one.
        auto const folder = dir / std::to_string(round++);
        fs::create_directories(folder);
        for (auto const& name : c.existing)
            dir.write_file(folder.filename() / name, "taken");
        EXPECT_EQ(export_::unique_path_in(folder, c.name), folder / c.expected) << c.name;
    }

    // Past the 998 numbered names, counting goes on rather than naming a taken file.
    auto const full = dir / "full";
    fs::create_directories(full);
    dir.write_file("full/Visit.md", "");
    // Visit-2 to Visit-999 are 998 files; together with Visit.md they make 1000 the first free
    // number.
    for (int n = 2; n <= 999; ++n)
        dir.write_file("full/Visit-" + std::to_string(n) + ".md", "");
    EXPECT_EQ(export_::unique_path_in(full, "Visit.md"), full / "Visit-1000.md");
}

TEST(WriteAttachments, DecodesOnlyCanonicalBase64)
{
    test::TempDir dir;
    auto const written = export_::write_attachments(dir / "ok" / "media", { { "scan.png", "image/png", "AQIDBAU=" } });
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(written->count, 1u);
    EXPECT_EQ(test::read_file(dir / "ok" / "media" / "scan.png"), std::string("\x01\x02\x03\x04\x05", 5));

    // In turn: padding missing, a line break inside, the two characters of the URL alphabet, and
    // spare bits that are not zero. The last group "BAU=" carries 18 bits for two bytes, and the
    // two left over are 00 in U (010100) but 01 in V (010101). A lenient decoder would give the
    // same five bytes for both.
    for (std::string const text : { "AQIDBAU", "AQID\nBAU=", "AQ-DBAU=", "AQ_DBAU=", "AQIDBAV=" }) {
        auto const failed = export_::write_attachments(dir / "bad" / "media", { { "scan.png", "image/png", text } });
        ASSERT_FALSE(failed) << json(text).dump();
        EXPECT_TRUE(failed.error().display().starts_with("attachment scan.png: base64 decode: ")) << failed.error().display();
        // Some reason must follow the prefix; its wording is left open.
        EXPECT_GT(failed.error().display().size(), std::string_view("attachment scan.png: base64 decode: ").size());
    }
    // Nothing decoded, so no media folder either.
    EXPECT_FALSE(fs::exists(dir / "bad" / "media"));
    // No attachments is a success that touches nothing on disk, not even the parent folder.
    auto const none = export_::write_attachments(dir / "none" / "media", {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count, 0u);
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(RelinkMedia, PointsEveryFormOfALinkAtTheRenamedFile)
{
    // From the name the note uses to the name the file was given on disk.
    std::map<std::string, std::string> const renamed = { { "scan.png", "scan-2.png" }, { "Dr's (1).pdf", "Dr's (1)-2.pdf" } };
    struct Case {
        std::string body;
        std::string expected;
    };
    // A link is compared by its decoded name: Dr's%20%281%29.pdf is read as "Dr's (1).pdf" and
    // found in the map. The new name is encoded afresh, with the apostrophe as %27 and the
    // parentheses as %28 and %29, so that it can close neither a single-quoted attribute nor a
    // Markdown link, whichever form it came from. A fragment or query after the name is kept as it
    // stands.
    std::vector<Case> const cases = {
        { "![](media/scan.png)", "![](media/scan-2.png)" },
        { "<img src=\"media/scan.png\">", "<img src=\"media/scan-2.png\">" },
        { "[r](media/Dr's%20%281%29.pdf)", "[r](media/Dr%27s%20%281%29-2.pdf)" },
        { "<a href='media/Dr%27s%20%281%29.pdf'>r</a>", "<a href='media/Dr%27s%20%281%29-2.pdf'>r</a>" },
        { "media/scan.png#p2 and media/scan.png?x media/scan.png\nend", "media/scan-2.png#p2 and media/scan-2.png?x media/scan-2.png\nend" },
        // Other names, other folders and longer words stay.
        { "media/scan.pngx other/media/scan.png xmedia/scan.png media/scan2.png", "media/scan.pngx other/media/scan.png xmedia/scan.png media/scan2.png" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(export_::relink_media(c.body, renamed), c.expected) << c.body;
}

// Decodes to the five bytes 1 to 5, which is why the exported scan.png files are expected to be 5
// bytes long.
std::string b64_five = "AQIDBAU=";

json attachment(std::string filename, std::string data = b64_five)
{
    return { { "filename", std::move(filename) }, { "mime_type", "image/png" }, { "data_base64", std::move(data) } };
}

json note(std::string title, std::string body, json attachments = json::array())
{
    return { { "title", std::move(title) }, { "body", std::move(body) }, { "attachments", std::move(attachments) } };
}

// Sends a command by name with JSON arguments through the dispatcher and hands back the JSON the
// page would see. Dispatcher and run are made anew for each call, so what one export leaves for
// the next is the folder on disk.
class MarkdownExport : public testing::Test {
protected:
    // What the page receives, and whether the call succeeded.
    std::pair<bool, std::string> call(std::string const& name, json const& arguments)
    {
        dispatch::Dispatcher dispatcher(dispatch::client_commands(), m_services, m_main_thread);
        test::DispatchRun run(m_main_thread);
        run.call(dispatcher, name, arguments.dump());
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, hence EXPECT.
        EXPECT_TRUE(run.wait(std::chrono::seconds(60)));
        auto const& answer = run.received(0)->answer;
        return { answer.kind == dispatch::Answer::Kind::Ok, answer.page_json() };
    }

    // An error reaches the page as a JSON string, so the expected text is quoted and escaped the
    // same way before comparing.
    static std::string failure(std::string const& text) { return json(text).dump(); }

    test::TempDir m_dir;
    // Members are built in the order they are declared: the folder, the directories and the
    // launcher have to stand before m_services, which is made from them.
    storage::FixedAppDirs m_app_dirs { m_dir / "data" };
    platform::RecordingLauncher m_launcher;
    dispatch::Services m_services { m_app_dirs, m_launcher, test::fixed_time };
    platform::MainThread m_main_thread;
};

TEST_F(MarkdownExport, NotebookGoesIntoItsFolderBesideWhatIsThere)
{
    auto const d = m_dir / "out";
    // Takes the plain name in advance, so the two notes called Visit have to move on to Visit-2.md
    // and Visit-3.md.
    m_dir.write_file("out/Visit.md", "OLD");
    json const notebook = { { "name", "Smith" },
        { "notes", { note("Visit", "first ![](media/scan.png)", json::array({ attachment("scan.png") })), note("Visit", "second\n"),
                       note("  Visit: 3/4  ", "third é\r\n") } } };
    auto const [ok, text] = call("export_notebook_markdown", { { "notebook", notebook }, { "destDir", d.string() } });
    ASSERT_TRUE(ok) << text;
    // Compared as raw text, so the order of the keys and the absence of spaces are part of what is
    // checked, not only the values.
    EXPECT_EQ(text, R"({"destination":")" + d.string() + R"(","kind":"markdown_folder","notes_exported":3,"attachments_copied":1})");
    EXPECT_EQ(test::read_file(d / "Visit.md"), "OLD");
    EXPECT_EQ(test::read_file(d / "Visit-2.md"), "first ![](media/scan.png)");
    EXPECT_EQ(test::read_file(d / "Visit-3.md"), "second\n");
    // Bodies are written byte for byte: the CRLF stays, and the first note gains no final newline.
    EXPECT_EQ(test::read_file(d / "Visit_ 3_4.md"), "third é\r\n");
    EXPECT_EQ(fs::file_size(d / "media" / "scan.png"), 5u);

    // The destination comes back exactly as given; a note without attachments makes no media folder.
    auto const plain = m_dir.path().string() + "/plain//";
    auto const [plain_ok, plain_text] = call("export_notebook_markdown", { { "notebook", { "N", json::array({ note("A", "a") }) } }, { "destDir", plain } });
    ASSERT_TRUE(plain_ok) << plain_text;
    EXPECT_EQ(plain_text, R"({"destination":")" + plain + R"(","kind":"markdown_folder","notes_exported":1,"attachments_copied":0})");
    EXPECT_FALSE(fs::exists(m_dir / "plain" / "media"));
}

TEST_F(MarkdownExport, OneNoteReplacesItsFileWithMediaBesideIt)
{
    auto const dest = m_dir / "chosen" / "Visit.md";
    m_dir.write_file("chosen/Visit.md", "OLD");
    // Here the caller names the file itself, so an existing one is replaced, where the notebook
    // export would have chosen Visit-2.md.
    auto const [ok, text] = call("export_note_markdown",
        { { "note", note("Visit", "new ![](media/scan.png)", json::array({ attachment("scan.png") })) }, { "dest", dest.string() } });
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(text, R"({"destination":")" + dest.string() + R"(","kind":"markdown"})");
    EXPECT_EQ(test::read_file(dest), "new ![](media/scan.png)");
    EXPECT_EQ(fs::file_size(m_dir / "chosen" / "media" / "scan.png"), 5u);
    // The file was replaced, not followed: nothing else is left in the folder.
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(m_dir / "chosen"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string> { "Visit.md", "media" }));
}

TEST_F(MarkdownExport, VaultMakesAFolderPerNotebookAndNeverLeavesD)
{
    auto const d = m_dir / "parent" / "vault";
    // A/B becomes A_B, so the first two notebooks share one folder and the second N has to become
    // N-2.md. The notebook without notes still gets its folder. ".." would climb out of the vault
    // as a folder name; as a notebook and as a note title it turns into "untitled".
    json const notebooks = json::array({
        { { "name", "A/B" }, { "notes", json::array({ note("N", "one") }) } },
        { { "name", "A_B" }, { "notes", json::array({ note("N", "two") }) } },
        { { "name", "Empty" }, { "notes", json::array() } },
        { { "name", ".." }, { "notes", json::array({ note("..", "dots") }) } },
    });
    auto const [ok, text] = call("export_vault_markdown", { { "vault", { { "notebooks", notebooks } } }, { "destDir", d.string() } });
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(text, R"({"destination":")" + d.string() + R"(","notes_exported":3,"attachments_copied":0})");
    EXPECT_EQ(test::read_file(d / "A_B" / "N.md"), "one");
    EXPECT_EQ(test::read_file(d / "A_B" / "N-2.md"), "two");
    EXPECT_TRUE(fs::is_directory(d / "Empty"));
    EXPECT_EQ(test::read_file(d / "untitled" / "untitled.md"), "dots");
    // Nothing beside D in its parent.
    std::set<std::string> names;
    // Reads the parent, since a ".." taken literally would have left its file there and not in the
    // vault.
    for (auto const& entry : fs::directory_iterator(m_dir / "parent"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string> { "vault" }));

    // A vault without notebooks still succeeds and creates the destination itself.
    auto const empty = m_dir / "empty-vault";
    auto const [empty_ok, empty_text] = call("export_vault_markdown", { { "vault", { { "notebooks", json::array() } } }, { "destDir", empty.string() } });
    ASSERT_TRUE(empty_ok);
    EXPECT_EQ(empty_text, R"({"destination":")" + empty.string() + R"(","notes_exported":0,"attachments_copied":0})");
    EXPECT_TRUE(fs::is_directory(empty));
}

TEST_F(MarkdownExport, RefusesToWriteThroughALinkOrAFileInPlaceOfItsFolders)
{
    auto const elsewhere = m_dir / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(m_dir / "v1");
    // The link has the very name the notebook will get. It leads to a real folder, so a check that
    // follows links would accept it and N.md would land in elsewhere.
    fs::create_directory_symlink(elsewhere, m_dir / "v1" / "Docket");
    auto const [ok, text] = call("export_vault_markdown",
        { { "vault", { { "notebooks", json::array({ { { "name", "Docket" }, { "notes", json::array({ note("N", "x") }) } } }) } } },
            { "destDir", (m_dir / "v1").string() } });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, failure("export folder " + (m_dir / "v1" / "Docket").string() + " is not a plain folder inside " + (m_dir / "v1").string()));
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // A media folder that is a link to elsewhere, or a file where it must go.
    fs::create_directories(m_dir / "d2");
    fs::create_directory_symlink(elsewhere, m_dir / "d2" / "media");
    // The second shape of the same obstacle: d2 has a link at media, d3 an ordinary file. Both
    // must give the same message.
    m_dir.write_file("d3/media", "a file");
    for (auto const* folder : { "d2", "d3" }) {
        auto const d = m_dir / folder;
        auto const [media_ok, media_text] = call("export_notebook_markdown",
            { { "notebook", { { "name", "N" }, { "notes", json::array({ note("N", "x", json::array({ attachment("scan.png") })) }) } } },
                { "destDir", d.string() } });
        EXPECT_FALSE(media_ok);
        EXPECT_EQ(media_text, failure("export folder " + (d / "media").string() + " is not a plain folder inside " + d.string()));
        // The media folder is checked before the note is written, so a refusal leaves no note
        // pointing at attachments that are not there.
        EXPECT_FALSE(fs::exists(d / "N.md"));
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(MarkdownExport, AttachmentsNeverReplaceAFileAndLinksFollowThem)
{
    auto const d = m_dir / "out";
    // Two names that sanitise alike in one note, each linked the way the interface writes links.
    json const first = note("Scans", "![](media/a%3Ab.png) ![](media/a_b.png)",
        json::array({ attachment("a:b.png", "AQ=="), attachment("a_b.png", "Ag==") }));
    auto const [ok, text] = call("export_notebook_markdown", { { "notebook", { { "name", "N" }, { "notes", json::array({ first }) } } }, { "destDir", d.string() } });
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(text, R"({"destination":")" + d.string() + R"(","kind":"markdown_folder","notes_exported":1,"attachments_copied":2})");
    EXPECT_EQ(test::read_file(d / "Scans.md"), "![](media/a_b.png) ![](media/a_b-2.png)");
    // "AQ==" and "Ag==" are the single bytes 1 and 2, so the content tells which attachment ended
    // up under which name.
    EXPECT_EQ(test::read_file(d / "media" / "a_b.png"), "\x01");
    EXPECT_EQ(test::read_file(d / "media" / "a_b-2.png"), "\x02");

    // A second export into the same folder: its scan.png becomes scan-2.png,
    // and plain, percent-encoded and single-quoted links lead there.
    json const again = note("Visit", "![](media/scan.png) [x](media/Dr%27s%20scan.png) <a href='media/Dr%27s%20scan.png'>y</a>",
        json::array({ attachment("scan.png"), attachment("Dr's scan.png", "AQ==") }));
    // The first round finds the names free, the second finds them taken by the first.
    for (int round = 0; round < 2; ++round) {
        auto const [again_ok, again_text] = call("export_notebook_markdown", { { "notebook", { { "name", "N" }, { "notes", json::array({ again }) } } }, { "destDir", d.string() } });
        ASSERT_TRUE(again_ok) << again_text;
    }
    // Nothing was renamed in the first round, so its body must come out unchanged.
    EXPECT_EQ(test::read_file(d / "Visit.md"), again["body"].get<std::string>());
    EXPECT_EQ(test::read_file(d / "Visit-2.md"), "![](media/scan-2.png) [x](media/Dr%27s%20scan-2.png) <a href='media/Dr%27s%20scan-2.png'>y</a>");
    EXPECT_EQ(fs::file_size(d / "media" / "scan-2.png"), 5u);
    EXPECT_EQ(test::read_file(d / "media" / "Dr's scan-2.png"), "\x01");
}

// Calls the export directly from two threads. All 120 notes are called Visit and all 120
// attachments scan.png, so both threads compete for the same numbered names. Looking for a free
// name and then writing it as two separate steps could let both pick the same one; each file must
// be claimed by its creation.
TEST(MarkdownExportThreads, TwoExportsIntoOneFolderKeepEveryNote)
{
    test::TempDir dir;
    auto const notebook = [](std::string const& who) {
        export_::ExportNotebook notebook { who, {} };
        // The body, such as A17, is unique to one note, so a lost or doubled note can be told from
        // the files alone.
        for (int i = 0; i < 60; ++i)
            notebook.notes.push_back({ "Visit", who + std::to_string(i), { { "scan.png", "image/png", b64_five } } });
        return notebook;
    };
    auto const first = notebook("A"), second = notebook("B");
    // Each thread fills its own result, and they are read only after both joins. They start as
    // errors, so a result that was never assigned would fail the test.
    Result<export_::NotebookExportSummary, error::AppError> result_a = error::AppError(), result_b = error::AppError();
    std::thread a([&] { result_a = export_::export_notebook_markdown(first, dir.path().string()); });
    std::thread b([&] { result_b = export_::export_notebook_markdown(second, dir.path().string()); });
    a.join();
    b.join();
    ASSERT_TRUE(result_a) << result_a.error().display();
    ASSERT_TRUE(result_b) << result_b.error().display();
    std::multiset<std::string> bodies;
    std::size_t notes = 0;
    for (auto const& entry : fs::directory_iterator(dir.path()))
        if (entry.is_regular_file()) {
            ++notes;
            bodies.insert(test::read_file(entry.path()));
        }
    EXPECT_EQ(notes, 120u);
    for (int i = 0; i < 60; ++i) {
        // A count of 0 would mean an overwritten note, 2 a note written twice; the total of 120
        // alone could hide one of each.
        EXPECT_EQ(bodies.count("A" + std::to_string(i)), 1u);
        EXPECT_EQ(bodies.count("B" + std::to_string(i)), 1u);
    }
    // The same holds for the attachments: one file for each, although they have equal names and
    // equal bytes.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "media"), fs::directory_iterator()), 120);
}

TEST_F(MarkdownExport, FailuresAreTheSystemsTextAndKeepWhatWasWritten)
{
    // A file where the path needs a folder makes it impossible to create D below it.
    m_dir.write_file("file", "not a folder");
    auto const [ok, text] = call("export_notebook_markdown", { { "notebook", { { "name", "N" }, { "notes", json::array({ note("A", "a") }) } } },
                                                                  { "destDir", (m_dir / "file" / "D").string() } });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, failure("Not a directory (os error 20)"));

    // The attachment is written before the note file fails; it stays.
    auto const dest = m_dir / "note" / "Visit.md";
    // A folder at the very path of the note file makes the last step fail, after the media folder
    // has been filled beside it.
    fs::create_directories(dest);
    auto const [note_ok, note_text] = call("export_note_markdown",
        { { "note", note("Visit", "x", json::array({ attachment("scan.png") })) }, { "dest", dest.string() } });
    EXPECT_FALSE(note_ok);
    EXPECT_EQ(note_text, failure("Is a directory (os error 21)"));
    EXPECT_EQ(fs::file_size(m_dir / "note" / "media" / "scan.png"), 5u);

    // An argument that does not match writes nothing.
    auto const [bad_ok, bad_text] = call("export_notebook_markdown",
        { { "notebook", { { "name", "N" }, { "notes", json::array({ note("A", "a"), { { "title", 5 }, { "body", "" }, { "attachments", json::array() } } }) } } },
            { "destDir", (m_dir / "never").string() } });
    EXPECT_FALSE(bad_ok);
    // The opening quote belongs to the JSON string. Only the start is compared: it must name the
    // command, the argument and the index of the bad note.
    EXPECT_TRUE(bad_text.starts_with("\"command export_notebook_markdown: argument `notebook`: notes[1]")) << bad_text;
    EXPECT_FALSE(fs::exists(m_dir / "never"));
}

TEST(MarkdownExportLog, NamesCountsAndPathsButNoPatient)
{
    test::TempDir home;
    auto const d = home / "out";
    // The name stands both in the notebook and in the note title, so it also ends up in folder and
    // file names; the log may give only the destination the caller chose.
    json const notebook = { { "name", "Jane Roe" }, { "notes", json::array({ note("Jane Roe visit", "x", json::array({ attachment("scan.png") })) }) } };
    json const vault = { { "notebooks", json::array({ notebook }) } };
    // Each row is the command line of one separate process: the command, then its arguments as one
    // JSON text.
    std::vector<std::vector<std::string>> const calls = {
        { "export_note_markdown", json { { "note", notebook["notes"][0] }, { "dest", (d / "one.md").string() } }.dump() },
        { "export_notebook_markdown", json { { "notebook", notebook }, { "destDir", (d / "nb").string() } }.dump() },
        { "export_vault_markdown", json { { "vault", vault }, { "destDir", (d / "v").string() } }.dump() },
    };
    for (auto const& args : calls) {
        auto const result = test::run_command(test::invoke_binary(), test::client_environment(home.path(), args), std::chrono::seconds(20));
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    }
    // One file for three processes: each run has to add to the log and not start it again, or the
    // earlier lines would be missing.
    auto const log = test::read_file(home / "data" / "velmora" / "velmora.log");
    EXPECT_NE(log.find("[INFO ] velmora_lib::export - single-note markdown export: 1 attachments -> " + (d / "one.md").string() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO ] velmora_lib::export - notebook markdown export: 1 notes, 1 attachments -> " + (d / "nb").string() + "\n"), std::string::npos);
    EXPECT_NE(log.find("[INFO ] velmora_lib::export - vault markdown export: 1 notebooks, 1 notes, 1 attachments -> " + (d / "v").string() + "\n"),
        std::string::npos);
    EXPECT_EQ(log.find("Jane"), std::string::npos) << log;
}

} // namespace
} // namespace velmora
