// AllocationModel: the malloc log's two-level tree. Top rows are allocations
// of the game heap, their children the further lines of the Lua stack that
// made them. The model owns every row; it is rebuilt whole on each refresh,
// so rows never change once handed over. GUI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <wx/dataview.h>

struct AllocationItem {
    // An allocation row; lines are the rendered stack, innermost first.
    AllocationItem(uint64_t size, void* address, int32_t frame, const std::vector<std::string>& lines, bool invert);
    // A stack row under parent.
    AllocationItem(AllocationItem* parent, const std::string& line);
    ~AllocationItem();
    AllocationItem(const AllocationItem&) = delete;
    AllocationItem& operator=(const AllocationItem&) = delete;

    void SetKindFromSource(const std::string& text);
    // A reallocation that kept the address.
    void Update(uint64_t newSize, int32_t newFrame);

    AllocationItem* parent = nullptr;
    bool active = true;
    void* address = nullptr;
    std::string sourceText;  // UTF-8
    std::string timeText;
    std::string sizeText;
    std::string addressText;
    uint64_t size = 0;
    int32_t frame = 0;
    int16_t kind = 0;  // 2 C code ("=["), 1 a Lua file ("@"), 0 other
    std::vector<AllocationItem*> children;
};

class AllocationModel : public wxDataViewModel {
public:
    AllocationModel();
    ~AllocationModel() override;

    void Clear();
    // Takes ownership of every row; with active-only, inactive rows are deleted.
    void SetItems(const std::vector<AllocationItem*>& items);
    size_t GetItemCount() const { return rows.size(); }
    const std::vector<AllocationItem*>& Rows() const { return rows; }

    bool activeOnly = false;

    unsigned int GetColumnCount() const override { return 5; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override;
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    bool GetAttr(const wxDataViewItem& item, unsigned int column, wxDataViewItemAttr& attr) const override;
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                bool ascending) const override;

    // The sort rule on two rows, without the toolkit (also used by tests).
    static int CompareItems(const AllocationItem* a, const AllocationItem* b, unsigned int column, bool ascending);

private:
    std::vector<AllocationItem*> rows;
};

// The active sign, U+25CF, as UTF-8.
extern const char* const kAllocationActiveSign;
