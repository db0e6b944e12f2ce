// The block-map control; see the header.
#include "memory/MemoryPool.h"
#include "kit/Theme.h"

#include <memory>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>

namespace MemoryPoolMap {

namespace {
// Cuts the byte range from start to end into one band per row, each followed by its highlight
// line. With rows of 0x80000 bytes, 0x60000 to 0x90000 gives startRow 0 and endRow 1: the first
// band covers the last quarter of row 0 (xFraction 0.75), the second the first eighth of row 1
// (endFraction 0.125).
void AddSpan(std::vector<Span>& out, int64_t start, int64_t end, bool block, int width, int height)
{
    // This is an integer division, so rows are whole pixels high: a height of 330 gives rows of 10
    // and leaves 10 pixels at the bottom unpainted.
    const double rowHeight = height / kRows;
    const int64_t startRow = start / kBytesPerRow;
    const int64_t endRow = end / kBytesPerRow;
    double xFraction = double(start % kBytesPerRow) / kBytesPerRow;
    const double endFraction = double(end % kBytesPerRow) / kBytesPerRow;
    for (int64_t row = startRow; row < endRow; ++row) {
        const double y = row * rowHeight;
        out.push_back({xFraction * width, y, (1 - xFraction) * width, rowHeight - 1, block, false});
        out.push_back({xFraction * width, y - 1, (1 - xFraction) * width, 1, block, true});
        xFraction = 0;
    }
    // The last piece starts at xFraction, which is 0 unless the range lies within one row. A range
    // ending exactly on a row boundary gives a piece of zero width here.
    const double y = endRow * rowHeight;
    out.push_back({xFraction * width, y, (endFraction - xFraction) * width, rowHeight - 1, block, false});
    out.push_back({xFraction * width, y - 1, (endFraction - xFraction) * width, 1, block, true});
}
} // namespace

// Walks the blocks by offset, with position at the end of the previous one. Blocks (0, 100) and
// (150, 50) in a region of 300 give block 0-100, fill 100-150, block 150-200 and fill 200-300.
std::vector<Span> Layout(MemoryBlockList& list, int width, int height)
{
    std::vector<Span> out;
    int64_t position = 0;
    for (const MemoryBlock& b : list.GetSortedBlocks()) {
        if (b.offset > position)
            AddSpan(out, position, b.offset, false, width, height);
        // Widened before adding, since an offset and a size that each fit 32 bits can have a sum
        // that does not.
        position = (int64_t)b.offset + b.size;
        AddSpan(out, b.offset, position, true, width, height);
    }
    if (list.size > position)
        AddSpan(out, position, list.size, false, width, height);
    return out;
}

} // namespace MemoryPoolMap

wxBEGIN_EVENT_TABLE(MemoryPool, wxControl)
    EVT_PAINT(MemoryPool::OnPaint)
wxEND_EVENT_TABLE()

MemoryPool::MemoryPool(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, const wxString& name)
    : wxControl(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name)
{
    // wxAutoBufferedPaintDC needs this style. It also stops the system from erasing the
    // background, so Draw has to clear the whole area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

MemoryPool::~MemoryPool() { delete blocks; }

void MemoryPool::SetFillColours(const wxColour& colour)
{
    fillBrush = wxBrush(colour);
    fillHighlightBrush = wxBrush(VWX::AdjustLightness(colour, 0.1, 0));
    Refresh();
}

void MemoryPool::SetBlockColours(const wxColour& colour)
{
    blockBrush = wxBrush(colour);
    blockHighlightBrush = wxBrush(VWX::AdjustLightness(colour, 0.1, 0));
    Refresh();
}

// The old list is deleted before the new one is stored, so the caller must not pass the list
// already held here. The fill total is the region size less the sum of the block sizes; with no
// list both totals are 0.
void MemoryPool::SetBlocks(MemoryBlockList* list)
{
    delete blocks;
    blocks = list;
    totalBytes = fillBytes = 0;
    if (blocks) {
        int64_t used = 0;
        for (const MemoryBlock& b : blocks->GetSortedBlocks())
            used += b.size;
        totalBytes = blocks->size;
        fillBytes = (int32_t)(blocks->size - used);
    }
    Refresh();
}

void MemoryPool::Draw(wxDC& dc, const wxSize& client)
{
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    if (!blocks)
        return;
    // Without a graphics context the control shows just the cleared background.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc)
        return;
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    gc->SetPen(*wxTRANSPARENT_PEN);
    for (const MemoryPoolMap::Span& s : MemoryPoolMap::Layout(*blocks, client.x, client.y)) {
        const wxBrush& brush = s.block ? (s.highlight ? blockHighlightBrush : blockBrush)
                                       : (s.highlight ? fillHighlightBrush : fillBrush);
        if (!brush.IsOk())
            continue;  // colours not set yet: the background stays
        gc->SetBrush(brush);
        gc->DrawRectangle(s.x, s.y, s.width, s.height);
    }
}

void MemoryPool::OnPaint(wxPaintEvent&)
{
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    wxAutoBufferedPaintDC dc(this);
    Draw(dc, GetClientSize());
}
