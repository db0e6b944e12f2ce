// See the header. A persistence manager of our own, installed before any
// window registers, leaves out the values of a tool window that did not
// show; everything else is saved as the toolkit saves it. GUI thread only.
#include "kit/ToolWindowGeometry.h"
#include <set>
#include <wx/persist/toplevel.h>
#include <wx/toplevel.h>

namespace VWX {

namespace {

// Tool windows are made once per run, so the sets stay small.
std::set<const void*> toolWindows, shownWindows;

class ToolPlaces : public wxPersistenceManager {
public:
    bool SaveValue(const wxPersistentObject& who, const wxString& name, bool value) override
    {
        return Unshown(who) || wxPersistenceManager::SaveValue(who, name, value);
    }
    bool SaveValue(const wxPersistentObject& who, const wxString& name, int value) override
    {
        return Unshown(who) || wxPersistenceManager::SaveValue(who, name, value);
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
        event.Skip();
    });
    return wxPersistentRegisterAndRestore(window, name);
}

} // namespace VWX
