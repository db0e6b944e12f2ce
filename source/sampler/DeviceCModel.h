// DeviceCModel: the sampler's C view for one task: a row per function, each
// expandable into its lines (with "Separate By Line") and their addresses,
// or the addresses directly. Reads the window's sample records, never changes
// them; owns its rows, which only grow between two Clear calls. Colours tell
// game code (purple) and "hidden" symbols (grey) from the rest. GUI thread only.
#pragma once
#include "sampler/DeviceCSamples.h"
#include <memory>
#include <vector>
#include <wx/dataview.h>

struct DeviceCNode {
    const CFunctionSamples* m_function = nullptr;  // function rows
    const CLineSamples* m_line = nullptr;          // line and address rows
    wxString m_address;                            // address rows
    DeviceCNode* m_parent = nullptr;
    std::vector<std::unique_ptr<DeviceCNode>> m_children;
};

class DeviceCModel : public wxDataViewModel {
public:
    void AddFunction(const CFunctionSamples* function);
    void Add(const CLineSamples* line);
    void Clear();
    const std::vector<std::unique_ptr<DeviceCNode>>& Functions() const { return m_functions; }

    bool m_separateByLine = false;
    bool m_hideSystemCalls = false;

    unsigned int GetColumnCount() const override { return 3; }
    wxString GetColumnType(unsigned int) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override;
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    bool GetAttr(const wxDataViewItem& item, unsigned int column, wxDataViewItemAttr& attr) const override;
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem&) const override { return true; }
    bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                bool ascending) const override;

    // The text colour of a function row of that kind (exposed for tests).
    static wxColour KindColour(int kind, bool dark);

private:
    void AddLines(DeviceCNode* parent, const CLineSamples* line);
    DeviceCNode* AddNode(std::unique_ptr<DeviceCNode> node);

    std::vector<std::unique_ptr<DeviceCNode>> m_functions;
};
