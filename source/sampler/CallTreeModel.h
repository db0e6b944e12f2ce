// CallTreeModel: the stacks of the shown Lua samples merged into a tree of
// functions with counts and fractions, inverted (innermost frame at the top,
// children are callers) or top-down. Reads the samples, owns its nodes; the
// tree only grows between two Clear calls. Fractions are recomputed by
// ComputeFractions, not per sample. GUI thread only.
#pragma once
#include "sampler/LuaTraceSample.h"
#include <cstdint>
#include <memory>
#include <vector>
#include <wx/dataview.h>

struct CallTreeNode {
    wxString m_name;
    wxString m_location;
    uint32_t m_count = 0;
    float m_total = 0;  // m_count / shown
    float m_self = 0;   // (m_count - children's counts) / shown
    wxString m_file;    // m_location up to its first ':'
    int64_t m_line = 0; // the number after it
    CallTreeNode* m_parent = nullptr;
    std::vector<std::unique_ptr<CallTreeNode>> m_children;

    void SetLocation(const wxString& text);
};

class CallTreeModel : public wxDataViewModel {
public:
    void AddSample(const LuaTraceSample* sample);
    void ComputeFractions(unsigned shown);
    void Clear();
    const std::vector<std::unique_ptr<CallTreeNode>>& TopNodes() const { return m_top; }

    bool m_invert = false;
    bool m_separateByLine = false;

    unsigned int GetColumnCount() const override { return 4; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override;
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    bool GetAttr(const wxDataViewItem&, unsigned int, wxDataViewItemAttr&) const override { return false; }
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem&) const override { return true; }
    bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                bool ascending) const override;

private:
    void AddStack(CallTreeNode* parent, const LuaTraceSample* sample, size_t index);

    std::vector<std::unique_ptr<CallTreeNode>> m_top;
};
