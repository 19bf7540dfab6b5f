// Where a dialog shows: whole inside the work area of its display (the screen less its panels), centred on the
// dialog it belongs to when it has a shown parent (where the toolkit puts a modal dialog with a parent), else on
// that work area.
//
//     dialog.Fit();                  // its final size first: a later resize moves its centre
//     PlaceDialog(dialog);
//     dialog.ShowModal();
//
// The toolkit's native dialogs (the file chooser) pick their own size when they map, after any size given
// before: PlaceWhenMapped places them again then. Main thread only.
#pragma once

#include <wx/gdicmn.h>
#include <wx/toplevel.h>

namespace zepclient::desktop {

// The work area of the display the window's shown parent is on, else of the one the window is on (the first
// display when it is on none).
wxRect WorkArea(const wxTopLevelWindow& window);

// No larger than the work area, then centred as above and moved inside the work area where its parent lies
// near an edge. The toolkit keeps a window no smaller than its content needs; the model dialogs wrap their
// texts before (ModelDialog::ShowModal).
void PlaceDialog(wxTopLevelWindow& window);

// For a dialog whose size GTK sets as it maps: PlaceDialog again on each size it takes then (a few at most).
// The user's moves stay where they put it. Lasts as long as the window.
void PlaceWhenMapped(wxTopLevelWindow& window);

}  // namespace zepclient::desktop
