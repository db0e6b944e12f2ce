// The device C view model; see the header. Rows are found by linear search
// among siblings and only touched rows are announced to the view.
#include "sampler/DeviceCModel.h"
#include <wx/log.h>
#include <wx/settings.h>

namespace {

// Shows sample data that it does not copy: rows point to the function and line records and read
// their counts when a cell is drawn or sorted, so those records must outlive the rows. A row is
// one of three sorts: a function row has m_function set, a line row has m_line and an empty
// address, an address row has m_line and an address. AddFunction must come before Add for the same
// function; both rely on AddLines, which creates missing rows and announces the existing ones as
// changed. The by-line flag decides whether line rows stand between functions and addresses, so
// changing it calls for a cleared and refilled model.
const DeviceCNode* Node(const wxDataViewItem& item) { return static_cast<const DeviceCNode*>(item.GetID()); }

// Needs a row with m_line set; an address not in the line's map counts as 0.
int32_t AddressCount(const DeviceCNode* node)
{
    auto it = node->m_line->addresses.find(node->m_address);
    return it == node->m_line->addresses.end() ? 0 : it->second;
}

// 1 of 8 gives "12.5%"; a total of 0 gives "0.0%" instead of a division by zero.
wxString Percent(int32_t part, int32_t total)
{
    return wxString::Format("%0.1f%%", total ? double(float(part) / float(total) * 100.0f) : 0.0);
}

// Unsigned arithmetic avoids undefined signed overflow. Callers use only the sign of the result.
int Diff(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

} // namespace

DeviceCNode* DeviceCModel::AddNode(std::unique_ptr<DeviceCNode> node)
{
    // Both pointers are taken before the move, which leaves node empty. The caller must have set
    // m_parent; null makes it a top row. The view is told after the insertion, so that it can find
    // the new row.
    DeviceCNode* parent = node->m_parent;
    DeviceCNode* added = node.get();
    (parent ? parent->m_children : m_functions).push_back(std::move(node));
    ItemAdded(wxDataViewItem(parent), wxDataViewItem(added));
    return added;
}

void DeviceCModel::AddFunction(const CFunctionSamples* function)
{
    auto node = std::make_unique<DeviceCNode>();
    node->m_function = function;
    DeviceCNode* row = AddNode(std::move(node));
    // A function with a single line gets no child rows here, as its own text already names that
    // line.
    if (function->lines.size() >= 2)
        for (const auto& line : function->lines)
            AddLines(row, line.get());
}

void DeviceCModel::Add(const CLineSamples* line)
{
    DeviceCNode* row = nullptr;
    for (auto& f : m_functions)
        if (f->m_function == line->function) {
            row = f.get();
            break;
        }
    // A line whose function was not added before is ignored once the assertion has passed.
    wxASSERT_MSG(row, "sample_node");
    if (!row)
        return;
    // With exactly two lines, both are handled, because AddFunction leaves out the first while it
    // is the only one. Rows that exist already are not doubled. For any other number of lines the
    // given one is enough.
    if (line->function->lines.size() == 2)
        for (const auto& l : line->function->lines)
            AddLines(row, l.get());
    else
        AddLines(row, line);
    // The function's own cells change as well: its count, and its text once a second line turns
    // up.
    ItemChanged(wxDataViewItem(row));
}

void DeviceCModel::AddLines(DeviceCNode* parent, const CLineSamples* line)
{
    DeviceCNode* head = parent;
    if (m_separateByLine) {
        DeviceCNode* found = nullptr;
        for (auto& child : parent->m_children)
            if (child->m_line == line && child->m_address.empty()) {
                found = child.get();
                break;
            }
        if (found) {
            ItemChanged(wxDataViewItem(found));
        } else {
            auto node = std::make_unique<DeviceCNode>();
            node->m_line = line;
            node->m_parent = parent;
            found = AddNode(std::move(node));
        }
        head = found;
    }
    for (const auto& [address, count] : line->addresses) {
        DeviceCNode* found = nullptr;
        // Without line rows, addresses of several lines share one parent, so the line must match
        // as well as the address.
        for (auto& child : head->m_children)
            if (child->m_line == line && child->m_address == address) {
                found = child.get();
                break;
            }
        if (found) {
            // A known address is announced even if its own count stayed the same, since its
            // percentage also depends on the total.
            ItemChanged(wxDataViewItem(found));
            continue;
        }
        auto node = std::make_unique<DeviceCNode>();
        node->m_line = line;
        node->m_address = address;
        node->m_parent = head;
        AddNode(std::move(node));
    }
}

void DeviceCModel::Clear()
{
    m_functions.clear();
    Cleared();
}

void DeviceCModel::GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const
{
    wxASSERT(item.IsOk());
    const DeviceCNode* node = Node(item);
    if (!node)
        return;
    // Refused up front, so that the last branch for each sort of row can stand for column 2.
    if (column > 2) {
        wxLogError("DeviceCModel::GetValue: wrong column %d", int(column));
        return;
    }
    if (const CFunctionSamples* f = node->m_function) {
        if (column == 0)
            value = wxString::Format("%u", unsigned(f->count));
        else if (column == 1)
            value = wxString::Format("%0.1f%%", double(100.0f * f->share));
        else if (f->kind == 1)
            value = f->fileName;
        else if (f->lines.size() >= 2)
            value = wxString::Format("%s (%s) %s", f->name, f->fileName, f->address);
        else if (f->lines.empty() || (f->fileName == "?" && f->lines[0]->line == 0))
            value = wxString::Format("%s %s", f->name, f->address);
        else
            value = wxString::Format("%s (%s:%d) %s", f->name, f->fileName, int(f->lines[0]->line), f->address);
        return;
    }
    const CLineSamples* l = node->m_line;
    if (!l) {
        wxLogError("DeviceCModel::GetValue: invalid node %p", static_cast<const void*>(node));
        return;
    }
    const CFunctionSamples* f = l->function;
    // A line's percentage is its part of the function's count, not of all samples.
    if (node->m_address.empty()) {
        if (column == 0)
            value = wxString::Format("%i", int(l->count));
        else if (column == 1)
            value = Percent(l->count, f->count);
        else
            value = wxString::Format("%s:%d", f->fileName, int(l->line));
        return;
    }
    // The percentage is taken of the row's parent: 5 samples at an address, in a line of 10 and a
    // function of 50, show 50.0% under a line row but 10.0% directly under the function.
    const int32_t count = AddressCount(node);
    if (column == 0)
        value = wxString::Format("%i", int(count));
    else if (column == 1)
        value = Percent(count, m_separateByLine ? l->count : f->count);
    else if (m_separateByLine)
        value = node->m_address;
    else
        value = wxString::Format("%s (%s:%d)", node->m_address, f->fileName, int(l->line));
}

// Kinds 1 and 2 have fixed colours, with a lighter shade on dark backgrounds; other kinds follow
// the system's text colour.
wxColour DeviceCModel::KindColour(int kind, bool dark)
{
    if (kind == 2)
        return wxColour(dark ? "#cd9ef7" : "#a56de2");
    if (kind == 1)
        return wxColour(dark ? "#abacae" : "#7e8087");
    return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
}

bool DeviceCModel::GetAttr(const wxDataViewItem& item, unsigned int, wxDataViewItemAttr& attr) const
{
    if (!item.IsOk())
        return false;
    const DeviceCNode* node = Node(item);
    const bool dark = wxSystemSettings::GetAppearance().IsDark();
    // Line and address rows take the normal text colour whatever their function's kind. The column
    // is ignored, so the whole row looks alike.
    attr.SetColour(node->m_function ? KindColour(node->m_function->kind, dark)
                                    : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    return true;
}

wxDataViewItem DeviceCModel::GetParent(const wxDataViewItem& item) const
{
    wxASSERT(item.IsOk());
    const DeviceCNode* node = Node(item);
    // Function rows have a null parent, which makes the invalid item that stands for the root;
    // GetChildren answers that item with the functions.
    return wxDataViewItem(node ? node->m_parent : nullptr);
}

unsigned int DeviceCModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const
{
    const auto& list = item.IsOk() ? Node(item)->m_children : m_functions;
    for (const auto& node : list)
        children.Add(wxDataViewItem(node.get()));
    return unsigned(list.size());
}

int DeviceCModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                          bool ascending) const
{
    wxASSERT(item1.IsOk() && item2.IsOk());
    const DeviceCNode* a = Node(item1);
    const DeviceCNode* b = Node(item2);
    int d = 0;
    // Rows are compared with their own sort. The percentage column is ordered by the counts too:
    // sibling lines or addresses share one total, so the order is the same and rounding plays no
    // part.
    if (a->m_function && b->m_function) {
        if (column <= 1)
            d = Diff(a->m_function->count, b->m_function->count);
        else if (column == 2) {
            d = a->m_function->name.CmpNoCase(b->m_function->name);
            if (d == 0)
                d = a->m_function->fileName.CmpNoCase(b->m_function->fileName);
        }
    } else if (a->m_line && b->m_line && a->m_address.empty() && b->m_address.empty()) {
        // Lines compare as numbers, so 9 comes before 10, which a comparison of the shown text
        // would reverse.
        if (column <= 1)
            d = Diff(a->m_line->count, b->m_line->count);
        else if (column == 2)
            d = Diff(a->m_line->line, b->m_line->line);
        else
            wxLogError("DeviceCModel::GetValue: wrong column %d", int(column));
    } else if (a->m_line && b->m_line) {
        if (column <= 1)
            d = Diff(AddressCount(a), AddressCount(b));
        else if (column == 2)
            d = a->m_address.CmpNoCase(b->m_address);
        else
            wxLogError("DeviceCModel::GetValue: wrong column %d", int(column));
    }
    // Ties and pairs of different sorts leave d at 0 and go to the base class.
    if (d != 0)
        return ascending ? (d > 0 ? 1 : -1) : (d > 0 ? -1 : 1);
    return wxDataViewModel::Compare(item1, item2, column, ascending);
}
