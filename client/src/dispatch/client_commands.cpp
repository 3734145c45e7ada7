/*
 * Adapts the client's logging, PDF, upload, attachment and Markdown export functions to the one
 * signature the dispatcher calls. Bodies that take arguments decode them first, with TRY returning
 * early on a failure, then call the function that does the work and turn its result into JSON.
 * Where that function fails with an AppError, displayed() makes it the text the page sees. The
 * bodies keep no state of their own; what they need of the client comes through Services. The
 * table at the end ties names to bodies and says where each runs.
 */
#include "dispatch/client_commands.hpp"

#include "attachments/open_attachment.hpp"
#include "dispatch/shell_texts.hpp"
#include "export/export_call.hpp"
#include "export/markdown_export.hpp"
#include "lib/file_size.hpp"
#include "logging/log_commands.hpp"
#include "upload/upload_enex.hpp"

namespace velmora::dispatch {

namespace {

Outcome log_frontend(Services&, Arguments& arguments)
{
    auto const entry = TRY(arguments.get("entry", logger::read_frontend_log_entry));
    logger::log_frontend(entry);
    // Success without a value is answered as JSON null, so the page still receives valid JSON
    // text.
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
    // The shell pointer is dereferenced here, so Services must hold a non-null one; its default is
    // the headless shell.
    TRY(displayed(pdf::html_to_pdf(*services.pdf_shell, html, dest, services.pdf_options, pdf::browser_fallback(services.pdf_options))));
    return export_::to_json(export_::NoteExportSummary { dest, "pdf" });
}


Outcome upload_enex_file(Services&, Arguments& arguments)
{
    auto const args = TRY(arguments.get("args", upload::read_upload_enex_args));
    return TRY(displayed(upload::upload_enex_file(args)));
}

Outcome open_attachment_in_default_app(Services& services, Arguments& arguments)
{
    auto const attached = arguments.attached();
    // An empty `fast` is not yet a failure: the ordinary reading below then decides, and its
    // complaint names the key `args`. Both readers get the attached bytes, since content may come
    // beside the JSON rather than inside it.
    auto fast = attachments::read_open_attachment_call(arguments.text(), attached);
    auto const args = fast ? std::move(*fast)
                           : TRY(arguments.get("args", [&](nlohmann::json const& value) { return attachments::read_open_attachment_args(value, attached); }));
    return nlohmann::ordered_json(TRY(displayed(attachments::open_attachment_in_default_app(args, services.temp_root, services.launcher, services.clock))));
}

// Every argument is read before anything is written. The interface's own
// payload is read in one pass; any other falls back to the ordinary reading,
// which words its complaint.
Outcome export_note_markdown(Services&, Arguments& arguments)
{
    // When this reader succeeds, get() is not called, so the text is never parsed into a JSON tree
    // as well; Arguments parses only when a key is read.
    if (auto const call = export_::read_note_export_call(arguments.text()))
        return to_json(TRY(displayed(export_::export_note_markdown(call->note, call->dest))));
    auto const note = TRY(arguments.get("note", export_::read_export_note));
    auto const dest = TRY(arguments.string("dest"));
    return to_json(TRY(displayed(export_::export_note_markdown(note, dest))));
}

Outcome export_notebook_markdown(Services&, Arguments& arguments)
{
    if (auto const call = export_::read_notebook_export_call(arguments.text()))
        return to_json(TRY(displayed(export_::export_notebook_markdown(call->notebook, call->dest_dir))));
    // The destination key is `destDir` here but `dest` for a single note. Keys compare exactly, so
    // the wrong one fails as a missing argument.
    auto const notebook = TRY(arguments.get("notebook", export_::read_export_notebook));
    auto const dest_dir = TRY(arguments.string("destDir"));
    return to_json(TRY(displayed(export_::export_notebook_markdown(notebook, dest_dir))));
}

Outcome export_vault_markdown(Services&, Arguments& arguments)
{
    if (auto const call = export_::read_vault_export_call(arguments.text()))
        return to_json(TRY(displayed(export_::export_vault_markdown(call->vault, call->dest_dir))));
    auto const vault = TRY(arguments.get("vault", export_::read_export_vault));
    auto const dest_dir = TRY(arguments.string("destDir"));
    return to_json(TRY(displayed(export_::export_vault_markdown(vault, dest_dir))));
}

} // namespace

std::vector<Command> client_commands()
{
    // The first entry with a matching name wins, so a second one of the same name would never run.
    // A body marked Task may run beside itself and beside main-thread commands, all sharing one
    // Services; check what it touches before changing AtOnce to Task.
    return {
        { "log_frontend", Runs::AtOnce, log_frontend },
        { "log_file_path", Runs::AtOnce, log_file_path },
        { "open_log_directory", Runs::AtOnce, open_log_directory },
        { "pdf_from_html", Runs::Task, pdf_from_html },
        { "pdf_export_available", Runs::AtOnce, pdf_export_available },
        { "stat_file_size", Runs::AtOnce, stat_file_size },
        { "upload_enex_file", Runs::Task, upload_enex_file },
        { "open_attachment_in_default_app", Runs::AtOnce, open_attachment_in_default_app },
        { "export_note_markdown", Runs::AtOnce, export_note_markdown },
        { "export_notebook_markdown", Runs::AtOnce, export_notebook_markdown },
        { "export_vault_markdown", Runs::AtOnce, export_vault_markdown },
    };
}

} // namespace velmora::dispatch
