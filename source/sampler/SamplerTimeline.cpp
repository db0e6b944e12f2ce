// The sampler timeline; see the header. A paint is one pass over the samples
// per area, reduced to the highest value per pixel column (the outline of
// the filled area is the same), so its cost does not grow with the drawing
// of 100,000 points; the point buffer is kept between paints.
#include "sampler/SamplerTimeline.h"
#include <algorithm>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>

// Draws Lua samples as two filled areas, GC time over frame time, and lets a mouse drag select a
// stretch of time. IndexAtX turns a mouse position into a sample index, UpdateRange turns the two
// drag indices into start and end times, and EndDrag reports the result with a wxEVT_SLIDER.
// SampleAdded only arms a timer that triggers the repaint. Samples must be in time order, because
// the search and the horizontal scale depend on it.
wxBEGIN_EVENT_TABLE(SamplerTimeline, wxControl)
    EVT_PAINT(SamplerTimeline::OnPaint)
    EVT_LEFT_DOWN(SamplerTimeline::OnLeftDown)
    EVT_LEFT_DCLICK(SamplerTimeline::OnLeftDClick)
    EVT_MOTION(SamplerTimeline::OnMotion)
    EVT_LEFT_UP(SamplerTimeline::OnLeftUp)
    EVT_MOUSE_CAPTURE_LOST(SamplerTimeline::OnCaptureLost)
wxEND_EVENT_TABLE()

namespace {

// (value - origin) * scale / span without overflow, truncating toward zero.
int64_t Scale(int64_t value, int64_t origin, int64_t scale, int64_t span)
{
    // Value 1500 with origin 1000, scale 800 and span 2000 gives 500 * 800 / 2000 = 200. The span
    // must not be 0; OnPaint returns before any call if the time span or the highest frame time is
    // 0.
    return int64_t((__int128(value) - origin) * scale / span);
}

bool IsDarkText(const wxColour& c)
{
    // Weighted brightness from 0 for black to 1 for white. A colour that is not fully opaque never
    // counts as dark.
    const double l = 0.2126 * c.Red() / 255.0 + 0.7152 * c.Green() / 255.0 + 0.0722 * c.Blue() / 255.0;
    return l < 0.5 && c.Alpha() == 255;
}

} // namespace

SamplerTimeline::SamplerTimeline(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                                 const wxSize& size, const wxString& name)
    : m_repaintTimer(this)
{
    // wxAutoBufferedPaintDC needs this style, which leaves the background to OnPaint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
    SetLabel(label);
    Bind(wxEVT_TIMER, &SamplerTimeline::OnRepaintTimer, this, m_repaintTimer.GetId());
}

SamplerTimeline::~SamplerTimeline() { m_repaintTimer.Stop(); }

void SamplerTimeline::SampleAdded()
{
    // The first sample starts a one-shot timer and those arriving while it runs add nothing, so a
    // burst costs one repaint per interval.
    if (!m_repaintTimer.IsRunning())
        m_repaintTimer.StartOnce(m_repaintInterval);
}

void SamplerTimeline::OnRepaintTimer(wxTimerEvent&) { Refresh(false); }

// Binary search for the last sample at or before key, or index 0 if key precedes them all. With
// times 10, 20, 30, 40 and key 25, mid goes 1, 2, 1 and the result is 1, the sample at 20. Among
// equal times any one may be returned.
int SamplerTimeline::FindIndex(int64_t key) const
{
    if (!m_samples || m_samples->empty())
        return 0;
    const SampleList& s = *m_samples;
    int lo = 0, hi = int(s.size()) - 1, mid = hi / 2;
    while (lo <= hi) {
        const int64_t t = s[size_t(mid)]->time;
        if (t == key)
            return mid;
        if (t < key)
            lo = mid + 1;
        else
            hi = mid - 1;
        mid = (lo + hi) / 2;
    }
    return std::clamp(mid, 0, int(s.size()) - 1);
}

int SamplerTimeline::IndexAtX(int x) const
{
    const int w = GetClientSize().x;
    if (!m_samples || m_samples->empty() || w <= 0)
        return 0;
    const int64_t t0 = m_samples->front()->time;
    const int64_t tN = m_samples->back()->time;
    // The key stays 64-bit: a device clock passes 2^31 ms.
    const int64_t key = t0 + int64_t(__int128(tN - t0) * x / w);
    return FindIndex(key);
}

void SamplerTimeline::UpdateRange()
{
    if (!m_samples || m_samples->empty())
        return;
    const int n = int(m_samples->size());
    // A drag to the left puts m_current below m_anchor, so anchor 7 and current 3 select samples 3
    // to 7. The clamp keeps stored indices valid if the list has become shorter since they were
    // taken.
    const int lo = std::clamp(std::min(m_anchor, m_current), 0, n - 1);
    const int hi = std::clamp(std::max(m_anchor, m_current), 0, n - 1);
    m_selectionStart = (*m_samples)[size_t(lo)]->time;
    m_selectionEnd = (*m_samples)[size_t(hi)]->time;
}

void SamplerTimeline::OnLeftDown(wxMouseEvent& event)
{
    if (!HasCapture())
        CaptureMouse();
    m_selecting = true;
    m_anchor = m_current = IndexAtX(event.GetX());
    UpdateRange();
}

// The second press of a double click arrives as this event instead of a left-down, so without it a
// drag begun that way would not start.
void SamplerTimeline::OnLeftDClick(wxMouseEvent& event) { OnLeftDown(event); }

void SamplerTimeline::OnMotion(wxMouseEvent& event)
{
    if (!m_selecting)
        return;
    m_current = IndexAtX(event.GetX());
    UpdateRange();
    Refresh(false);
    // Paints at once, so the highlight keeps up with the pointer.
    Update();
}

void SamplerTimeline::EndDrag(bool release)
{
    if (!m_selecting)
        return;
    // Cleared first, so a second end of the same drag returns above and only one event is sent.
    m_selecting = false;
    Refresh(false);
    Update();
    wxCommandEvent done(wxEVT_SLIDER, 0);
    done.SetEventObject(this);
    GetEventHandler()->AddPendingEvent(done);
    // When the capture was lost the system has already taken it away, so only a normal button
    // release gives it back.
    if (release && HasCapture())
        ReleaseMouse();
}

void SamplerTimeline::OnLeftUp(wxMouseEvent&) { EndDrag(true); }

void SamplerTimeline::OnCaptureLost(wxMouseCaptureLostEvent&) { EndDrag(false); }

wxColour SamplerTimeline::FrameTimeColour(const wxColour& text)
{
    // ChangeLightness keeps a colour at 100, lightens above and darkens below, so dark text moves
    // toward white and light text toward black.
    return text.ChangeLightness(IsDarkText(text) ? 140 : 50);
}

wxColour SamplerTimeline::GCTimeColour(const wxColour& text)
{
    const wxColour c = IsDarkText(text) ? text.ChangeLightness(170) : text;
    // The alpha of 120 out of 255 lets the frame-time area underneath show through.
    return wxColour(c.Red(), c.Green(), c.Blue(), 120);
}

void SamplerTimeline::FillArea(wxGraphicsContext* gc, int w, int h, int64_t t0, int64_t span, int64_t maxFT,
                               bool gcTime)
{
    // Highest value per pixel column x = (time - t0) * w / span, 0..w.
    m_columnMax.assign(size_t(w) + 1, -1);
    for (const auto& s : *m_samples) {
        // A sample at t0 maps to column 0 and the last one to column w, which is why there are w +
        // 1 columns.
        const int64_t x = std::clamp<int64_t>(Scale(s->time, t0, w, span), 0, w);
        const int64_t v = gcTime ? s->gcTime : s->frameTime;
        int64_t& top = m_columnMax[size_t(x)];
        top = std::max(top, v);
    }
    m_points.clear();
    m_points.reserve(m_columnMax.size() + 2);
    m_points.emplace_back(0, h);
    // Columns still at -1 had no sample and are skipped, so the outline runs straight between
    // their neighbours. With h 100 and maxFT 50, a value of 20 lands at y = 100 - 40 = 60.
    for (size_t x = 0; x < m_columnMax.size(); x++)
        if (m_columnMax[x] >= 0)
            m_points.emplace_back(double(x), double(h - Scale(m_columnMax[x], 0, h, maxFT)));
    m_points.emplace_back(w, h);
    gc->DrawLines(m_points.size(), m_points.data(), wxODDEVEN_RULE);
}

void SamplerTimeline::OnPaint(wxPaintEvent&)
{
    m_paints++;
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    // Created before the first return, because a paint handler must always construct a paint DC,
    // even when there is nothing to draw.
    wxAutoBufferedPaintDC dc(this);
    dc.Clear();
    const wxSize size = GetClientSize();
    const int w = size.x, h = size.y;
    if (!m_samples || m_samples->size() < 2 || w <= 0 || h <= 0)
        return;
    int64_t maxFT = 0;
    for (const auto& s : *m_samples)
        maxFT = std::max(maxFT, s->frameTime);
    const int64_t t0 = m_samples->front()->time;
    const int64_t span = m_samples->back()->time - t0;
    // Both values are divisors in Scale.
    if (span <= 0 || maxFT == 0)
        return;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc)
        return;
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(FrameTimeColour(text)));
    FillArea(gc.get(), w, h, t0, span, maxFT, false);
    gc->SetBrush(wxBrush(GCTimeColour(text)));
    // Uses maxFT as well, so both areas share one vertical scale and their heights can be
    // compared.
    FillArea(gc.get(), w, h, t0, span, maxFT, true);
    if (HasSelection()) {
        const wxColour hl = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        gc->SetBrush(wxBrush(wxColour(hl.Red(), hl.Green(), hl.Blue(), 75)));
        // Same mapping as the columns: t0 1000, span 4000, width 400 and a selection from 2000 to
        // 3000 give x = 100 and width 100.
        const int64_t x = Scale(m_selectionStart, t0, w, span);
        const int64_t width = Scale(m_selectionEnd, m_selectionStart, w, span);
        gc->DrawRectangle(double(x), 0, double(width), double(h));
    }
}
