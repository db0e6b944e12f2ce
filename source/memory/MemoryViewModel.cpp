// The Lua memory browser's tree model; see the header.
#include "memory/MemoryViewModel.h"
#include "kit/Theme.h"

#include <cstdlib>
#include <wx/log.h>
#include <wx/settings.h>

// Frees the whole subtree by recursion. The node does not remove itself from its parent's
// children, so deletion has to start from whoever holds the pointer.
MemoryViewNode::~MemoryViewNode()
{
    for (MemoryViewNode* child : children)
        delete child;
}

MemoryViewModel::~MemoryViewModel()
{
    for (MemoryViewNode* node : top)
        delete node;
}

// A null parent stands for the invisible root, both in top and in the item passed to ItemAdded.
// Add a parent before its children, because the view is told about each row under its parent's
// item.
void MemoryViewModel::AddNode(MemoryViewNode* node)
{
    (node->parent ? node->parent->children : top).push_back(node);
    ItemAdded(wxDataViewItem(node->parent), wxDataViewItem(node));
}

void MemoryViewModel::Clear()
{
    for (MemoryViewNode* node : top)
        delete node;
    top.clear();
    // Sent after top is emptied, so a view that asks for rows in response finds none and not the
    // deleted nodes.
    Cleared();
}

void MemoryViewModel::GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const
{
    wxCHECK_RET(item.IsOk(), "item.IsOk()");
    const auto* node = static_cast<const MemoryViewNode*>(item.GetID());
    switch (column) {
    case 0: value = wxString::FromUTF8(node->name); break;
    case 1: value = wxString::FromUTF8(node->value); break;
    // A size of 0 is shown as a blank cell.
    case 2: value = node->size >= 1 ? wxString::Format("%i", (int)node->size) : wxString(); break;
    default: wxLogError("MemoryViewModel::GetValue: wrong column %d", (int)column);
    }
}

// MemoryFrame makes its cells editable, but each edit is refused here, so the tree keeps what the
// snapshot put in it.
bool MemoryViewModel::SetValue(const wxVariant&, const wxDataViewItem& item, unsigned int)
{
    wxCHECK_MSG(item.IsOk(), false, "item.IsOk()");
    return false;
}

wxColour MemoryViewModel::NodeColour(const MemoryViewNode& node, bool dark)
{
    const std::string& t = node.type;
    auto pick = [dark](const char* light, const char* darkColour) { return wxColour(dark ? darkColour : light); };
    if (t == "string") return pick("#3689e6", "#64baff");
    if (t == "lua function") return pick("#a56de2", "#cd9ef7");
    if (t == "C function") return pick("#68b723", "#9bdb4d");
    if (t == "number" || t == "boolean") return pick("#c6262e", "#ed5353");
    if (t == "userdata") {
        const std::string& v = node.value;
        // This test has to come before the one for "image", which would match an image table's
        // text as well.
        if (v.find("image table") != std::string::npos) return pick("#715344", "#8a715e");
        if (v.find("image") != std::string::npos) return pick("#f37329", "#ffa154");
        if (v.find("font") != std::string::npos) return pick("#28bca3", "#43d6b5");
        if (v.find("sample") != std::string::npos) return pick("#d48e15", "#ffe16b");
        return wxNullColour;
    }
    if (t == "table") return pick("#9E418F", "#D66ACC");
    return wxNullColour;
}

bool MemoryViewModel::GetAttr(const wxDataViewItem& item, unsigned int, wxDataViewItemAttr& attr) const
{
    const auto* node = static_cast<const MemoryViewNode*>(item.GetID());
    if (!node)
        return false;
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    // Judges the appearance by comparing colours: text brighter than the window by more than 0.2
    // means dark. Text at luminance 1.0 on a window at 0.1 gives 0.9, so dark; black on white
    // gives -1, so light.
    const bool dark = text.GetLuminance() - window.GetLuminance() > 0.2;
    wxColour colour = NodeColour(*node, dark);
    attr.SetColour(colour.IsOk() ? colour : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    return true;
}

wxDataViewItem MemoryViewModel::GetParent(const wxDataViewItem& item) const
{
    const auto* node = static_cast<const MemoryViewNode*>(item.GetID());
    return wxDataViewItem(node ? node->parent : nullptr);
}

bool MemoryViewModel::IsContainer(const wxDataViewItem& item) const
{
    const auto* node = static_cast<const MemoryViewNode*>(item.GetID());
    // The null item is the invisible root, which must count as a container for the view to ask for
    // the top rows.
    return !node || node->container;
}

unsigned int MemoryViewModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& out) const
{
    const auto* node = static_cast<const MemoryViewNode*>(item.GetID());
    const std::vector<MemoryViewNode*>& list = node ? node->children : top;
    for (MemoryViewNode* child : list)
        out.Add(wxDataViewItem(child));
    return (unsigned int)list.size();
}

namespace {
// Accepts text that is a number from start to end, not just integers: "12.5" passes, "12 items"
// does not. The C locale is used, so the decimal point does not depend on the user's language.
bool WholeNumber(const wxString& text, double& out)
{
    return !text.empty() && text.ToCDouble(&out);
}
} // namespace

// Orders by the clicked column and breaks ties by name, ascending whatever the direction clicked.
// The recursion ends at column 0, where equal names go to the base class.
int MemoryViewModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                             bool ascending) const
{
    wxCHECK_MSG(item1.IsOk() && item2.IsOk(), 0, "item1.IsOk() && item2.IsOk()");
    if (column == 0 || column == 1) {
        wxVariant v1, v2;
        GetValue(v1, item1, column);
        GetValue(v2, item2, column);
        const wxString a = v1.GetString(), b = v2.GetString();
        double x, y;
        int result;
        // Numbers compare by value when both texts are numeric, so table index 9 sorts before 10;
        // as text "10" would come first. Otherwise case is ignored.
        if (WholeNumber(a, x) && WholeNumber(b, y)) {
            const double d = x - y;
            result = d < 0 ? -1 : d == 0 ? 0 : 1;  // NaN counts as positive
        } else {
            result = a.CmpNoCase(b);
            result = result < 0 ? -1 : result > 0 ? 1 : 0;
        }
        if (result != 0)
            return ascending ? result : -result;
        // The base class falls back on the item ids, so two different rows with the same name
        // still get a fixed order.
        if (column == 0)
            return wxDataViewModel::Compare(item1, item2, 0, ascending);
        return Compare(item1, item2, 0, true);
    }
    if (column == 2) {
        const auto* a = static_cast<const MemoryViewNode*>(item1.GetID());
        const auto* b = static_cast<const MemoryViewNode*>(item2.GetID());
        if (a->size >= 1 && b->size >= 1 && a->size != b->size) {
            // The sizes are unsigned 32-bit, so a plain 5 - 7 would wrap to a large positive
            // number; widened first it is -2.
            const long long d = (long long)a->size - (long long)b->size;
            return ascending ? (d < 0 ? -1 : 1) : (d < 0 ? 1 : -1);
        }
    }
    return Compare(item1, item2, 0, true);
}
