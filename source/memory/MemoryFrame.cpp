// The Lua memory browser window; see the header.
#include "memory/MemoryFrame.h"
#include "kit/ToolWindowGeometry.h"
#include "memory/MemoryViewModel.h"

#include <wx/dataview.h>
#include <wx/persist/toplevel.h>
#include <wx/sizer.h>

MemoryFrame::MemoryFrame(wxWindow* parent) : wxFrame(parent, wxID_ANY, "Lua Memory")
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    dataView = new wxDataViewCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                                  wxDefaultValidator, "dataviewCtrl");
    sizer->Add(dataView, 1, wxEXPAND);
    SetSizer(sizer);
    model = new MemoryViewModel();
    dataView->AssociateModel(model);
    const struct {
        const char* title;
        int width;
        wxEllipsizeMode ellipsis;
    } columns[] = {{"Name", 260, wxELLIPSIZE_MIDDLE}, {"Value", 320, wxELLIPSIZE_END}, {"Size", 70, wxELLIPSIZE_END}};
    for (unsigned int i = 0; i < 3; ++i) {
        auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_EDITABLE, wxALIGN_LEFT);
        renderer->EnableEllipsize(columns[i].ellipsis);
        auto* column = new wxDataViewColumn(columns[i].title, renderer, i, columns[i].width, wxALIGN_LEFT,
                                            wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);
        dataView->AppendColumn(column);
        // The tree starts sorted by name, ascending; RefreshView later carries over whichever
        // column the user chose.
        if (i == 0)
            column->SetSortOrder(true);
    }
    SetName("memoryFrame");
    if (!VWX::RestoreToolWindowGeometry(this, "memoryFrame")) {
        SetSize(650, 600);
        Centre();
    }
    SetMinSize(wxSize(400, 300));
}

MemoryFrame::~MemoryFrame()
{
    // The control holds its own reference to the model. Letting that go first means the DecRef
    // below gives up the last one held by this window, the one that came with new.
    dataView->AssociateModel(nullptr);
    model->DecRef();
}

void MemoryFrame::SetLuaState(lua_State* L)
{
    // The old rows and snapshot go first, so a null L leaves an empty view.
    ClearTree();
    if (L)
        snapshot.Build(L);
    RefreshView();
}

void MemoryFrame::ClearTree()
{
    snapshot.Clear();
    model->Clear();
}

void MemoryFrame::RefreshView()
{
    // The sort column and direction are saved here and put back after the rebuild, because the
    // model is taken off the control in between.
    wxDataViewColumn* sortColumn = dataView->GetSortingColumn();
    const int sortIndex = sortColumn ? (int)sortColumn->GetModelColumn() : -1;
    const bool ascending = sortColumn ? sortColumn->IsSortOrderAscending() : true;
    if (sortColumn)
        sortColumn->UnsetAsSortKey();
    // While detached, the control gets no ItemAdded notice for each row; it reads the finished
    // tree once on reattachment. The window's own reference keeps the model alive meanwhile.
    dataView->AssociateModel(nullptr);
    model->Clear();
    snapshot.AddRows(*model);
    dataView->AssociateModel(model);
    if (sortIndex >= 0)
        dataView->GetColumn((unsigned)sortIndex)->SetSortOrder(ascending);
    model->Resort();
}

bool MemoryFrame::Destroy()
{
    // A frame is deleted some time after Destroy returns, so the rows and the snapshot are
    // released now instead of waiting for the destructor.
    ClearTree();
    return wxFrame::Destroy();
}
