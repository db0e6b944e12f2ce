// MemoryFrame: the "Lua Memory" window, a snapshot of everything reachable
// from the running game's global table, taken when the window is shown
// (LuaHeapSnapshot) and shown through a MemoryViewModel. GUI thread.
#pragma once
#include <wx/frame.h>

#include "memory/LuaHeapSnapshot.h"

struct lua_State;
class MemoryViewModel;
class wxDataViewCtrl;

class MemoryFrame : public wxFrame {
public:
    explicit MemoryFrame(wxWindow* parent);
    ~MemoryFrame() override;

    // Replaces the snapshot with one of L (null: an empty view).
    void SetLuaState(lua_State* L);
    void ClearTree();
    void RefreshView();
    bool Destroy() override;

    MemoryViewModel* Model() const { return model; }
    wxDataViewCtrl* DataView() const { return dataView; }

private:
    wxDataViewCtrl* dataView;
    MemoryViewModel* model;
    LuaHeapSnapshot snapshot;
};
