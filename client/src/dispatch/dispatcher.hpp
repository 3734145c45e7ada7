#pragma once
// The one way the interface reaches native code: a command by name, with a
// JSON object of arguments, answered once on the main thread.
//
// Threads: dispatch() is called on the main thread. "At once" commands run
// there before dispatch() returns; task commands run on a thread each and
// post their answer back. Exceptions stop here: one escaping a body is a bug,
// reported as a panic and answered as "internal error: …", and the client
// goes on.

#include "dispatch/command.hpp"
#include "platform/main_thread.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::dispatch {

// Who calls: the web view's window label and the URL of its page.
struct CallOrigin {
    std::string window_label;
    std::string page_url;

    // Own commands answer only the main window's packed page.
    bool is_main_page() const;
};

// The origin of the main window's page, as the harness presents its calls.
CallOrigin main_page_origin();

struct Answer {
    enum class Kind { Ok, Failed };
    Kind kind;
    std::string text; // Ok: the result's JSON text; Failed: the failure text

    static Answer ok(std::string json_text) { return { Kind::Ok, std::move(json_text) }; }
    static Answer failed(std::string failure_text) { return { Kind::Failed, std::move(failure_text) }; }
    // What the page receives: the result, or the failure as one JSON string.
    std::string page_json() const;
};

using Reply = std::function<void(Answer)>;

class Dispatcher {
public:
    Dispatcher(std::vector<Command> commands, Services& services, platform::MainThread& main_thread);
    // Waits for task commands still running.
    ~Dispatcher();
    Dispatcher(Dispatcher const&) = delete;
    Dispatcher& operator=(Dispatcher const&) = delete;

    // False when no command has this name: nothing runs, `reply` is dropped
    // unanswered, and the caller answers texts::unknown_command. Otherwise
    // true, and `reply` gets exactly one answer, on the main thread.
    // `arguments` is read where it lies by an "at once" command (a docket's
    // export is 150 MB of it) and copied only for a task, which outlives the
    // call. `attached`: raw content that came beside the arguments (an
    // attachment's bytes), read the same way.
    bool dispatch(CallOrigin const& origin, std::string_view name, std::string_view arguments, Reply reply,
        std::optional<std::string_view> attached = std::nullopt);

private:
    Command const* find(std::string_view name) const;
    Answer run(Command const& command, std::string_view arguments, std::optional<std::string_view> attached);
    void answer_on_main_thread(Reply reply, Answer answer);

    std::vector<Command> const m_commands;
    Services& m_services;
    platform::MainThread& m_main_thread;
    std::mutex m_tasks_lock;
    std::condition_variable m_tasks_done;
    std::size_t m_running_tasks = 0; // guarded by m_tasks_lock
};

} // namespace velmora::dispatch
