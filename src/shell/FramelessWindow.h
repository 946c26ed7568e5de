#pragma once

// What a window without decorations has to do itself: resize from a thin
// band along its edges, and move when the page's drag regions ask
// (WindowStartDrag). A move starts from the last primary-button press on the
// view, so it is kept here. GUI thread only.

#include "shell/GObjectPtr.h"

#include <gtk/gtk.h>

namespace kestrel::shell {

class FramelessWindow {
public:
    FramelessWindow() = default;
    FramelessWindow(FramelessWindow const&) = delete;
    FramelessWindow& operator=(FramelessWindow const&) = delete;

    // Follows the pointer over `view`, the only child of `window`. This
    // object must outlive the view.
    void attach(GtkWidget* view, GtkWindow* window);

    // Starts moving the window from the last press, if that was a
    // primary-button press.
    void beginMove();

private:
    static gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);

    GtkWindow* m_window { nullptr };
    GlibPtr<GdkEvent, gdk_event_free> m_lastPress;
};

} // namespace kestrel::shell
