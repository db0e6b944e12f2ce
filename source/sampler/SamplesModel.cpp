// The Lua sample list model; see the header. Numbers show and sort with all
// 64 bits (a device's clock passes 2^31 ms after 25 days); frame rows keep
// their stack order under every sort.
#include "sampler/SamplesModel.h"
#include <wx/log.h>

namespace {

// An item's ID is the address of its SampleNode, and an invalid item gives null. Nodes sit behind
// unique_ptr, so their addresses stay valid while m_rows and m_children grow.
const SampleNode* Node(const wxDataViewItem& item) { return static_cast<const SampleNode*>(item.GetID()); }

// The numeric field of a numeric column, or false for the text columns.
bool Field(const LuaTraceSample& s, unsigned int column, int64_t* out)
{
    // On false, *out is left unset, so callers must test the result before reading it.
    switch (column) {
    case 0: *out = s.time; return true;
    case 1: *out = s.frame; return true;
    case 2: *out = s.frameTime; return true;
    case 3: *out = s.gcTime; return true;
    case 6: *out = s.gc; return true;
    case 7: *out = s.totalBytes; return true;
    case 8: *out = s.gcEstimate; return true;
    default: return false;
    }
}

} // namespace

void SamplesModel::AddSample(const LuaTraceSample* sample)
{
    auto row = std::make_unique<SampleNode>();
    row->m_sample = sample;
    // Frame 0 is shown on the row itself, so only a second frame makes the row expandable. Three
    // frames give children with indexes 1 and 2.
    row->m_container = sample->frames.size() >= 2;
    SampleNode* parent = row.get();
    m_rows.push_back(std::move(row));
    // The node must already be in m_rows here, because a view may call back into the model while
    // it handles ItemAdded.
    ItemAdded(wxDataViewItem(nullptr), wxDataViewItem(parent));
    for (size_t i = 1; i < sample->frames.size(); i++) {
        auto child = std::make_unique<SampleNode>();
        child->m_frame = sample->frames[i].get();
        child->m_index = i;
        child->m_parent = parent;
        SampleNode* added = child.get();
        parent->m_children.push_back(std::move(child));
        ItemAdded(wxDataViewItem(parent), wxDataViewItem(added));
    }
}

void SamplesModel::Clear()
{
    // This frees every node, so items taken earlier must not be used afterwards. Cleared follows,
    // so a view that reads again finds an empty list.
    m_rows.clear();
    Cleared();
}

void SamplesModel::GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const
{
    wxASSERT(item.IsOk());
    const SampleNode* node = Node(item);
    if (!node)
        return;
    wxString text;
    // m_frame tells the two kinds of row apart. Frame rows fill only columns 4 and 5, and their
    // numeric columns stay empty.
    if (node->m_frame) {
        if (column == 4)
            text = node->m_frame->location;
        else if (column == 5)
            text = node->m_frame->name;
    } else {
        // Columns 4 and 5 read frames[0], so a sample must have at least one frame.
        const LuaTraceSample& s = *node->m_sample;
        int64_t number;
        if (Field(s, column, &number))
            text.Printf("%lld", (long long)number);
        else if (column == 4)
            text = s.frames[0]->location;
        else if (column == 5)
            text = s.frames[0]->name;
    }
    value = text;
}

wxDataViewItem SamplesModel::GetParent(const wxDataViewItem& item) const
{
    wxASSERT(item.IsOk());
    const SampleNode* node = Node(item);
    return wxDataViewItem(node ? node->m_parent : nullptr);
}

bool SamplesModel::IsContainer(const wxDataViewItem& item) const
{
    // The invalid item stands for the invisible root, whose children are the sample rows.
    if (!item.IsOk())
        return true;
    return Node(item)->m_container;
}

unsigned int SamplesModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const
{
    if (!item.IsOk()) {
        for (const auto& row : m_rows)
            children.Add(wxDataViewItem(row.get()));
        return unsigned(m_rows.size());
    }
    const SampleNode* node = Node(item);
    for (const auto& child : node->m_children)
        children.Add(wxDataViewItem(child.get()));
    return unsigned(node->m_children.size());
}

int SamplesModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                          bool ascending) const
{
    wxASSERT(item1.IsOk() && item2.IsOk());
    const SampleNode* a = Node(item1);
    const SampleNode* b = Node(item2);
    wxASSERT((a->m_frame != nullptr) == (b->m_frame != nullptr));
    // ascending is ignored here, which keeps the stack order. Indexes 1 and 3 wrap in unsigned
    // arithmetic and come back as -2, so 1 sorts first.
    if (a->m_frame && b->m_frame)
        return int32_t(uint32_t(a->m_index - b->m_index));
    if (!a->m_frame && !b->m_frame) {
        int64_t x, y;
        if (Field(*a->m_sample, column, &x) && Field(*b->m_sample, column, &y)) {
            // For 5 and 9 this gives -1 ascending and 1 descending. Comparing instead of
            // subtracting avoids overflow.
            if (x != y)
                return (x < y) == ascending ? -1 : 1;
        }
    }
    // Text columns and equal numbers go to the base class, which compares the shown values and
    // then the item IDs, so two different rows do not compare as equal.
    return wxDataViewModel::Compare(item1, item2, column, ascending);
}
