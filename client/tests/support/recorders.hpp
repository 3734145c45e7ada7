/*
 * Records what the code under test asks of the shell and replies with values fixed at
 * construction. Both recorders add a line to their own CallLog before they answer, so the call is
 * on record even if the answer sets off further work. Callbacks run inside the call itself, on the
 * caller's thread. CallLog guards its list with a mutex, so calls may be made on one thread and
 * checked on another.
 */
#pragma once
// Stand-ins for the shell's dialogs and notifier: each call is kept (and
// appended as one line to a file when given, for tests that watch another
// process), then answered from what the test set up, at once.

#include "platform/dialogs.hpp"
#include "platform/notifier.hpp"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

class CallLog {
public:
    explicit CallLog(std::optional<std::filesystem::path> file = std::nullopt)
        : m_file(std::move(file))
    {
    }
    // The lock covers the file and the list together, so both hold the lines in the same order.
    void add(std::string line)
    {
        std::lock_guard guard(m_lock);
        if (m_file) {
            // Opened and closed for each line, so the line has left this process's buffer before
            // add() returns and another process can read it.
            std::ofstream out(*m_file, std::ios::binary | std::ios::app);
            out << line << '\n';
        }
        m_lines.push_back(std::move(line));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }

private:
    std::optional<std::filesystem::path> m_file;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A set failure wins over the paths. Only open() and save() look at it; confirm() and prompt()
// return their own members regardless.
struct DialogAnswers {
    std::vector<std::string> open_paths;         // empty: cancelled
    std::optional<std::string> save_path;        // nullopt: cancelled
    std::optional<std::string> failure;          // the file dialogs fail with this
    bool confirm = true;
    std::optional<std::string> prompt;
};

class RecordingDialogs final : public platform::Dialogs {
public:
    explicit RecordingDialogs(DialogAnswers answers, std::optional<std::filesystem::path> file = std::nullopt)
        : m_answers(std::move(answers))
        , m_log(std::move(file))
    {
    }

    void open(platform::OpenRequest request, platform::OpenAnswer answer) override
    {
        // Flattens the filters into one string: a filter "Notes" with the extensions enex and xml
        // becomes "Notes:enex,xml,".
        std::string filters;
        for (auto const& filter : request.filters) {
            filters += filter.name + ":";
            for (auto const& extension : filter.extensions)
                filters += extension + ",";
        }
        // A default path or title that is not set is logged just like an empty one.
        m_log.add("open multiple=" + std::to_string(request.multiple) + " directory=" + std::to_string(request.directory) + " filters=" + filters
            + " default=" + request.default_path.value_or("") + " title=" + request.title.value_or(""));
        // Returning here keeps it to one answer per request.
        if (m_answers.failure)
            return answer(*m_answers.failure);
        answer(m_answers.open_paths);
    }
    void save(platform::SaveRequest request, platform::SaveAnswer answer) override
    {
        m_log.add("save default=" + request.default_path.value_or(""));
        if (m_answers.failure)
            return answer(*m_answers.failure);
        answer(m_answers.save_path);
    }
    void alert(std::string const& message) override { m_log.add("alert " + message); }
    bool confirm(std::string const& message) override
    {
        m_log.add("confirm " + message);
        return m_answers.confirm;
    }
    std::optional<std::string> prompt(std::string const& message, std::string const& default_text) override
    {
        m_log.add("prompt " + message + " default=" + default_text);
        return m_answers.prompt;
    }

    std::vector<std::string> calls() const { return m_log.lines(); }

private:
    DialogAnswers m_answers;
    CallLog m_log;
};

class RecordingNotifier final : public platform::Notifier {
public:
    explicit RecordingNotifier(std::optional<std::string> failure = std::nullopt, std::optional<std::filesystem::path> file = std::nullopt)
        : m_failure(std::move(failure))
        , m_log(std::move(file))
    {
    }
    void notify(std::string const& title, std::string const& body, platform::NotifyAnswer answer) override
    {
        m_log.add(title + "|" + body);
        if (m_failure)
            return answer(*m_failure);
        // The empty answer reports success; a failure passes its text instead.
        answer({});
    }
    std::vector<std::string> calls() const { return m_log.lines(); }

private:
    std::optional<std::string> m_failure;
    CallLog m_log;
};

} // namespace velmora::test
