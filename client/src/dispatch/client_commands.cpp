#include "dispatch/client_commands.hpp"

#include "dispatch/shell_texts.hpp"
#include "export/summaries.hpp"
#include "lib/file_size.hpp"
#include "logger/log_commands.hpp"

namespace velmora::dispatch {

namespace {

Outcome log_frontend(Services&, Arguments& arguments)
{
    auto const entry = TRY(arguments.get("entry", logger::read_frontend_log_entry));
    logger::log_frontend(entry);
    return nlohmann::ordered_json(nullptr);
}

Outcome log_file_path(Services& services, Arguments&)
{
    return nlohmann::ordered_json(TRY(displayed(logger::log_file_path(services.app_dirs))));
}

Outcome open_log_directory(Services& services, Arguments&)
{
    TRY(displayed(logger::open_log_directory(services.app_dirs, services.launcher)));
    return nlohmann::ordered_json(nullptr);
}

// True on every platform, whatever was passed.
Outcome pdf_export_available(Services&, Arguments&)
{
    return nlohmann::ordered_json(true);
}

Outcome stat_file_size(Services&, Arguments& arguments)
{
    auto const path = TRY(arguments.string("path"));
    return nlohmann::ordered_json(TRY(displayed(lib::stat_file_size(path))));
}

// The interface's printable HTML as a PDF at `dest`, which is echoed exactly as received.
Outcome pdf_from_html(Services& services, Arguments& arguments)
{
    auto const html = TRY(arguments.string("html"));
    auto const dest = TRY(arguments.string("dest"));
    TRY(displayed(pdf::html_to_pdf(*services.pdf_shell, html, dest, services.pdf_options, pdf::browser_fallback(services.pdf_options))));
    return export_::to_json(export_::NoteExportSummary { dest, "pdf" });
}

// FIXME: the upload, attachment and Markdown export bodies are still to come.
Command not_yet(std::string_view name, Runs runs)
{
    return { name, runs, [name](Services&, Arguments&) -> Outcome { return CommandFailure(texts::not_available_yet(name)); } };
}

} // namespace

std::vector<Command> client_commands()
{
    return {
        { "log_frontend", Runs::AtOnce, log_frontend },
        { "log_file_path", Runs::AtOnce, log_file_path },
        { "open_log_directory", Runs::AtOnce, open_log_directory },
        { "pdf_from_html", Runs::Task, pdf_from_html },
        { "pdf_export_available", Runs::AtOnce, pdf_export_available },
        { "stat_file_size", Runs::AtOnce, stat_file_size },
        not_yet("upload_enex_file", Runs::Task),
        not_yet("open_attachment_in_default_app", Runs::AtOnce),
        not_yet("export_note_markdown", Runs::AtOnce),
        not_yet("export_notebook_markdown", Runs::AtOnce),
        not_yet("export_vault_markdown", Runs::AtOnce),
    };
}

} // namespace velmora::dispatch
