// See the header. A persistence manager of our own, installed before any
// window registers, leaves out the values of a tool window that did not
// show and corrects the size of one that did (below); every other value is
// saved as the toolkit saves it. GUI thread only.
#include "kit/ToolWindowGeometry.h"
#include <gtk/gtk.h>
#include <map>
#include <set>
#include <wx/persist/toplevel.h>
#include <wx/toplevel.h>

namespace VWX {

namespace {

// Tool windows are made once per run, so the sets stay small.
std::set<const void*> toolWindows, shownWindows;

// A size as the toolkit gives it (the window manager's frame included) and
// the window's inside then (frame left out, menus in), which only a resize
// changes. The toolkit's size is off by a frame in two cases: a restored
// size is applied with a frame it guesses, and a hidden window has no frame
// (the window manager takes it back). Saved as is, the size would drift by
// the difference each session. So while the inside is as it was restored,
// the restored size is saved; else, for a hidden window whose inside is as
// it was when it was hidden, the size it had then.
struct Sized {
    wxSize size;
    int insideWidth = 0, insideHeight = 0;
};
std::map<const void*, Sized> restoredSizes, hiddenSizes;

bool InsideSize(const wxTopLevelWindow* window, int* width, int* height)
{
    auto* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (!widget || !GTK_IS_WINDOW(widget))
        return false;
    gtk_window_get_size(GTK_WINDOW(widget), width, height);
    return true;
}

void Remember(std::map<const void*, Sized>& sizes, const wxTopLevelWindow* window)
{
    Sized sized{window->GetSize()};
    if (InsideSize(window, &sized.insideWidth, &sized.insideHeight))
        sizes[window] = sized;
    else
        sizes.erase(window);
}

bool SameInside(const std::map<const void*, Sized>& sizes, const wxTopLevelWindow* window, wxSize* size)
{
    const auto found = sizes.find(window);
    int width = 0, height = 0;
    if (found == sizes.end() || !InsideSize(window, &width, &height) || width != found->second.insideWidth ||
        height != found->second.insideHeight)
        return false;
    *size = found->second.size;
    return true;
}

// The width or height to save in place of the toolkit's (see above).
void CorrectSize(const wxPersistentObject& who, const wxString& name, int* value)
{
    if ((name != "w" && name != "h") || !toolWindows.count(who.GetObject()))
        return;
    const auto* window = static_cast<const wxTopLevelWindow*>(who.GetObject());
    if (window->IsMaximized())
        return;
    wxSize size;
    if (SameInside(restoredSizes, window, &size) || (!window->IsShown() && SameInside(hiddenSizes, window, &size)))
        *value = name == "w" ? size.x : size.y;
}

class ToolPlaces : public wxPersistenceManager {
public:
    bool SaveValue(const wxPersistentObject& who, const wxString& name, bool value) override
    {
        return Unshown(who) || wxPersistenceManager::SaveValue(who, name, value);
    }
    bool SaveValue(const wxPersistentObject& who, const wxString& name, int value) override
    {
        if (Unshown(who))
            return true;
        CorrectSize(who, name, &value);
        return wxPersistenceManager::SaveValue(who, name, value);
    }
    bool SaveValue(const wxPersistentObject& who, const wxString& name, long value) override
    {
        return Unshown(who) || wxPersistenceManager::SaveValue(who, name, value);
    }
    bool SaveValue(const wxPersistentObject& who, const wxString& name, wxString value) override
    {
        return Unshown(who) || wxPersistenceManager::SaveValue(who, name, value);
    }

private:
    static bool Unshown(const wxPersistentObject& who)
    {
        const void* window = who.GetObject();
        return toolWindows.count(window) && !shownWindows.count(window);
    }
};

ToolPlaces* places = nullptr;
[[maybe_unused]] const bool installed = (places = new ToolPlaces, wxPersistenceManager::Set(*places), true);

} // namespace

bool RestoreToolWindowGeometry(wxTopLevelWindow* window, const wxString& name)
{
    toolWindows.insert(window);
    window->Bind(wxEVT_SHOW, [window](wxShowEvent& event) {
        if (event.IsShown())
            shownWindows.insert(window);
        else // still framed
            Remember(hiddenSizes, window);
        event.Skip();
    });
    if (!wxPersistentRegisterAndRestore(window, name))
        return false;
    Remember(restoredSizes, window);
    return true;
}

} // namespace VWX
