// MallocFrame: the "Malloc Log" window. A list page (allocations of the game
// heap with the Lua stack that made each) and a map page (the heap with its
// free chunks), a snapshot rebuilt on every refresh while the heap mutex is
// held. The rows and the summary come from AllocationHistory. GUI thread.
#pragma once
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stopwatch.h>

struct AllocationItem;
class AllocationModel;
class MemoryBlockList;
class MemoryPool;
class wxBoxSizer;
class wxCheckBox;
class wxCommandEvent;
class wxDataViewCtrl;
class wxStaticText;
class wxUpdateUIEvent;

class MallocFrame;

class MallocListPanel : public wxPanel {
public:
    MallocListPanel(MallocFrame* frame, wxWindow* parent);
    ~MallocListPanel() override;
    void SetAllocations(const std::vector<AllocationItem*>& items);
    size_t GetItemCount() const;
    bool InvertStack() const;

    wxDataViewCtrl* dataView;
    wxCheckBox* invertStack;
    wxCheckBox* groupCallTree;
    wxCheckBox* activeOnly;

private:
    void AddColumn(const wxString& title, int width, bool resizable);
    void OnOptionChanged(wxCommandEvent& event);

    MallocFrame* owner;
    AllocationModel* model;
};

class MallocMapPanel : public wxPanel {
public:
    explicit MallocMapPanel(wxWindow* parent);
    // Takes ownership of list.
    void SetBlocks(MemoryBlockList* list);
    MemoryPool* pool;
};

class MallocFrame : public wxFrame {
public:
    explicit MallocFrame(wxWindow* parent);
    ~MallocFrame() override;

    void ClearHistory();
    void RefreshLog();
    void ShowPage(wxWindow* page);
    void UpdateSummary(size_t count, double activeBytes);

    MallocListPanel* listPage;
    MallocMapPanel* mapPage;
    wxStaticText* summary;
    wxCheckBox* autoRefreshBox;

private:
    void OnPageChanged(wxCommandEvent& event);
    void OnRefreshButton(wxCommandEvent&) { RefreshLog(); }
    void OnClearButton(wxCommandEvent&) { ClearHistory(); }
    void OnAutoRefresh(wxCommandEvent& event);
    void OnUpdateUI(wxUpdateUIEvent& event);

    wxBoxSizer* mainSizer;
    wxWindow* shownPage = nullptr;
    wxStopWatch sinceRefresh;
    bool autoRefresh = false;
    MemoryBlockList* freeChunks = nullptr;
};
