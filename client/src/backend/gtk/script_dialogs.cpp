// The page's alert, confirm and prompt, answered through the Dialogs seam;
// the restore's "Continue?" depends on confirm() returning the user's answer.

#include "backend/gtk/view_parts.hpp"

namespace velmora::platform::gtk {

namespace {

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    auto& dialogs = *static_cast<ViewServices*>(data)->dialogs;
    std::string const message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        dialogs.alert(message);
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, dialogs.confirm(message));
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        auto const answer = dialogs.prompt(message, webkit_script_dialog_prompt_get_default_text(dialog));
        // Without a text the page's prompt() answers null.
        if (answer)
            webkit_script_dialog_prompt_set_text(dialog, answer->c_str());
        break;
    }
    }
    return TRUE;
}

} // namespace

void attach_script_dialogs(WebKitWebView* view, ViewServices& services)
{
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &services);
}

} // namespace velmora::platform::gtk
