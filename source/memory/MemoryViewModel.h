// MemoryViewModel: the tree behind the Lua memory browser. One node per shown
// table entry; the model owns its nodes and never reads the Lua state. Rows
// are coloured by the kind of Lua value they show. GUI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <wx/dataview.h>

struct MemoryViewNode {
    MemoryViewNode(const std::string& name, const std::string& type, const std::string& value, uint32_t size,
                   bool container, MemoryViewNode* parent)
        : name(name), type(type), value(value), size(size), container(container), parent(parent) {}
    ~MemoryViewNode();
    MemoryViewNode(const MemoryViewNode&) = delete;
    MemoryViewNode& operator=(const MemoryViewNode&) = delete;

    std::string name, type, value;  // UTF-8
    uint32_t size;
    bool container;
    MemoryViewNode* parent;
    std::vector<MemoryViewNode*> children;
};

class MemoryViewModel : public wxDataViewModel {
public:
    MemoryViewModel() = default;
    ~MemoryViewModel() override;

    // Appends node under its parent (or at the top); the model owns it.
    void AddNode(MemoryViewNode* node);
    void Clear();
    const std::vector<MemoryViewNode*>& TopNodes() const { return top; }

    unsigned int GetColumnCount() const override { return 3; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override;
    bool SetValue(const wxVariant&, const wxDataViewItem& item, unsigned int) override;
    bool GetAttr(const wxDataViewItem& item, unsigned int column, wxDataViewItemAttr& attr) const override;
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                bool ascending) const override;

    // The row colour of a node for the light or dark appearance; invalid
    // (wxNullColour) stands for the system button-text colour.
    static wxColour NodeColour(const MemoryViewNode& node, bool dark);

private:
    std::vector<MemoryViewNode*> top;
};
