// Tool windows' places, kept in the settings through the toolkit's
// persistence and saved again only when the window was shown in this
// session: a window never mapped reports its place as 0,0 and, under a
// window manager, its size without the decoration it was restored with, so
// saving it would put it over the main window's menus next time and shrink
// it a little every session. A window that showed saves the size it was
// restored with or had when it was hidden, unless it was resized since:
// the toolkit's own size then is off by the decoration.
#pragma once
#include <wx/string.h>

class wxTopLevelWindow;

namespace VWX {

// As wxPersistentRegisterAndRestore (true when a saved geometry was
// applied); at its end the window's geometry is saved only if it showed.
bool RestoreToolWindowGeometry(wxTopLevelWindow* window, const wxString& name);

} // namespace VWX
