/*
 * Shows a blocking GTK message dialog built from AlertOptions, giving each button its own index as
 * response id so the result needs no lookup.
 */
#include <gtk/gtk.h>

#include "desktop/alert.h"

int show_alert(const AlertOptions& options) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                               options.title.c_str());
    if (!options.message.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Quillora");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // Listed last to first so the first button sits on the right, where GTK puts
    // the default.
    for (int i = static_cast<int>(options.buttons.size()) - 1; i >= 0; --i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].c_str(), i);
    if (!options.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    // Blocks in a nested main loop; closing the window yields a negative GTK response, which the
    // return maps to -1.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response >= 0 && response < static_cast<int>(options.buttons.size()) ? response : -1;
}
