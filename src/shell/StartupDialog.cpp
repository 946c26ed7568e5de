/*
 * Builds and runs a modal GTK error box outside any application window, using button positions as
 * response ids so that the answer maps straight back to the caller's list.
 */
#include "shell/StartupDialog.h"

#include <gtk/gtk.h>

namespace kestrel::shell {

std::optional<int> runStartupDialog(StartupDialog const& dialog)
{
    if (!dialog.applicationId.empty())
        g_set_prgname(dialog.applicationId.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return std::nullopt;
    // Set after initialisation, because GDK fills in a default class from the program name while
    // it initialises.
    if (!dialog.applicationId.empty())
        gdk_set_program_class(dialog.applicationId.c_str());

    // The "%s" format keeps percent signs in the heading literal.
    GtkWidget* widget
        = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", dialog.heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.windowTitle.c_str());
    gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
    // Paths are long and have no spaces to wrap at; let the text be selected
    // so the user can copy the path.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* item = labels; item; item = item->next) {
        if (GTK_IS_LABEL(item->data)) {
            gtk_label_set_selectable(GTK_LABEL(item->data), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD_CHAR);
            gtk_label_set_max_width_chars(GTK_LABEL(item->data), 70);
        }
    }
    // Frees only the list cells; the labels still belong to the message area.
    g_list_free(labels);
    for (size_t i = 0; i < dialog.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<gint>(i));
    if (!dialog.buttons.empty()) {
        auto const last = static_cast<gint>(dialog.buttons.size() - 1);
        gtk_dialog_set_default_response(GTK_DIALOG(widget), last);
        // Enter answers with the default, whichever button GTK would focus.
        gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), last));
    }

    gint const response = gtk_dialog_run(GTK_DIALOG(widget));
    gtk_widget_destroy(widget);
    // No main loop need follow, so pending events are handled here to take the destroyed dialog
    // off the screen.
    while (gtk_events_pending())
        gtk_main_iteration();
    // GTK's own responses are negative: with two buttons the ids are 0 and 1, while closing the
    // window gives GTK_RESPONSE_DELETE_EVENT (-4), returned as -1.
    return response >= 0 ? response : -1;
}

} // namespace kestrel::shell
