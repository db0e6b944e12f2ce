// The Lua call tree model; see the header. Siblings are searched in order of
// creation, so a sample costs its depth times the siblings per level.
#include "sampler/CallTreeModel.h"
#include <cstdint>
#include <wx/log.h>

namespace {

// Merges stacks by walking down from the top rows: matching nodes gain a count, and the rest of
// the stack is appended as a new chain. Items given to the view are plain node pointers; the nodes
// are held by unique_ptr, so their addresses stay valid while the vectors grow, until Clear.
// Fractions are filled by a separate pass, so the percentages shown and sorted by are those of the
// last ComputeFractions call. The invert and by-line flags act while samples are added; after a
// change the tree must be cleared and filled again to be consistent.
const CallTreeNode* Node(const wxDataViewItem& item) { return static_cast<const CallTreeNode*>(item.GetID()); }

// Returning a float difference as int would cut 0.2 to 0 and make different rows look equal.
template <typename T> int Sign(T d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

// A sample counted in a child was counted in its parent too, so the unsigned subtraction cannot
// wrap. With 20 shown, a node of 10 whose children have 6 and 3 gets a total of 0.5 and a self
// share of (10 - 9) / 20 = 0.05.
void Fractions(CallTreeNode& node, unsigned shown)
{
    uint32_t sum = 0;
    for (auto& child : node.m_children) {
        Fractions(*child, shown);
        sum += child->m_count;
    }
    node.m_total = float(node.m_count) / float(shown);
    node.m_self = float(node.m_count - sum) / float(shown);
}

} // namespace

void CallTreeNode::SetLocation(const wxString& text)
{
    m_location = text;
    const size_t colon = text.find(':');
    if (colon == wxString::npos) {
        m_file = text;
        return;
    }
    m_file = text.substr(0, colon);
    // As strtol: leading blanks and a sign, then digits up to the first other
    // character; 0 without digits.
    size_t i = colon + 1;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t'))
        i++;
    bool negative = false;
    if (i < text.length() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // The limit leaves room for one more digit without overflow; once it is reached, further
    // digits are passed over.
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; i++)
        if (value < INT64_MAX / 10 - 9)
            value = value * 10 + (text[i].GetValue() - '0');
    m_line = negative ? -value : value;
}

void CallTreeModel::AddSample(const LuaTraceSample* sample)
{
    // Without this check size() - 1 would wrap around for an empty stack.
    if (sample->frames.empty())
        return;
    AddStack(nullptr, sample, m_invert ? 0 : sample->frames.size() - 1);
}

void CallTreeModel::AddStack(CallTreeNode* parent, const LuaTraceSample* sample, size_t index)
{
    const size_t last = sample->frames.size() - 1;
    // Iterative walk down the tree: a deep stack does not deepen the C stack.
    for (;;) {
        const LuaTraceFrame& f = *sample->frames[index];
        auto& siblings = parent ? parent->m_children : m_top;
        CallTreeNode* match = nullptr;
        // When lines are not separated, functions merge by name alone, and the row keeps the
        // location of the sample that created it.
        for (auto& node : siblings)
            if (node->m_name == f.name && (!m_separateByLine || node->m_location == f.location)) {
                match = node.get();
                break;
            }
        if (!match)
            break;
        match->m_count++;
        ItemChanged(wxDataViewItem(match));
        // Tested before the index moves, since the unsigned index would wrap below 0.
        if (m_invert ? index == last : index == 0)
            return;
        parent = match;
        index = m_invert ? index + 1 : index - 1;
    }
    // From the first frame without a match nothing below can match either, as a new node has no
    // children; so the remaining frames are added without a search, each with count 1.
    for (;;) {
        const LuaTraceFrame& f = *sample->frames[index];
        auto node = std::make_unique<CallTreeNode>();
        node->m_name = f.name;
        node->m_count = 1;
        node->SetLocation(f.location);
        node->m_parent = parent;
        CallTreeNode* added = node.get();
        (parent ? parent->m_children : m_top).push_back(std::move(node));
        // Announced after the node is in its list, so that a view asking back finds it.
        ItemAdded(wxDataViewItem(parent), wxDataViewItem(added));
        if (m_invert ? index == last : index == 0)
            return;
        parent = added;
        index = m_invert ? index + 1 : index - 1;
    }
}

// With nothing shown the old fractions stay, which avoids a division by zero. The new values are
// not announced to the view here.
void CallTreeModel::ComputeFractions(unsigned shown)
{
    if (shown == 0)
        return;
    for (auto& node : m_top)
        Fractions(*node, shown);
}

void CallTreeModel::Clear()
{
    // The nodes go before the view is told, so it reads an empty tree; items kept from before must
    // not be used again.
    m_top.clear();
    Cleared();
}

void CallTreeModel::GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const
{
    wxASSERT(item.IsOk());
    const CallTreeNode* node = Node(item);
    if (!node)
        return;
    switch (column) {
    case 0: value = wxString::Format("%u", node->m_count); break;
    case 1: value = wxString::Format("%0.1f%%", 100.0 * node->m_total); break;
    case 2: value = wxString::Format("%0.1f%%", 100.0 * node->m_self); break;
    case 3:
        value = node->m_location.empty() ? node->m_name
                                         : wxString::Format("%s (%s)", node->m_name, node->m_location);
        break;
    default: wxLogError("CallTreeModel::GetValue: wrong column %d", int(column)); break;
    }
}

wxDataViewItem CallTreeModel::GetParent(const wxDataViewItem& item) const
{
    wxASSERT(item.IsOk());
    const CallTreeNode* node = Node(item);
    return wxDataViewItem(node ? node->m_parent : nullptr);
}

unsigned int CallTreeModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const
{
    const auto& list = item.IsOk() ? Node(item)->m_children : m_top;
    for (const auto& node : list)
        children.Add(wxDataViewItem(node.get()));
    return unsigned(list.size());
}

int CallTreeModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                           bool ascending) const
{
    wxASSERT(item1.IsOk() && item2.IsOk());
    const CallTreeNode* a = Node(item1);
    const CallTreeNode* b = Node(item2);
    int d = 0;
    switch (column) {
    // Widened first, because 3 - 5 in uint32_t would wrap to a large positive number.
    case 0: d = Sign(int64_t(a->m_count) - int64_t(b->m_count)); break;
    case 1: d = Sign(a->m_total - b->m_total); break;
    case 2: d = Sign(a->m_self - b->m_self); break;
    case 3:
        if (m_separateByLine) {
            d = a->m_file.CmpNoCase(b->m_file);
            if (d == 0)
                d = Sign(b->m_line - a->m_line);
        } else {
            d = a->m_name.CmpNoCase(b->m_name);
        }
        break;
    default: break;
    }
    if (d != 0)
        return ascending ? d : -d;
    // Ties go to the base class, which compares the cell values and then the item ids, so that the
    // order stays stable.
    return wxDataViewModel::Compare(item1, item2, column, ascending);
}
