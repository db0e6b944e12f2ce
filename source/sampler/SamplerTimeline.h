// SamplerTimeline: the strip above the sampler's Lua views. It draws the
// frame time and collection time of every sample as two filled areas over
// the sample time and lets the user drag out a range of samples; when a drag
// ends it queues a wxEVT_SLIDER (id 0) to itself, which the window binds.
// Times are 64-bit throughout. The samples belong to the window and must
// outlive the control; it never changes them. GUI thread only.
#pragma once
#include "sampler/LuaTraceSample.h"
#include <cstdint>
#include <memory>
#include <vector>
#include <wx/control.h>
#include <wx/geometry.h>
#include <wx/timer.h>

class SamplerTimeline : public wxControl {
public:
    using SampleList = std::vector<std::unique_ptr<LuaTraceSample>>;

    SamplerTimeline(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, const wxString& name = "timeline");
    ~SamplerTimeline() override;

    void SetSamples(const SampleList* samples) { m_samples = samples; }
    void ClearSelection() { m_anchor = m_current = 0; }
    bool HasSelection() const { return m_anchor != m_current; }
    int64_t GetSelectionStart() const { return m_selectionStart; }
    int64_t GetSelectionEnd() const { return m_selectionEnd; }

    // A sample was appended: the repaint is coalesced (at most one per
    // interval), so a fast sampler does not repaint the strip per sample.
    void SampleAdded();
    void SetRepaintInterval(int milliseconds) { m_repaintInterval = milliseconds; }
    // Paints made so far (for tests and the benchmark).
    uint64_t PaintCount() const { return m_paints; }

    int IndexAtX(int x) const;
    int FindIndex(int64_t key) const;

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // The three colours for a system text colour (exposed for tests).
    static wxColour FrameTimeColour(const wxColour& text);
    static wxColour GCTimeColour(const wxColour& text);

protected:
    wxSize DoGetBestSize() const override { return wxSize(128, 64); }

private:
    void UpdateRange();
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftDClick(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnRepaintTimer(wxTimerEvent& event);
    void EndDrag(bool release);
    void FillArea(class wxGraphicsContext* gc, int w, int h, int64_t t0, int64_t span, int64_t maxFT, bool gcTime);

    bool m_selecting = false;
    int m_anchor = 0;
    int m_current = 0;
    int64_t m_selectionStart = 0;
    int64_t m_selectionEnd = 0;
    const SampleList* m_samples = nullptr;
    std::vector<wxPoint2DDouble> m_points;
    std::vector<int64_t> m_columnMax;
    wxTimer m_repaintTimer;
    int m_repaintInterval = 100;
    uint64_t m_paints = 0;

    wxDECLARE_EVENT_TABLE();
};
