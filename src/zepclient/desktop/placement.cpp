#include "zepclient/desktop/placement.h"

#include <algorithm>

#include <wx/display.h>

#include <gtk/gtk.h>

namespace zepclient::desktop {
namespace {

const wxWindow* shown_parent(const wxTopLevelWindow& window) {
    const wxWindow* parent = window.GetParent();
    return parent && parent->IsShown() ? parent : nullptr;
}

// The top-left corner of a window of that size centred on what it belongs to, kept inside the work area.
wxPoint centred_corner(const wxTopLevelWindow& window, const wxSize& size) {
    const wxRect area = WorkArea(window);
    const wxWindow* parent = shown_parent(window);
    const wxRect around = parent ? parent->GetScreenRect() : area;
    const int x = around.x + (around.width - size.x) / 2;
    const int y = around.y + (around.height - size.y) / 2;
    // Where it cannot be whole (content larger than the area), its top-left corner stays in view.
    return {std::max(area.x, std::min(x, area.GetRight() + 1 - size.x)),
            std::max(area.y, std::min(y, area.GetBottom() + 1 - size.y))};
}

// A window being placed as it maps: the size it was last placed at, and the requests made for it so far.
struct Placing {
    wxTopLevelWindow* window;
    wxSize placed_at;
    int requests = 0;
    gulong handler = 0;
};

// Enough for a resize and the moves of the sizes GTK gives a dialog as it maps and measures its texts. A window
// manager that keeps windows where it wants wins after that.
constexpr int kMaxRequests = 4;

// Each configure of a window being placed: its frame (decorations included, where a window manager draws them)
// in root coordinates and its own size inside it. Too large, it is resized to fit the work area; at a size not
// placed before, it is moved to its place. A move at a size already placed is the user's and stays.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto& placing = *static_cast<Placing*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return FALSE;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const wxSize size(frame.width, frame.height);
    const wxRect area = WorkArea(*placing.window);
    const wxSize fitted(std::min(size.x, area.width), std::min(size.y, area.height));
    const wxPoint corner = centred_corner(*placing.window, fitted);
    const bool resize = fitted != size;
    if (!resize && (size == placing.placed_at || corner == wxPoint(frame.x, frame.y))) {
        placing.placed_at = size;
        return FALSE;
    }
    if (++placing.requests > kMaxRequests) {
        // Frees `placing`.
        g_signal_handler_disconnect(widget, placing.handler);
        return FALSE;
    }
    if (resize) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        // Moved on the configure that the new size brings.
        gtk_window_resize(GTK_WINDOW(widget), fitted.x - (size.x - width), fitted.y - (size.y - height));
        return FALSE;
    }
    placing.placed_at = size;
    gtk_window_move(GTK_WINDOW(widget), corner.x, corner.y);
    return FALSE;
}

}  // namespace

wxRect WorkArea(const wxTopLevelWindow& window) {
    const wxWindow* parent = shown_parent(window);
    const int index = wxDisplay::GetFromWindow(parent ? parent : &window);
    return wxDisplay(index == wxNOT_FOUND ? 0U : static_cast<unsigned>(index)).GetClientArea();
}

void PlaceDialog(wxTopLevelWindow& window) {
    const wxRect area = WorkArea(window);
    wxSize size = window.GetSize();
    size.DecTo(area.GetSize());
    if (size != window.GetSize()) window.SetSize(size);
    window.Move(centred_corner(window, window.GetSize()));
}

void PlaceWhenMapped(wxTopLevelWindow& window) {
    GtkWidget* widget = window.GetHandle();
    if (!widget) return;
    // Ahead of GTK's own handler, which ends the signal's emission.
    auto* placing = new Placing{&window, wxDefaultSize, 0, 0};
    placing->handler = g_signal_connect_data(
        widget, "configure-event", G_CALLBACK(&on_configure), placing,
        [](gpointer data, GClosure*) { delete static_cast<Placing*>(data); }, GConnectFlags{});
}

}  // namespace zepclient::desktop
