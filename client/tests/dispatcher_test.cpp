/*
 * Checks how the dispatcher answers calls from the page: the exact JSON text sent back, which
 * origins are refused, and which thread runs a command. Each test extends the client's command
 * table, builds a dispatcher over it and posts its calls through DispatchRun. Nothing runs until
 * wait() starts the main loop, which stops once every posted call has reported or the time is up.
 * Results are then read by index, in the order the calls were made. What the commands capture must
 * outlive that loop.
 */
#include "client_test_support.hpp"

#include "dispatch/client_commands.hpp"
#include "dispatch/shell_texts.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <sys/stat.h>

namespace velmora {
namespace {

using dispatch::Answer;
using dispatch::Arguments;
using dispatch::Outcome;
using dispatch::Runs;
using dispatch::Services;

// A record with one required and two optional members, to show how
// a command's record arguments decode.
struct Probe {
    std::string name;
    std::optional<std::string> note;
    std::optional<std::uint64_t> size;
};

// Takes the record as an object or as an array. The list of names also gives the array's order, so
// ["b","n",7] reads as name "b", note "n" and size 7. Members are read left to right and the first
// failure is returned.
Result<Probe, DecodeError> read_probe(nlohmann::json const& value)
{
    auto reader = TRY(RecordReader::create(value, "Probe", { "name", "note", "size" }));
    return Probe { TRY(reader.required_string("name")), TRY(reader.optional_string("note")), TRY(reader.optional_unsigned("size")) };
}

// Echoes what was decoded, with null for an absent member, so that a test can see the record in
// the answer. The ordered JSON type keeps name, note, size in the order the expected texts have.
Outcome describe_probe(Services&, Arguments& arguments)
{
    auto const probe = TRY(arguments.get("probe", read_probe));
    nlohmann::ordered_json result;
    result["name"] = probe.name;
    result["note"] = probe.note ? nlohmann::ordered_json(*probe.note) : nlohmann::ordered_json(nullptr);
    result["size"] = probe.size ? nlohmann::ordered_json(*probe.size) : nlohmann::ordered_json(nullptr);
    return result;
}

class DispatcherTest : public testing::Test {
protected:
    // Builds a fresh table on each call, so a test can add commands of its own without touching
    // another's. "throws" stands for a command that fails with an exception instead of an error
    // result.
    std::vector<dispatch::Command> commands()
    {
        auto table = dispatch::client_commands();
        table.push_back({ "describe_probe", Runs::AtOnce, describe_probe });
        table.push_back({ "throws", Runs::AtOnce, [](Services&, Arguments&) -> Outcome { throw std::runtime_error("boom"); } });
        return table;
    }

    // Order matters here: the folders lie inside the temporary directory, and the services are
    // built from the folders and the launcher, so each must be declared before its user.
    test::TempDir m_dir;
    storage::FixedAppDirs m_app_dirs { m_dir / "data" };
    platform::RecordingLauncher m_launcher;
    Services m_services { m_app_dirs, m_launcher, test::fixed_time };
    platform::MainThread m_main_thread;
};

TEST_F(DispatcherTest, AnswersEveryCallOnceWithAResultOrOneJsonString)
{
    m_dir.write_file("empty", "");
    m_dir.write_file("five", "12345");
    std::filesystem::create_symlink(m_dir / "five", m_dir / "link-to-five");
    std::filesystem::create_directory(m_dir / "folder");
    struct stat folder_status {};
    // A folder's size depends on the file system, so the expected number is asked for instead of
    // written down.
    ASSERT_EQ(::stat((m_dir / "folder").c_str(), &folder_status), 0);
    auto const missing = (m_dir / "missing").string();

    // An empty `page_json` marks a name the dispatcher must not know; such a case checks only that
    // it was not handled.
    struct Case {
        std::string name;
        std::string arguments;
        std::string page_json; // what the page receives
        bool ok;
    };
    std::vector<Case> const cases = {
        { "no_such_command", "{}", "", false },
        { "Stat_File_Size", R"({"path":"/"})", "", false },
        { "stat_file_size", R"({"path":")" + missing + R"("})", "\"stat " + missing + ": No such file or directory (os error 2)\"", false },
        { "stat_file_size", R"({"path":")" + (m_dir / "empty").string() + R"("})", "0", true },
        { "stat_file_size", R"({"path":")" + (m_dir / "link-to-five").string() + R"("})", "5", true },
        { "stat_file_size", R"({"path":")" + (m_dir / "folder").string() + R"("})", std::to_string(folder_status.st_size), true },
        { "stat_file_size", R"({"path":")" + (m_dir / "five").string() + R"(\u0000x"})", "\"stat " + (m_dir / "five").string() + "\\u0000x: file name contained an unexpected NUL byte\"", false },
        { "stat_file_size", "{}", R"("command stat_file_size: missing required argument `path`")", false },
        { "stat_file_size", "[1]", R"("command stat_file_size: missing required argument `path`")", false },
        { "stat_file_size", R"({"path":5})", R"("command stat_file_size: argument `path`: invalid type: integer `5`, expected a string")", false },
        { "stat_file_size", R"({"path":"/","path":"/"})", R"("command stat_file_size: argument `path`: duplicate field `path`")", false },
        { "pdf_export_available", R"({"x":1})", "true", true },
        { "pdf_export_available", "[1,2]", "true", true },
        { "pdf_export_available", "not json at all", "true", true },
        { "describe_probe", R"({"probe":{"name":"a","note":null,"extra":[1]}})", R"({"name":"a","note":null,"size":null})", true },
        { "describe_probe", R"({"probe":["b","n",7]})", R"({"name":"b","note":"n","size":7})", true },
        { "describe_probe", R"({"probe":"x"})", R"("command describe_probe: argument `probe`: invalid type: string \"x\", expected struct Probe")", false },
        { "describe_probe", R"({"probe":{"note":"n"}})", R"("command describe_probe: argument `probe`: missing field `name`")", false },
        { "describe_probe", R"({"probe":{"name":"a","name":"b"}})", R"("command describe_probe: argument `probe`: duplicate field `name`")", false },
        { "log_frontend", R"({"entry":{"level":"info","target":"t"}})", R"("command log_frontend: argument `entry`: missing field `message`")", false },
        { "upload_enex_file", R"({"args":{}})", R"("command upload_enex_file: argument `args`: missing field `server_url`")", false },
        { "pdf_from_html", R"({"dest":"x.pdf"})", R"("command pdf_from_html: missing required argument `html`")", false },
        { "pdf_from_html", R"({"html":"","dest":5})", R"("command pdf_from_html: argument `dest`: invalid type: integer `5`, expected a string")", false },
        { "export_vault_markdown", R"({})", R"("command export_vault_markdown: missing required argument `vault`")", false },
        { "throws", "{}", R"("internal error: boom")", false },
    };
    dispatch::Dispatcher dispatcher(commands(), m_services, m_main_thread);
    test::DispatchRun run(m_main_thread);
    // The commands run inside wait(), so capturing has to start before it and end after it.
    testing::internal::CaptureStderr();
    for (auto const& c : cases)
        run.call(dispatcher, c.name, c.arguments);
    ASSERT_TRUE(run.wait());
    auto const panic_report = testing::internal::GetCapturedStderr();
    // The exception is reported on stderr with the command's name, while the page gets the
    // "internal error" text from the table.
    EXPECT_NE(panic_report.find("command throws: boom"), std::string::npos);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const& c = cases[i];
        // call() hands out its slots in order, so index i belongs to case i.
        auto const& received = run.received(i);
        ASSERT_TRUE(received.has_value()) << c.name;
        EXPECT_EQ(received->thread, m_main_thread.thread_id()) << c.name;
        // For an unknown name DispatchRun fills in the answer itself, so its text says nothing
        // about the dispatcher and is skipped.
        if (c.page_json.empty()) {
            EXPECT_FALSE(received->handled) << c.name;
            continue;
        }
        EXPECT_TRUE(received->handled) << c.name;
        EXPECT_EQ(received->answer.kind == Answer::Kind::Ok, c.ok) << c.name << " " << c.arguments;
        EXPECT_EQ(received->answer.page_json(), c.page_json) << c.name << " " << c.arguments;
        // An error has to reach the page as one JSON string, never as an object or bare text.
        if (!c.ok)
            EXPECT_TRUE(nlohmann::json::parse(received->answer.page_json()).is_string()) << c.name;
    }
}

TEST_F(DispatcherTest, OnlyTheMainWindowsPackedPageMayCall)
{
    // Atomic because a Task command would count from a thread of its own.
    std::atomic<int> runs = 0;
    auto table = commands();
    // One command of each kind, so that the refusal is shown to come before either way of running.
    table.push_back({ "counted", Runs::AtOnce, [&](Services&, Arguments&) -> Outcome { ++runs; return nlohmann::ordered_json(true); } });
    table.push_back({ "counted_task", Runs::Task, [&](Services&, Arguments&) -> Outcome { ++runs; return nlohmann::ordered_json(true); } });
    dispatch::Dispatcher dispatcher(std::move(table), m_services, m_main_thread);

    struct Case {
        dispatch::CallOrigin origin;
        std::string command;
    };
    // Each origin has one wrong part: another window's label, a foreign address that merely
    // contains the packed one, the packed address without its final slash, and a label in the
    // wrong case.
    Case const cases[] = {
        { { "velmora-pdf-0123456789abcdef0123456789abcdef", "velmora://app/index.html" }, "counted" },
        { { "main", "https://clinic.example/velmora://app/" }, "counted" },
        { { "main", "velmora://app" }, "counted_task" },
        { { "Main", "velmora://app/index.html" }, "counted_task" },
    };
    test::DispatchRun run(m_main_thread);
    for (auto const& c : cases)
        run.call(dispatcher, c.command, "{}", c.origin);
    ASSERT_TRUE(run.wait());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(run.received(i)->answer.page_json(), "\"command " + cases[i].command + " is not available to this page\"");
    // The refusal text alone would not prove that the command was left alone; the counter does.
    EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, ATaskRunsOnItsOwnThreadWhileAtOnceCommandsAnswer)
{
    // Holds the task until "release" has run. If tasks ran on the main thread, this wait would
    // block the loop and "release" could never be reached.
    std::latch release(1);
    std::thread::id decoded_on;
    auto table = commands();
    table.push_back({ "held_task", Runs::Task, [&](Services&, Arguments& arguments) -> Outcome {
                         release.wait();
                         // Noted before the argument is read, because the call passes a number as
                         // the path and TRY leaves the function on the next line.
                         decoded_on = std::this_thread::get_id();
                         auto const path = TRY(arguments.string("path"));
                         return nlohmann::ordered_json(path);
                     } });
    table.push_back({ "release", Runs::AtOnce, [&](Services&, Arguments&) -> Outcome {
                         release.count_down();
                         return nlohmann::ordered_json(nullptr);
                     } });
    dispatch::Dispatcher dispatcher(std::move(table), m_services, m_main_thread);

    // The slots are 0 for the held task, 1 for the plain command and 2 for the release. The task
    // is posted first, yet its answer cannot come before "release" has run.
    test::DispatchRun run(m_main_thread);
    run.call(dispatcher, "held_task", R"({"path":7})");
    // Answered while the task is still held; only this answer lets it go.
    run.call(dispatcher, "pdf_export_available", "{}");
    run.call(dispatcher, "release", "{}");
    ASSERT_TRUE(run.wait());

    EXPECT_EQ(run.received(1)->answer.page_json(), "true");
    EXPECT_EQ(run.received(0)->answer.page_json(), R"("command held_task: argument `path`: invalid type: integer `7`, expected a string")");
    // The task's answer too must be delivered on the main thread, although its work was done
    // elsewhere.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(run.received(i)->thread, m_main_thread.thread_id());
    EXPECT_NE(decoded_on, m_main_thread.thread_id());
    // A default thread id means no thread, so this shows that the task's body was really entered;
    // the check above would pass without it.
    EXPECT_NE(decoded_on, std::thread::id());
}

} // namespace
} // namespace velmora
