/*
 * Turns plain dialog requests into GTK 3 dialogs and their responses back into plain values.
 * Opening and saving share one path: build a native chooser, add filters, apply the default path,
 * then hand it to run_chooser, which returns at once and delivers the paths from the response
 * signal. Alert, confirm and prompt go through run_message instead, which blocks its caller until
 * the user answers. Both paths use the parent window as it is at the time of the call, so a dialog
 * asked for before set_parent has none.
 */
#include "backend/gtk/gtk_dialogs.hpp"

#include <filesystem>
#include <memory>

namespace velmora::platform::gtk {

namespace {

std::string upper_ascii(std::string text)
{
    // Touches only the bytes a to z, so digits and the bytes of multi-byte UTF-8 characters pass
    // through unchanged and the locale plays no part.
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

void add_filters(GtkFileChooser* chooser, std::vector<FileFilter> const& filters)
{
    for (auto const& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        // The patterns of one filter are alternatives. A GTK filter without rules matches nothing,
        // so each entry needs at least one extension.
        for (auto const& pattern : filter_patterns(filter.extensions))
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        // The chooser takes the filter.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// A folder opens the chooser there; a file path selects the file (open) or
// names the new file in its folder (save); a bare name is only the name.
void apply_default_path(GtkFileChooser* chooser, std::string const& default_path, GtkFileChooserAction action)
{
    std::filesystem::path const path(default_path);
    // The error code overload keeps a missing or unreadable path from throwing; it then counts as
    // a file path.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // Saving with "/home/a/notes.enex" opens /home/a and proposes notes.enex; plain "notes.enex"
    // has no parent, so the folder is left to the chooser.
    if (path.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    // GTK accepts a proposed name only when saving, and selecting a file needs an absolute path. A
    // relative path given to open therefore sets at most the folder.
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    else if (path.is_absolute())
        gtk_file_chooser_set_filename(chooser, path.c_str());
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser)
{
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = files; item; item = item->next)
        paths.emplace_back(static_cast<char const*>(item->data));
    // GTK hands over both the list and its strings; they are freed only after each has been
    // copied.
    g_slist_free_full(files, g_free);
    return paths;
}

// The chooser lives until its response; the callback gets the paths then.
using Finish = std::function<void(std::vector<std::string>)>;

// Takes over the caller's reference to the chooser and calls finish once the user has responded,
// after this function has returned.
void run_chooser(GtkFileChooserNative* chooser, Finish finish)
{
    // The signal carries only a raw pointer, so the callback moves to the heap; the response
    // handler takes it back and deletes it.
    auto* pending = new Finish(std::move(finish));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<Finish> finish(static_cast<Finish*>(data));
        // A cancel or a closed dialog gives an empty list. The paths must be read before the unref
        // below, which may end the chooser.
        auto paths = response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(dialog)) : std::vector<std::string> {};
        g_object_unref(dialog);
        (*finish)(std::move(paths));
    }),
        pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// `read_extra` runs before the dialog (and `extra` with it) is destroyed.
int run_message(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, std::string const& message, GtkWidget* extra = nullptr,
    std::function<void(int)> const& read_extra = {})
{
    // The message goes in as an argument to "%s", so a percent sign in the page's text is not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons, "%s", message.c_str());
    if (extra)
        gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), extra, FALSE, FALSE, 0);
    gtk_widget_show_all(dialog);
    // Runs a nested main loop: other main-thread work goes on while this caller waits. Closing the
    // box returns a code other than OK, which confirm and prompt treat as a cancel.
    int const response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (read_extra)
        read_extra(response);
    gtk_widget_destroy(dialog);
    return response;
}

} // namespace

std::vector<std::string> filter_patterns(std::vector<std::string> const& extensions)
{
    std::vector<std::string> patterns;
    for (auto const& extension : extensions) {
        patterns.push_back("*." + extension);
        // "mp3" gives "*.mp3" and "*.MP3"; "001" is the same in upper case and gets one pattern,
        // not a duplicate.
        if (auto upper = upper_ascii(extension); upper != extension)
            patterns.push_back("*." + upper);
    }
    return patterns;
}

void GtkDialogs::open(OpenRequest request, OpenAnswer answer)
{
    auto const action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    char const* title = request.title ? request.title->c_str() : (request.directory ? "Choose a folder" : "Open");
    // Null labels keep GTK's default button texts.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, m_parent, action, nullptr, nullptr);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(file_chooser, request.multiple);
    add_filters(file_chooser, request.filters);
    if (request.default_path)
        apply_default_path(file_chooser, *request.default_path, action);
    // Only the answer is moved into the callback, since the request is gone by the time the user
    // responds. An empty list means cancelled.
    run_chooser(chooser, [answer = std::move(answer)](std::vector<std::string> paths) { answer(std::move(paths)); });
}

void GtkDialogs::save(SaveRequest request, SaveAnswer answer)
{
    char const* title = request.title ? request.title->c_str() : "Save";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, m_parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* file_chooser = GTK_FILE_CHOOSER(chooser);
    // The chooser itself asks before an existing file is accepted; the download code relies on
    // this when it allows overwriting.
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    add_filters(file_chooser, request.filters);
    if (request.default_path)
        apply_default_path(file_chooser, *request.default_path, GTK_FILE_CHOOSER_ACTION_SAVE);
    run_chooser(chooser, [answer = std::move(answer)](std::vector<std::string> paths) {
        // Multiple selection is off here, so the first path is the only one; a cancel becomes an
        // empty optional, on which a download is cancelled.
        answer(paths.empty() ? std::optional<std::string>() : std::optional<std::string>(paths.front()));
    });
}

void GtkDialogs::alert(std::string const& message)
{
    run_message(m_parent, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, message);
}

bool GtkDialogs::confirm(std::string const& message)
{
    return run_message(m_parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, message) == GTK_RESPONSE_OK;
}

std::optional<std::string> GtkDialogs::prompt(std::string const& message, std::string const& default_text)
{
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), default_text.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    // Filled in while the entry still exists, as run_message destroys it before returning. OK on
    // an empty field gives an empty string, while a cancel leaves no value.
    std::optional<std::string> text;
    run_message(m_parent, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, message, entry, [&](int response) {
        if (response == GTK_RESPONSE_OK)
            text = gtk_entry_get_text(GTK_ENTRY(entry));
    });
    return text;
}

} // namespace velmora::platform::gtk
