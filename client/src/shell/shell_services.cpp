/*
 * Runs the commands the page sends to the shell. call() picks a branch by command name, decodes
 * the JSON arguments with the read_ functions where the command takes some, and hands the result
 * to the launcher, dialogs or notifier. The outcome becomes an Answer holding JSON text, or a
 * failed one holding a message. The dialogs and the notifier get the reply moved into their
 * callback, whereas the opener's outcome is returned directly and answered before call() returns.
 * A new command needs both an entry in command_names() and a branch in call().
 */
#include "shell/shell_services.hpp"

#include "dispatch/shell_texts.hpp"
#include "velmora/common/strict_json.hpp"

#include <fmt/format.h>

namespace velmora::shell {

namespace {

// JSON null serves both for "done, nothing to report" and for a dialog that yields no path.
dispatch::Answer null_answer() { return dispatch::Answer::ok("null"); }

// Puts the command's name before the decoder's detail, so the message tells which call had bad
// arguments.
dispatch::Answer decoding_failure(std::string_view command, DecodeError const& error)
{
    return dispatch::Answer::failed(fmt::format("command {}: {}", command, error.detail));
}

Result<platform::FileFilter, DecodeError> read_filter(nlohmann::json const& value)
{
    auto const reader = TRY(RecordReader::create(value, "DialogFilter", { "name", "extensions" }));
    return platform::FileFilter { TRY(reader.required_string("name")), TRY(reader.required_list("extensions", read_string)) };
}

Result<std::vector<platform::FileFilter>, DecodeError> read_filters(RecordReader const& reader)
{
    auto const* filters = reader.member("filters");
    // A missing list and an explicit null both mean no filters, not an error.
    if (!filters || filters->is_null())
        return std::vector<platform::FileFilter> {};
    auto list = read_list(*filters, read_filter);
    // read_list() is not told which member it reads, so the name is put before its detail here.
    if (!list)
        return DecodeError { "filters" + list.error().detail };
    return list;
}

Result<platform::OpenRequest, DecodeError> read_open_request(nlohmann::json const& arguments)
{
    auto const reader = TRY(RecordReader::create(arguments, "OpenDialogOptions", { "multiple", "directory", "filters", "defaultPath", "title" }));
    platform::OpenRequest request;
    request.multiple = TRY(reader.optional_bool("multiple")).value_or(false);
    request.directory = TRY(reader.optional_bool("directory")).value_or(false);
    request.filters = TRY(read_filters(reader));
    request.default_path = TRY(reader.optional_string("defaultPath"));
    request.title = TRY(reader.optional_string("title"));
    return request;
}

Result<platform::SaveRequest, DecodeError> read_save_request(nlohmann::json const& arguments)
{
    auto const reader = TRY(RecordReader::create(arguments, "SaveDialogOptions", { "defaultPath", "filters", "title" }));
    platform::SaveRequest request;
    request.filters = TRY(read_filters(reader));
    request.default_path = TRY(reader.optional_string("defaultPath"));
    request.title = TRY(reader.optional_string("title"));
    return request;
}

struct Notice {
    std::string title;
    std::string body;
};

Result<Notice, DecodeError> read_notice(nlohmann::json const& arguments)
{
    auto const reader = TRY(RecordReader::create(arguments, "NotifyOptions", { "title", "body" }));
    // Either text may be left out and then becomes the empty string, so a call without title and
    // body still reaches the notifier.
    return Notice { TRY(reader.optional_string("title")).value_or(""), TRY(reader.optional_string("body")).value_or("") };
}

// `key` names both the record's one listed field and the member to read, so one function serves
// opener.open_url ("url") and opener.open_path ("path").
Result<std::string, DecodeError> read_target(nlohmann::json const& arguments, std::string_view key)
{
    auto const reader = TRY(RecordReader::create(arguments, "OpenerArguments", { key }));
    return reader.required_string(key);
}

dispatch::Answer launched(Result<void, std::string> outcome)
{
    return outcome ? null_answer() : dispatch::Answer::failed(std::move(outcome).error());
}

} // namespace

ShellServices::ShellServices(platform::Launcher& launcher, platform::Dialogs& dialogs, platform::Notifier& notifier)
    : m_launcher(launcher)
    , m_dialogs(dialogs)
    , m_notifier(notifier)
    // The order the start-up registers them in; the file system's scope is
    // empty, so it grants nothing and answers no command.
    , m_registered { Service::Opener, Service::Dialogs, Service::FileSystem, Service::Notifications }
{
}

std::vector<std::string_view> const& ShellServices::command_names()
{
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // valid.
    static std::vector<std::string_view> const names {
        services::opener_open_url,
        services::opener_open_path,
        services::dialog_open,
        services::dialog_save,
        services::notification_is_permission_granted,
        services::notification_notify,
    };
    return names;
}

bool ShellServices::knows(std::string_view command)
{
    for (auto name : command_names()) {
        if (name == command)
            return true;
    }
    return false;
}

// Each branch must return, or the unknown-command answer at the end would reply a second time,
// through a reply that may have been moved away.
void ShellServices::call(std::string_view command, nlohmann::json const& arguments, dispatch::Reply reply)
{
    if (command == services::opener_open_url || command == services::opener_open_path) {
        auto target = read_target(arguments, command == services::opener_open_url ? "url" : "path");
        if (!target)
            return reply(decoding_failure(command, target.error()));
        return reply(launched(m_launcher.open(*target)));
    }
    if (command == services::dialog_open) {
        auto request = read_open_request(arguments);
        if (!request)
            return reply(decoding_failure(command, request.error()));
        // Copied out before the request is moved away, since the callback has no request left to
        // ask.
        bool const multiple = request->multiple;
        return m_dialogs.open(std::move(*request), [reply = std::move(reply), multiple](Result<std::vector<std::string>, std::string> chosen) {
            if (!chosen)
                return reply(dispatch::Answer::failed(std::move(chosen).error()));
            // No path chosen answers null even when a list was asked for, and this test also makes
            // front() below valid.
            if (chosen->empty())
                return reply(null_answer());
            // One path unless a list was asked for, as the page's callers expect.
            nlohmann::json const answer = multiple ? nlohmann::json(*chosen) : nlohmann::json(chosen->front());
            reply(dispatch::Answer::ok(to_compact(answer)));
        });
    }
    if (command == services::dialog_save) {
        auto request = read_save_request(arguments);
        if (!request)
            return reply(decoding_failure(command, request.error()));
        return m_dialogs.save(std::move(*request), [reply = std::move(reply)](Result<std::optional<std::string>, std::string> chosen) {
            if (!chosen)
                return reply(dispatch::Answer::failed(std::move(chosen).error()));
            // to_compact() writes the path as a quoted JSON string; without a path the answer is
            // null.
            reply(*chosen ? dispatch::Answer::ok(to_compact(nlohmann::json(**chosen))) : null_answer());
        });
    }
    if (command == services::notification_is_permission_granted) {
        // The desktop asks applications for no permission to notify.
        return reply(dispatch::Answer::ok("true"));
    }
    if (command == services::notification_notify) {
        auto notice = read_notice(arguments);
        if (!notice)
            return reply(decoding_failure(command, notice.error()));
        return m_notifier.notify(notice->title, notice->body, [reply = std::move(reply)](Result<void, std::string> sent) {
            reply(sent ? null_answer() : dispatch::Answer::failed(std::move(sent).error()));
        });
    }
    // Reached only when no branch matched, so a name outside command_names() still gets its one
    // answer.
    reply(dispatch::Answer::failed(dispatch::texts::unknown_command(command)));
}

} // namespace velmora::shell
