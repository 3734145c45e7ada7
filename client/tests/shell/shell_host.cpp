// The real client start-up with the GTK backend, serving the fixture page
// instead of the interface, with recorders for the dialogs, notifications
// and the desktop launcher. For the window tests only.
//
//   velmora-shell-host <setup.json>
//
// setup.json: {"record_dir": "…", "page": {…}, "dialogs": {"open_paths": […],
// "save_path": "…" | null, "confirm": bool, "prompt": "…" | null}}. The page
// reads "page" through test_config and reports through test_report, which
// writes <record_dir>/report.json; the test ends the program with SIGTERM.
// Recorders append to dialogs.txt, notifications.txt and launched.txt there.
// Optional: "pdf_browsers": […] replaces the PDF fallback's candidates, and
// "pdf_timeouts": [render_ms, browser_ms] shortens its bounds.

#include "app/run.hpp"
#include "backend/gtk/gtk_platform.hpp"
#include "support/recorders.hpp"

#include "velmora/common/strict_json.hpp"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace velmora;

nlohmann::json read_setup(char const* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

std::optional<std::string> optional_text(nlohmann::json const& object, char const* key)
{
    auto const found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: velmora-shell-host <setup.json>\n";
        return 2;
    }
    auto const setup = read_setup(argv[1]);
    std::filesystem::path const record_dir = setup.at("record_dir").get<std::string>();
    auto const page = setup.value("page", nlohmann::json::object());
    auto const dialog_setup = setup.value("dialogs", nlohmann::json::object());

    test::DialogAnswers answers;
    answers.open_paths = dialog_setup.value("open_paths", std::vector<std::string> {});
    answers.save_path = optional_text(dialog_setup, "save_path");
    answers.confirm = dialog_setup.value("confirm", true);
    answers.prompt = optional_text(dialog_setup, "prompt");
    test::RecordingDialogs dialogs(answers, record_dir / "dialogs.txt");
    test::RecordingNotifier notifier(std::nullopt, record_dir / "notifications.txt");
    platform::RecordingLauncher launcher(std::nullopt, record_dir / "launched.txt");
    platform::gtk::GtkBackend backend({ .dialogs = &dialogs, .notifier = &notifier, .console_to_stdout = true });

    std::vector<dispatch::Command> test_commands;
    test_commands.push_back({ "test_config", dispatch::Runs::AtOnce, [page](dispatch::Services&, dispatch::Arguments&) -> dispatch::Outcome {
                                 return nlohmann::ordered_json::parse(page.dump());
                             } });
    test_commands.push_back({ "test_report", dispatch::Runs::AtOnce, [record_dir](dispatch::Services&, dispatch::Arguments& arguments) -> dispatch::Outcome {
                                 auto const report = TRY(arguments.get("report", [](nlohmann::json const& value) -> Result<nlohmann::json, DecodeError> { return value; }));
                                 auto const temporary = record_dir / "report.json.tmp";
                                 std::ofstream(temporary, std::ios::binary) << report.dump();
                                 std::filesystem::rename(temporary, record_dir / "report.json");
                                 return nlohmann::ordered_json(nullptr);
                             } });
    // A task: answers its `value` from a thread of its own, a little later.
    test_commands.push_back({ "test_task_echo", dispatch::Runs::Task, [](dispatch::Services&, dispatch::Arguments& arguments) -> dispatch::Outcome {
                                 auto const value = TRY(arguments.get("value", [](nlohmann::json const& v) -> Result<nlohmann::json, DecodeError> { return v; }));
                                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                 return nlohmann::ordered_json::parse(value.dump());
                             } });
    pdf::PdfOptions pdf_options;
    if (setup.contains("pdf_browsers"))
        pdf_options.browsers = setup.at("pdf_browsers").get<std::vector<std::string>>();
    if (setup.contains("pdf_timeouts")) {
        pdf_options.render_limit = std::chrono::milliseconds(setup.at("pdf_timeouts").at(0).get<long>());
        pdf_options.browser_limit = std::chrono::milliseconds(setup.at("pdf_timeouts").at(1).get<long>());
    }
    return run({ .backend = backend, .packed = shell::packed_interface(), .launcher = &launcher, .extra_commands = std::move(test_commands), .pdf_options = pdf_options });
}
