/*
 * Routes a page's call by name to a command body and brings the answer back to the main thread. A
 * call passes the name lookup, then the origin check, and then runs either in place or on a
 * detached thread that posts its answer. Both ways go through run(), which turns failures and
 * exceptions into an Answer. Task threads use this object and its Services, so a count under a
 * lock tracks them and the destructor waits for it to reach zero.
 */
#include "dispatch/dispatcher.hpp"

#include "dispatch/shell_texts.hpp"
#include "logging/panic.hpp"

#include "velmora/common/strict_json.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>

namespace velmora::dispatch {

namespace {

constexpr std::string_view main_window_label = "main";
// Where the packed interface is served from; no other page may call.
constexpr std::string_view packed_page_prefix = "velmora://app/";

} // namespace

bool CallOrigin::is_main_page() const
{
    return window_label == main_window_label && page_url.starts_with(packed_page_prefix);
}

CallOrigin main_page_origin()
{
    return { std::string(main_window_label), std::string(packed_page_prefix) + "index.html" };
}

std::string Answer::page_json() const
{
    if (kind == Kind::Ok)
        return text;
    // An Ok text is JSON already, but a failure is plain text and must be encoded: no "x" becomes
    // "no \"x\"".
    return to_compact(nlohmann::json(text));
}

Dispatcher::Dispatcher(std::vector<Command> commands, Services& services, platform::MainThread& main_thread)
    : m_commands(std::move(commands))
    , m_services(services)
    , m_main_thread(main_thread)
{
}

Dispatcher::~Dispatcher()
{
    std::unique_lock guard(m_tasks_lock);
    // Zero means that each task has posted its answer, not that the reply has run. The posted job
    // owns its reply and answer and does not touch the dispatcher.
    m_tasks_done.wait(guard, [&] { return m_running_tasks == 0; });
}

Command const* Dispatcher::find(std::string_view name) const
{
    for (auto const& command : m_commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

bool Dispatcher::dispatch(CallOrigin const& origin, std::string_view name, std::string_view arguments, Reply reply, std::optional<std::string_view> attached)
{
    auto const* command = find(name);
    if (!command)
        return false;
    // Checked before the arguments are parsed or the body runs. The refusal is itself the answer,
    // hence true.
    if (!origin.is_main_page()) {
        answer_on_main_thread(std::move(reply), Answer::failed(texts::not_available_to_page(command->name)));
        return true;
    }
    if (command->runs == Runs::AtOnce) {
        answer_on_main_thread(std::move(reply), run(*command, arguments, attached));
        return true;
    }
    {
        std::lock_guard guard(m_tasks_lock);
        // Counted before the thread exists; otherwise the destructor could see zero while a task
        // is about to start.
        ++m_running_tasks;
    }
    // A thread per task rather than a small pool: an upload of several hours
    // must never hold up a PDF export.
    try {
        auto attached_copy = attached ? std::optional<std::string>(*attached) : std::nullopt;
        // `reply` is copied, not moved, so the catch below can still answer with it.
        std::thread([this, command, arguments = std::string(arguments), attached = std::move(attached_copy), reply]() mutable {
            auto const attached_view = attached ? std::optional<std::string_view>(*attached) : std::nullopt;
            // run() is evaluated while the job is being built, so the body runs on this thread and
            // only the reply on the main one.
            m_main_thread.post([reply = std::move(reply), answer = run(*command, arguments, attached_view)]() mutable { reply(std::move(answer)); });
            std::lock_guard guard(m_tasks_lock);
            --m_running_tasks;
            // Notified under the lock, so the destructor cannot finish and destroy the condition
            // variable during this call.
            m_tasks_done.notify_all();
        }).detach();
    } catch (std::system_error const& error) {
        // No thread could be made: the call is answered, the client goes on.
        {
            std::lock_guard guard(m_tasks_lock);
            --m_running_tasks;
        }
        answer_on_main_thread(std::move(reply), Answer::failed(texts::internal_error(error.what())));
    }
    return true;
}

Answer Dispatcher::run(Command const& command, std::string_view arguments, std::optional<std::string_view> attached)
{
    try {
        Arguments call_arguments(command.name, arguments, attached);
        auto outcome = command.body(m_services, call_arguments);
        if (!outcome)
            return Answer::failed(std::move(outcome.error().text));
        return Answer::ok(to_compact(*outcome));
    } catch (std::exception const& error) {
        logging::report_panic(logging::location_text(std::source_location::current()), fmt::format("command {}: {}", command.name, error.what()));
        return Answer::failed(texts::internal_error(error.what()));
    } catch (...) {
        logging::report_panic(logging::location_text(std::source_location::current()), fmt::format("command {}: <non-string panic payload>", command.name));
        return Answer::failed(texts::internal_error("<non-string panic payload>"));
    }
}

void Dispatcher::answer_on_main_thread(Reply reply, Answer answer)
{
    if (m_main_thread.on_main_thread()) {
        reply(std::move(answer));
        return;
    }
    m_main_thread.post([reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
}

} // namespace velmora::dispatch
