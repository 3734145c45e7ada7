// pdf_from_html's native road for real: the shell host's page calls the
// command, the GTK backend builds the hidden print view on the private X
// server, and GTK's file printer writes the PDF. The fallback's list is
// empty, so any failure of the native road fails the call.

#include "shell/shell_run.hpp"
#include "support/printable.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

namespace velmora::test {
namespace {

using nlohmann::json;

class PdfWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_x_server = new XvfbServer; }
    static void TearDownTestSuite() { delete s_x_server; }
    static XvfbServer const& x_server() { return *s_x_server; }

    void SetUp() override { std::filesystem::create_directories(tmp()); }
    std::filesystem::path tmp() const { return m_home / "tmp"; }

    // Runs the "pdf" scenario; the page's outcome of the call.
    json print(std::string const& html, std::string const& dest, std::unique_ptr<ShellHostRun>& run)
    {
        json const setup = { { "page", { { "scenario", "pdf" }, { "html", html }, { "dest", dest } } }, { "pdf_browsers", json::array() } };
        run = std::make_unique<ShellHostRun>(x_server(), m_home.path(), setup, std::vector<std::pair<std::string, std::string>> { { "TMPDIR", tmp().string() } });
        auto const report = run->wait_report(std::chrono::seconds(90));
        if (report.is_null())
            return json("no report: " + run->output());
        return report["pdf"];
    }
    // The pdf target's lines of the host's log, from the level on.
    std::vector<std::string> pdf_log(ShellHostRun const& run) const
    {
        std::vector<std::string> lines;
        std::istringstream in(read_text(run.data_dir() / "velmora.log"));
        for (std::string line; std::getline(in, line);) {
            auto const at = line.find("velmora_lib::pdf - ");
            if (at != std::string::npos)
                lines.push_back(line.substr(27, 7) + line.substr(at + 19));
        }
        return lines;
    }
    std::vector<std::string> temp_items() const
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(tmp()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir m_home;

private:
    static inline XvfbServer* s_x_server = nullptr;
};

TEST_F(PdfWindowTest, TheNativeRoadPrintsTheLoadedPageAndTimesEveryStage)
{
    // The large image comes last: printed only when the print waited for the load.
    auto const html = printable_document({ { "Intake summary", "<p>Allergies: none known.</p>" },
        { "Follow-up visit", "<p>Wound healing well.</p>" + inlined_image(1200, 900) } });
    auto const dest = (m_home / "exports" / "new folder" / "docket.pdf").string();
    ModeWatcher watcher(tmp());
    std::unique_ptr<ShellHostRun> run;
    auto const outcome = print(html, dest, run);
    watcher.stop();

    EXPECT_EQ(outcome, json({ { "value", { { "destination", dest }, { "kind", "pdf" } } } })) << run->output();
    auto const bytes = read_text(dest);
    ASSERT_TRUE(bytes.starts_with("%PDF-")) << bytes.substr(0, 20);
    auto const text = pdf_text(dest);
    EXPECT_NE(text.find("Intake summary"), std::string::npos) << text;
    EXPECT_NE(text.find("Follow-up visit"), std::string::npos) << text;
    EXPECT_GE(pdf_image_count(dest), 1);

    auto const lines = pdf_log(*run);
    std::vector<std::string> const patterns {
        "INFO ] html_to_pdf start; html_len=" + std::to_string(html.size()) + " output=" + dest,
        R"(INFO \] pdf\.stage write_temp_html ms=\d+)",
        R"(INFO \] pdf\.stage build_hidden_window ms=\d+)",
        R"(INFO \] pdf\.stage layout_wait ms=(\d+))",
        R"(INFO \] pdf\.stage print_to_pdf ms=\d+ bytes=)" + std::to_string(bytes.size()),
        R"(INFO \] pdf\.stage close_hidden_window ms=\d+)",
        R"(INFO \] pdf\.stage TOTAL ms=\d+)",
        R"(INFO \] html_to_pdf done via native webview)",
    };
    ASSERT_EQ(lines.size(), patterns.size()) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], patterns[0]);
    for (std::size_t i = 1; i < patterns.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, std::regex(patterns[i]))) << lines[i];
        if (i == 3)
            EXPECT_GE(std::stoi(match[1]), 200);
    }

    // Nothing left behind, and every work item was private while it existed.
    EXPECT_EQ(temp_items(), std::vector<std::string> {});
    auto const seen = watcher.seen();
    EXPECT_FALSE(seen.empty());
    // GTK's file printer writes a ".goutputstream-…" file with the process's
    // default mode and renames it over the output file: both stay inside the
    // private folder, whose own mode is what keeps them from other users (a
    // watcher that happens to see the short-lived file must not fail the run).
    // GTK's own spool file "gtkprint_…" (g_file_open_tmp) goes to the
    // temporary folder.
    for (auto const& [item, modes] : seen) {
        EXPECT_TRUE(item.starts_with("velmora-pdf-") || item.starts_with("gtkprint_")) << item;
        bool const inside_private_folder = item.find('/') != std::string::npos;
        for (auto const mode : modes) {
            if (inside_private_folder)
                EXPECT_TRUE(S_ISREG(mode)) << item << " " << std::oct << mode;
            else
                EXPECT_TRUE(mode == (S_IFDIR | 0700u) || mode == (S_IFREG | 0600u)) << item << " " << std::oct << mode;
        }
    }
    auto const artefact = std::filesystem::path(VELMORA_SHELL_ARTEFACT_DIR) / "pdf-native.pdf";
    std::filesystem::create_directories(artefact.parent_path());
    std::filesystem::copy_file(dest, artefact, std::filesystem::copy_options::overwrite_existing);
}

TEST_F(PdfWindowTest, TheHiddenViewRunsNoScriptAndLoadsNoLocalFile)
{
    auto const secret = m_home.write_file("secret.txt", "SECRET-42");
    struct Case {
        bool policy;
        std::string dest;
        std::string echoed;
    };
    // A relative destination is written in the working folder and echoed as given.
    Case const cases[] = { { true, "leak.pdf", "leak.pdf" }, { false, (m_home / "leak-no-policy.pdf").string(), (m_home / "leak-no-policy.pdf").string() } };
    auto const previous = std::filesystem::current_path();
    std::filesystem::current_path(m_home.path());
    for (auto const& c : cases) {
        std::unique_ptr<ShellHostRun> run;
        auto const outcome = print(leak_page(secret, c.policy), c.dest, run);
        EXPECT_EQ(outcome, json({ { "value", { { "destination", c.echoed }, { "kind", "pdf" } } } })) << run->output();
        auto const written = std::filesystem::absolute(c.dest);
        auto const text = pdf_text(written);
        EXPECT_NE(text.find("static"), std::string::npos) << c.policy << text;
        EXPECT_EQ(text.find("JS RAN"), std::string::npos) << c.policy << text;
        EXPECT_EQ(text.find("SECRET-42"), std::string::npos) << c.policy << text;
        auto const lines = pdf_log(*run);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO ] html_to_pdf done via native webview"), lines.end()) << testing::PrintToString(lines);
        EXPECT_EQ(temp_items(), std::vector<std::string> {});
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(m_home / "leak.pdf"));
}

} // namespace
} // namespace velmora::test
