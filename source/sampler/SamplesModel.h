// SamplesModel: the sampler's list of Lua samples, one row per sample (its
// innermost frame shown on the row) with the sample's outer frames as child
// rows. Reads the window's samples, never owns or changes them; owns its
// rows. Rows only grow between two Clear calls. GUI thread only.
#pragma once
#include "sampler/LuaTraceSample.h"
#include <cstdint>
#include <memory>
#include <vector>
#include <wx/dataview.h>

struct SampleNode {
    const LuaTraceSample* m_sample = nullptr;  // sample rows
    const LuaTraceFrame* m_frame = nullptr;    // frame rows
    uint64_t m_index = 0;                      // frame rows: 1 and up
    bool m_container = false;
    SampleNode* m_parent = nullptr;
    std::vector<std::unique_ptr<SampleNode>> m_children;
};

class SamplesModel : public wxDataViewModel {
public:
    void AddSample(const LuaTraceSample* sample);
    void Clear();
    size_t GetRowCount() const { return m_rows.size(); }
    const std::vector<std::unique_ptr<SampleNode>>& Rows() const { return m_rows; }

    unsigned int GetColumnCount() const override { return 9; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override;
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    bool GetAttr(const wxDataViewItem&, unsigned int, wxDataViewItemAttr&) const override { return false; }
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                bool ascending) const override;

private:
    std::vector<std::unique_ptr<SampleNode>> m_rows;
};
