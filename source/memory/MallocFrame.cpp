// The malloc log window; see the header.
#include "memory/MallocFrame.h"
#include "kit/ToolWindowGeometry.h"
#include "memory/AllocationHistory.h"
#include "memory/AllocationModel.h"
#include "memory/MemoryBlockList.h"
#include "memory/MemoryPool.h"
#include "kit/Theme.h"
#include "kit/ToolIcons.h"
#include "kit/VXBitmapButton.h"
#include "kit/VXBox.h"
#include "kit/VXSegmentedControl.h"

#include "RuntimeSeam.h"

#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/dataview.h>
#include <wx/persist/toplevel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace {
bool ReadOption(const char* key, bool fallback)
{
    bool value = fallback;
    wxConfigBase::Get()->Read(key, &value, fallback);
    return value;
}

// A scale above 1.1 takes the large drawing: the page icons are made at 24 for scale 1.0 and at 48
// for both 1.25 and 2.0.
wxBitmap Icon(wxWindow* window, VWX::ToolIcons::Kind kind, int small, int large)
{
    wxBitmap bitmap = VWX::ToolIcons::Make(kind, window->GetContentScaleFactor() > 1.1 ? large : small);
    return VWX::BitmapForWindow(window, bitmap);
}
} // namespace

// ---- list page ----

MallocListPanel::MallocListPanel(MallocFrame* frame, wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "Malloc List"), owner(frame)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const bool invert = ReadOption("/MallocLog/Invert", true);
    const bool active = ReadOption("/MallocLog/ActiveOnly", true);
    const bool group = ReadOption("/MallocLog/GroupCallTree", false);

    dataView = new wxDataViewCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                                  wxDefaultValidator, "dataviewCtrl");
    sizer->Add(dataView, 1, wxEXPAND);
    // The model is reference counted: the creation reference belongs to the panel, and
    // AssociateModel adds the view's own. The panel's reference keeps the model alive while
    // SetAllocations has it detached.
    model = new AllocationModel();
    model->activeOnly = active;
    dataView->AssociateModel(model);
    // AddColumn numbers the columns in call order and uses that number as the model column, so
    // this order must follow AllocationModel's. The indexes 0 and 3 below rely on it too.
    AddColumn("Time", 100, true);
    AddColumn("Address", 140, false);
    AddColumn("Size", 110, false);
    AddColumn("Source", 250, true);
    AddColumn("Active", 70, false);
    dataView->GetColumn(3)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    dataView->GetColumn(0)->SetSortOrder(true);
    dataView->SetExpanderColumn(dataView->GetColumn(3));

    sizer->Add(new VWX::VXBox(this, 0), 0, wxEXPAND);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(6);
    // SetValue sends no event, so OnOptionChanged can't run during construction, when the frame
    // has no listPage yet for RefreshLog to use.
    auto makeBox = [this](const wxString& label, bool value) {
        auto* box = new wxCheckBox(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                   "check");
        box->SetValue(value);
        box->Bind(wxEVT_CHECKBOX, &MallocListPanel::OnOptionChanged, this);
        return box;
    };
    invertStack = makeBox("Invert Stack", invert);
    groupCallTree = makeBox("Group by Call Tree", group);
    activeOnly = makeBox("Show Active Only", active);
    row->Add(invertStack, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    row->Add(groupCallTree, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    // Hidden, but its saved value is still loaded, and OnOptionChanged writes it back unchanged.
    groupCallTree->Hide();
    row->Add(activeOnly, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    sizer->Add(row, 0, wxEXPAND);
    SetSizer(sizer);
    Hide();
}

// The view is a child window, destroyed only after this body, so it is detached first. Dropping
// the panel's reference then lets the model go, and its rows with it.
MallocListPanel::~MallocListPanel()
{
    dataView->AssociateModel(nullptr);
    model->DecRef();
}

// The columns are not made reorderable, so view position and model column stay equal, which
// SetAllocations depends on when it restores the sort.
void MallocListPanel::AddColumn(const wxString& title, int width, bool resizable)
{
    auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_INERT, wxDVR_DEFAULT_ALIGNMENT);
    const unsigned int column = dataView->GetColumnCount();
    int flags = wxDATAVIEW_COL_SORTABLE | (resizable ? wxDATAVIEW_COL_RESIZABLE : 0);
    auto* col = new wxDataViewColumn(title, renderer, column, width, wxALIGN_LEFT, flags);
    col->SetMinWidth(40);
    dataView->AppendColumn(col);
}

bool MallocListPanel::InvertStack() const { return invertStack->GetValue(); }

size_t MallocListPanel::GetItemCount() const { return model->GetItemCount(); }

// Passes ownership of items to the model, which may delete inactive ones, so the caller must not
// use them afterwards. The sort column and direction are noted before detaching and put back at
// the end.
void MallocListPanel::SetAllocations(const std::vector<AllocationItem*>& items)
{
    wxDataViewColumn* sortColumn = dataView->GetSortingColumn();
    const int sortIndex = sortColumn ? (int)sortColumn->GetModelColumn() : -1;
    const bool ascending = sortColumn ? sortColumn->IsSortOrderAscending() : true;
    // Detached while old rows are deleted and new ones taken, so the view can't ask for a row that
    // is gone.
    dataView->AssociateModel(nullptr);
    model->Clear();
    model->SetItems(items);
    dataView->AssociateModel(model);
    if (sortIndex >= 0) {
        dataView->GetColumn((unsigned)sortIndex)->SetSortOrder(ascending);
        model->Resort();
    }
}

// The model deletes inactive rows as it takes them, so switching the filter off can't bring them
// back without reading the log again. activeOnly is set first because that refresh uses it.
void MallocListPanel::OnOptionChanged(wxCommandEvent&)
{
    model->activeOnly = activeOnly->GetValue();
    wxConfigBase* config = wxConfigBase::Get();
    config->Write("/MallocLog/Invert", invertStack->GetValue());
    config->Write("/MallocLog/ActiveOnly", activeOnly->GetValue());
    config->Write("/MallocLog/GroupCallTree", groupCallTree->GetValue());
    config->Flush();
    owner->RefreshLog();
}

// ---- map page ----

MallocMapPanel::MallocMapPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "Malloc Map")
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    pool = new MemoryPool(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxEmptyString);
    sizer->Add(pool, 1, wxEXPAND);
    pool->SetFillColours(wxColour("#28bca3"));
    pool->SetBlockColours(wxColour("#de3e80"));
    SetSizer(sizer);
    Hide();
}

void MallocMapPanel::SetBlocks(MemoryBlockList* list) { pool->SetBlocks(list); }

// ---- the frame ----

MallocFrame::MallocFrame(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Malloc Log", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame")
{
    mainSizer = new wxBoxSizer(wxVERTICAL);

    // The empty growable columns on both sides keep the segments centred.
    auto* top = new wxFlexGridSizer(3, 6, 0);
    top->AddGrowableCol(0);
    top->AddGrowableCol(2);
    top->AddStretchSpacer();
    auto* segments = new VWX::SegmentedControl(this, wxID_ANY, {"List", "Map"}, wxDefaultPosition, wxDefaultSize, 1,
                                               wxEmptyString);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    segments->SetBitmaps({VWX::TintBitmap(Icon(this, VWX::ToolIcons::List, 24, 48), text),
                          VWX::TintBitmap(Icon(this, VWX::ToolIcons::Blocks, 24, 48), text)});
    segments->SetSelection(0);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetNumericWeight(500);
    segments->SetFont(font);
    segments->Bind(wxEVT_BUTTON, &MallocFrame::OnPageChanged, this);
    top->Add(segments);
    top->AddStretchSpacer();
    mainSizer->Add(top, 0, wxEXPAND);
    mainSizer->Add(new VWX::VXBox(this, 0), 0, wxEXPAND);

    // Both pages hide themselves when made. ShowPage inserts the first one at sizer index 2, so
    // the top row and its line must already be in the sizer.
    listPage = new MallocListPanel(this, this);
    mapPage = new MallocMapPanel(this);
    ShowPage(listPage);

    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    auto makeButton = [this](const wxString& tip, wxBitmap bitmap) {
        auto* button = new vxButton(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 2);
        button->tintSource = true;
        button->sourceBitmap = bitmap;
        button->SetToolTip(tip);
        button->UpdateTint();
        button->InvalidateBestSize();
        return button;
    };
    auto* refresh = makeButton("Refresh", Icon(this, VWX::ToolIcons::Refresh, 15, 29));
    refresh->Bind(wxEVT_BUTTON, &MallocFrame::OnRefreshButton, this);
    bottom->Add(refresh, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxTOP | wxBOTTOM, 4);
    auto* clear = makeButton("Clear Malloc History", Icon(this, VWX::ToolIcons::Brush, 16, 32));
    clear->Bind(wxEVT_BUTTON, &MallocFrame::OnClearButton, this);
    bottom->Add(clear, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
    autoRefreshBox = new wxCheckBox(this, wxID_ANY, "Automatically Refresh", wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "check");
    autoRefreshBox->SetToolTip("Only use if actively debugging allocations");
    autoRefreshBox->Bind(wxEVT_CHECKBOX, &MallocFrame::OnAutoRefresh, this);
    bottom->Add(autoRefreshBox, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
    bottom->AddStretchSpacer();
    summary = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT,
                               "staticText");
    bottom->Add(summary, 1, wxALIGN_CENTER_VERTICAL);
    bottom->AddSpacer(12);
    mainSizer->Add(new VWX::VXBox(this, 0), 0, wxEXPAND);
    mainSizer->Add(bottom, 0, wxEXPAND);
    SetSizer(mainSizer);

    SetName("mallocFrame");
    if (!VWX::RestoreToolWindowGeometry(this, "mallocFrame")) {
        SetSize(740, 480);
        Centre();
    }
    SetMinSize(wxSize(675, 300));
    Bind(wxEVT_UPDATE_UI, &MallocFrame::OnUpdateUI, this);
    // Comes last because the refresh uses both pages and the summary label.
    RefreshLog();
}

// The map page is a child window and still exists here, so it is told to drop its blocks before
// the frame's own list is deleted.
MallocFrame::~MallocFrame()
{
    mapPage->SetBlocks(nullptr);
    delete freeChunks;
}

void MallocFrame::ClearHistory()
{
    vx_clearAllocationLog();
    RefreshLog();
}

// Rebuilds the map, the list and the summary together. The stopwatch is reset and then paused
// until the end, so the time spent here doesn't count toward the automatic refresh interval.
void MallocFrame::RefreshLog()
{
    sinceRefresh.Start();
    sinceRefresh.Pause();
    wxBusyCursor busy;
    std::vector<AllocationItem*> items;
    double activeBytes = 0;
    // Free chunks and log rows are read under one lock, so map and list show the same moment of
    // the heap. The widgets are updated after the unlock to keep the lock short.
    vx_heapLock();
    delete freeChunks;
    freeChunks = AllocationHistory::FreeChunkList();
    AllocationLogEntry* entries = nullptr;
    const int count = vx_getAllocationLog(&entries);
    items = AllocationHistory::BuildItems(entries, count, listPage->InvertStack(), activeBytes);
    vx_heapUnlock();
    // The map gets its own copy; freeChunks stays with the frame, which deletes it at the next
    // refresh or in the destructor.
    mapPage->SetBlocks(new MemoryBlockList(*freeChunks));
    listPage->SetAllocations(items);
    // Counted after SetAllocations because the model may have dropped rows: with active-only on,
    // 10 items of which 4 are inactive count as 6. activeBytes was filled in by BuildItems.
    UpdateSummary(listPage->GetItemCount(), activeBytes);
    sinceRefresh.Resume();
}

void MallocFrame::UpdateSummary(size_t count, double activeBytes)
{
    summary->SetLabel(wxString::FromUTF8(AllocationHistory::SummaryText(vx_heapGetUsedSize(), activeBytes, count)));
    // A new label can change the width of the text, so the window is laid out again.
    Layout();
}

void MallocFrame::ShowPage(wxWindow* page)
{
    if (page == shownPage)
        return;
    if (shownPage) {
        // Replace gives the new page the old one's place in the sizer but leaves the old window
        // alive and visible, so it is hidden separately and can be shown again later.
        mainSizer->Replace(shownPage, page);
        shownPage->Hide();
    } else {
        mainSizer->Insert(2, page, 1, wxEXPAND);
    }
    page->Show();
    shownPage = page;
    mainSizer->Layout();
    Refresh();
}

void MallocFrame::OnPageChanged(wxCommandEvent& event)
{
    const int selection = event.GetInt();
    // 1 is the map and -1 means no selection, which keeps the current page; other values show the
    // list.
    if (selection == 1)
        ShowPage(mapPage);
    else if (selection != -1)
        ShowPage(listPage);
}

void MallocFrame::OnAutoRefresh(wxCommandEvent& event) { autoRefresh = event.IsChecked(); }

// These events come often, from child windows too, so the stopwatch limits the work: a refresh
// starts only when more than 1000 ms have passed since the last one ended. Skip lets other
// handlers see the event.
void MallocFrame::OnUpdateUI(wxUpdateUIEvent& event)
{
    event.Skip();
    if (autoRefresh && sinceRefresh.Time() > 1000)
        RefreshLog();
}
