/*
 * Two signal handlers on the view stand in for the missing window frame. Presses are copied for a
 * later beginMove() and start a resize when they fall in the edge band; motion there sets the
 * matching cursor. Both use edgeAt(), so the cursor and the resize agree on where the band lies.
 * attach() must come first, since it sets the window that the handlers use.
 */
#include "shell/FramelessWindow.h"

#include <optional>

namespace kestrel::shell {

namespace {

constexpr int kResizeBorder = 5; // pixels from the edge where a press resizes the window

std::optional<GdkWindowEdge> edgeAt(GtkWidget* widget, double x, double y)
{
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    // In a view 800 pixels wide, x from 0 up to but not including 5 is left, and x from 795 is
    // right.
    bool left = x < kResizeBorder, right = x >= a.width - kResizeBorder;
    bool top = y < kResizeBorder, bottom = y >= a.height - kResizeBorder;
    // Corners are tested before sides: the point (2, 2) is both top and left, and would otherwise
    // count as plain north.
    if (top && left)
        return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right)
        return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left)
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right)
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top)
        return GDK_WINDOW_EDGE_NORTH;
    if (bottom)
        return GDK_WINDOW_EDGE_SOUTH;
    if (left)
        return GDK_WINDOW_EDGE_WEST;
    if (right)
        return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

char const* edgeCursorName(GdkWindowEdge edge)
{
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    }
    return "default";
}

} // namespace

void FramelessWindow::attach(GtkWidget* view, GtkWindow* window)
{
    m_window = window;
    // Runs before the view's own handling, so returning TRUE keeps a resize press from the page.
    g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), this);
    // Connected to run after the view's default handler, so the resize cursor is set last.
    g_signal_connect_after(view, "motion-notify-event", G_CALLBACK(onMotion), this);
}

void FramelessWindow::beginMove()
{
    // The stored event may also be a double-click, which has a different type and starts no move.
    if (!m_window || !m_lastPress || m_lastPress->type != GDK_BUTTON_PRESS || m_lastPress->button.button != 1)
        return;
    auto const& b = m_lastPress->button;
    gtk_window_begin_move_drag(m_window, static_cast<gint>(b.button), static_cast<gint>(b.x_root),
        static_cast<gint>(b.y_root), b.time);
}

gboolean FramelessWindow::onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self)
{
    auto& frame = *static_cast<FramelessWindow*>(self);
    // GTK's event is valid only during the handler, so a copy is kept; reset() frees the previous
    // one.
    frame.m_lastPress.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    // The frameless window resizes from a thin band along its edges.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && !gtk_window_is_maximized(frame.m_window)) {
        if (auto edge = edgeAt(widget, event->x, event->y)) {
            gtk_window_begin_resize_drag(frame.m_window, *edge, static_cast<gint>(event->button),
                static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean FramelessWindow::onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self)
{
    auto& frame = *static_cast<FramelessWindow*>(self);
    if (gtk_window_is_maximized(frame.m_window))
        return FALSE;
    // Outside the band the cursor is left alone, so the view's own choice stands.
    if (auto edge = edgeAt(widget, event->x, event->y)) {
        // May be null if the cursor theme lacks the name; GDK then uses the parent window's
        // cursor.
        GObjectPtr<GdkCursor> cursor(gdk_cursor_new_from_name(gtk_widget_get_display(widget), edgeCursorName(*edge)));
        gdk_window_set_cursor(event->window, cursor.get());
    }
    return FALSE;
}

} // namespace kestrel::shell
