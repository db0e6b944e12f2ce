// The malloc log's row model: see the header.
#include "memory/AllocationModel.h"
#include "kit/Theme.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <wx/log.h>
#include <wx/settings.h>

// Holds the malloc log as a tree of two levels, allocations with their stack lines below, and
// serves it to a wxDataView control. Item IDs are plain AllocationItem pointers, with null for the
// invisible root, so a row must stay alive as long as the view may ask about it. The model owns
// the top rows and each row owns its children. Rows keep numbers for sorting next to ready-made
// texts for display, and the two must be changed together.
const char* const kAllocationActiveSign = "\xE2\x97\x8F";

AllocationItem::AllocationItem(uint64_t sz, void* addr, int32_t frameNumber, const std::vector<std::string>& lines,
                               bool invert)
    : address(addr), size(sz), frame(frameNumber)
{
    addressText = fmt::format("{0:#x}", reinterpret_cast<uintptr_t>(addr));
    sizeText = fmt::format("{}", size);
    timeText = fmt::format("{}", frame);
    if (lines.empty())
        return;
    std::vector<std::string> ordered(lines);
    // The first line after ordering goes into the row itself and the others become children. For
    // lines a, b, c the row shows c with b and a below it; with invert it shows a with b and c
    // below.
    if (!invert)
        std::reverse(ordered.begin(), ordered.end());
    sourceText = ordered[0];
    SetKindFromSource(sourceText);
    for (size_t i = 1; i < ordered.size(); ++i)
        children.push_back(new AllocationItem(this, ordered[i]));
}

AllocationItem::AllocationItem(AllocationItem* owner, const std::string& line) : parent(owner)
{
    sourceText = "    " + line;
    // Takes the line without its indent, since the kind depends on the very first characters.
    SetKindFromSource(line);
}

AllocationItem::~AllocationItem()
{
    for (AllocationItem* child : children)
        delete child;
}

void AllocationItem::SetKindFromSource(const std::string& text)
{
    // Text shorter than two characters just compares unequal. The kind picks the source column's
    // colour in GetAttr.
    if (text.compare(0, 2, "=[") == 0)
        kind = 2;
    else if (!text.empty() && text[0] == '@')
        kind = 1;
    else
        kind = 0;
}

void AllocationItem::Update(uint64_t newSize, int32_t newFrame)
{
    // The texts are rebuilt with the numbers. The stack lines stay those of the entry that created
    // the row.
    size = newSize;
    frame = newFrame;
    sizeText = fmt::format("{}", size);
    timeText = fmt::format("{}", frame);
}

AllocationModel::AllocationModel() = default;

AllocationModel::~AllocationModel()
{
    for (AllocationItem* row : rows)
        delete row;
}

void AllocationModel::Clear()
{
    for (AllocationItem* row : rows)
        delete row;
    // Emptied before Cleared, which makes the view ask for the rows again; it must not be given
    // deleted ones.
    rows.clear();
    Cleared();
}

void AllocationModel::SetItems(const std::vector<AllocationItem*>& items)
{
    rows.reserve(rows.size() + items.size());
    // Takes ownership of the items and adds them to the rows already there. Those filtered out are
    // deleted at once, so the caller must not use its pointers afterwards.
    for (AllocationItem* item : items) {
        if (activeOnly && !item->active)
            delete item;
        else
            rows.push_back(item);
    }
    Cleared();
}

void AllocationModel::GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const
{
    const auto* row = static_cast<const AllocationItem*>(item.GetID());
    if (!row) {
        value = wxString();
        return;
    }
    switch (column) {
    case 0: value = wxString::FromUTF8(row->timeText); break;
    case 1: value = wxString::FromUTF8(row->addressText); break;
    case 2: value = wxString::FromUTF8(row->sizeText); break;
    case 3: value = wxString::FromUTF8(row->sourceText); break;
    case 4: value = row->active ? wxString::FromUTF8(kAllocationActiveSign) : wxString(); break;
    default: wxLogError("AllocationModel::GetValue: wrong column %d", (int)column);
    }
}

bool AllocationModel::GetAttr(const wxDataViewItem& item, unsigned int column, wxDataViewItemAttr& attr) const
{
    const auto* row = static_cast<const AllocationItem*>(item.GetID());
    // Returning false leaves the cell with its default look; only the source column is coloured.
    if (!row || column != 3)
        return false;
    const bool dark = VWX::IsDark(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    switch (row->kind) {
    case 2: attr.SetColour(wxColour(dark ? "#9bdb4d" : "#68b723")); break;
    case 1: attr.SetColour(wxColour(dark ? "#cd9ef7" : "#a56de2")); break;
    default: attr.SetColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)); break;
    }
    return true;
}

wxDataViewItem AllocationModel::GetParent(const wxDataViewItem& item) const
{
    const auto* row = static_cast<const AllocationItem*>(item.GetID());
    return wxDataViewItem(row ? row->parent : nullptr);
}

bool AllocationModel::IsContainer(const wxDataViewItem& item) const
{
    const auto* row = static_cast<const AllocationItem*>(item.GetID());
    // The root must count as a container or no rows would appear. An allocation with a single
    // stack line has no children and cannot be expanded.
    return !row || !row->children.empty();
}

unsigned int AllocationModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& out) const
{
    const auto* row = static_cast<const AllocationItem*>(item.GetID());
    const std::vector<AllocationItem*>& list = row ? row->children : rows;
    for (AllocationItem* child : list)
        out.Add(wxDataViewItem(child));
    return (unsigned int)list.size();
}

namespace {
template <typename T> int CompareNumbers(T a, T b, bool ascending)
{
    // Compared rather than subtracted, because a difference of unsigned 64-bit sizes could wrap or
    // not fit an int. For 5 and 3 this gives 1 ascending and -1 descending.
    if (a == b)
        return 0;
    return (a > b) == ascending ? 1 : -1;
}
} // namespace

int AllocationModel::CompareItems(const AllocationItem* a, const AllocationItem* b, unsigned int column,
                                  bool ascending)
{
    // Stack rows keep their place under their allocation whatever the column:
    // order them by position in the parent so the comparison stays consistent.
    if (a->parent && b->parent) {
        // Lines of different allocations follow the order of their allocations, which keeps each
        // stack with its owner.
        if (a->parent != b->parent)
            return CompareItems(a->parent, b->parent, column, ascending);
        const auto& list = a->parent->children;
        const auto ia = std::find(list.begin(), list.end(), a) - list.begin();
        const auto ib = std::find(list.begin(), list.end(), b) - list.begin();
        return ia < ib ? -1 : ia > ib ? 1 : 0;
    }
    switch (column) {
    case 0: return CompareNumbers(a->frame, b->frame, ascending);
    case 1: return CompareNumbers(reinterpret_cast<uintptr_t>(a->address), reinterpret_cast<uintptr_t>(b->address), ascending);
    case 2: return CompareNumbers(a->size, b->size, ascending);
    case 3: {
        // Descending order swaps the operands, so the code below handles one direction only.
        const std::string& x = ascending ? a->sourceText : b->sourceText;
        const std::string& y = ascending ? b->sourceText : a->sourceText;
        const size_t n = std::min(x.size(), y.size());
        if (int c = n ? std::memcmp(x.data(), y.data(), n) : 0)
            return c;
        // With an equal common part the shorter text comes first: "main.lua:1" before
        // "main.lua:12". The length difference is clamped because the result is an int.
        const long long d = (long long)x.size() - (long long)y.size();
        return (int)std::clamp<long long>(d, INT_MIN, INT_MAX);
    }
    case 4:
        if (a->active == b->active)
            return 0;
        // Ascending order puts released rows before active ones.
        return ascending ? (a->active ? 1 : -1) : (a->active ? -1 : 1);
    default: return 0;
    }
}

int AllocationModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                             bool ascending) const
{
    // An invalid item has a null ID, which CompareItems would dereference; such a pair counts as
    // equal.
    wxCHECK_MSG(item1.IsOk() && item2.IsOk(), 0, "item1.IsOk() && item2.IsOk()");
    return CompareItems(static_cast<const AllocationItem*>(item1.GetID()),
                        static_cast<const AllocationItem*>(item2.GetID()), column, ascending);
}
