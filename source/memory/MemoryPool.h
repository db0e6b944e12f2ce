// MemoryPool: a block map of a memory pool. The pool's bytes lie on 32 rows
// of 512 KiB (16 MiB from the base), left to right, top to bottom; blocks of
// the list are painted in the block colours, the space between and after
// them in the fill colours. Each band has a one-pixel lighter top edge in the
// last pixel row of the row above. No text, no input; GUI thread only.
#pragma once
#include <cstdint>
#include <vector>

#include <wx/brush.h>
#include <wx/control.h>

#include "memory/MemoryBlockList.h"

class wxGraphicsContext;

namespace MemoryPoolMap {
constexpr int kRows = 32;
constexpr int kBytesPerRow = 0x80000;

// One filled rectangle of the map, in client pixels.
struct Span {
    double x, y, width, height;
    bool block;      // block colours, else fill colours
    bool highlight;  // the lighter top edge
};
// Every rectangle painted for list over a client of width by height, in order.
std::vector<Span> Layout(MemoryBlockList& list, int width, int height);
} // namespace MemoryPoolMap

class MemoryPool : public wxControl {
public:
    MemoryPool(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, const wxString& name = wxEmptyString);
    ~MemoryPool() override;

    void SetFillColours(const wxColour& colour);
    void SetBlockColours(const wxColour& colour);
    // Takes ownership of list (null: none).
    void SetBlocks(MemoryBlockList* list);
    int32_t GetTotalBytes() const { return totalBytes; }
    int32_t GetFillBytes() const { return fillBytes; }

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // Paints the map of the list onto dc (the paint handler, and tests).
    void Draw(wxDC& dc, const wxSize& client);

private:
    void OnPaint(wxPaintEvent& event);

    wxBrush fillBrush, fillHighlightBrush, blockBrush, blockHighlightBrush;
    MemoryBlockList* blocks = nullptr;
    int32_t totalBytes = 0;
    int32_t fillBytes = 0;

    wxDECLARE_EVENT_TABLE();
};
