// The console window; see the header. Construction, the line styles, search,
// history and commands. The logic that needs no window is in
// ConsoleCommands.cpp.
#include "console/ConsoleFrame.h"
#include "kit/ToolWindowGeometry.h"
#include "console/ConsoleFont.h"
#include "RuntimeSeam.h"
#include "kit/ToolIcons.h"
#include "kit/Theme.h"
#include "kit/VXBitmapButton.h"
#include "kit/VXBox.h"
#include "kit/linux/VantorixSerial.h"
#include <cmath>
#include <malloc.h>
#include <iostream>
#include <mutex>
#include <vector>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/persist/toplevel.h>
#include <wx/srchctrl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

namespace {

// The one console. Written on the GUI thread under the lock; other threads
// read it and add lines for it only while holding the lock.
std::mutex gConsoleLock;
// Code on the GUI thread may read this without the lock, because the writes happen on that same
// thread. A write still takes the lock, so that no other thread can queue a line for a console
// that is just being detached.
ConsoleFrame* gConsole = nullptr;

// Lines from other threads, under the lock, taken by the console's idle pass
// all at once. One queued event per line would keep the GUI thread in the
// toolkit's pending-event loop for as long as a thread logs faster than the
// log control appends: the loop runs until the queue is empty.
struct PendingLine {
    // Travels with the text because colour and raising are decided when the line is appended, on
    // the GUI thread, not when it is queued.
    int level;
    wxString text;
    bool echo;
};
std::vector<PendingLine> gPending;

// Standard output through the stream, so a caller that redirects std::cout
// (as the toolkit's log target here does) sees the lines in order.
void Echo(const wxString& text)
{
    // The buffer must stay in a local: data() points into it, and the pointer is used twice.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.data())
        std::cout << utf8.data();
    std::cout.flush();
}

// The toolkit's log into the console; the previous target still gets
// every message (and prints it), so nothing is echoed here.
class ConsoleLogTarget : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        // The toolkit gives graver levels lower numbers: fatal error 0, error 1, warning 2,
        // message 3. So the first test sends fatal and ordinary errors to 4, a warning becomes 3,
        // and a message or anything less grave becomes plain 0.
        const int console = level <= wxLOG_Error ? 4 : level == wxLOG_Warning ? 3 : 0;
        sink(console, msg);
    }

public:
    // Must be set before the first record arrives, since calling an empty std::function throws.
    // The constructor fills it before it builds the log chain.
    std::function<void(int, const wxString&)> sink;
};

// ---- icons: templates drawn on the unit square ----

bool Chevron(double x, double y, bool up)
{
    // For a chevron that is not up, the stroke's middle lies at y = 0.68 for x = 0.5 and at 0.68 -
    // 0.3 * 0.8 = 0.44 for x = 0.2. With up, y is mirrored, so the tip moves to 0.32 and the same
    // formula serves both.
    const double v = up ? 1.0 - y : y;  // distance along the point's direction
    const double apex = 0.68 - std::fabs(x - 0.5) * 0.8;
    return std::fabs(x - 0.5) < 0.34 && std::fabs(v - apex) < 0.09;
}

bool Cross(double x, double y)
{
    // The terms reduce to |x - y| and |x + y - 1|, which are zero on the two diagonals. The point
    // (0.3, 0.7) gives a = 0.4 and b = 0, so it lies on the second stroke. The 0.3 limits cut the
    // arms short of the image's edge.
    const double a = std::fabs((x - 0.5) - (y - 0.5)), b = std::fabs((x - 0.5) + (y - 0.5));
    return std::fabs(x - 0.5) < 0.3 && std::fabs(y - 0.5) < 0.3 && (a < 0.09 || b < 0.09);
}

// x in 0..1 across a 3:2 image; a prompt "> _".
bool Prompt(double x, double y, double left, double width)
{
    // Maps the band from left to left + width onto 0..1, so one drawing fits both targets. Only x
    // is rescaled; y stays a fraction of the image height, which keeps the prompt at the same
    // height in both.
    const double u = (x - left) / width;
    const bool chevron = u > 0.05 && u < 0.45 && std::fabs(y - 0.5) < 0.22 &&
                         std::fabs((u - 0.05) * 1.1 - std::fabs(y - 0.5) - 0.0) < 0.1;
    const bool bar = u > 0.55 && u < 0.95 && y > 0.64 && y < 0.74;
    return chevron || bar;
}

bool RoundedOutline(double x, double y, double x0, double y0, double x1, double y1, double line)
{
    const bool inside = x > x0 && x < x1 && y > y0 && y < y1;
    // The image is 3:2, so a fraction of its height covers fewer pixels than the same fraction of
    // its width. The factor 1.5 evens this out: at 18 by 12 a line of 0.06 is 1.08 pixels wide at
    // the sides and 0.09 * 12 = 1.08 at top and bottom.
    const bool inner = x > x0 + line && x < x1 - line && y > y0 + line * 1.5 && y < y1 - line * 1.5;
    // Cut the corners a little so the box reads as rounded.
    const double cx = std::min(x - x0, x1 - x), cy = std::min(y - y0, y1 - y);
    return inside && !inner && cx + cy > line * 1.2;
}

bool SimulatorTarget(double x, double y)
{
    // The prompt spans 0.26 to 0.74, which leaves 0.10 to the box on either side.
    return RoundedOutline(x, y, 0.16, 0.04, 0.84, 0.96, 0.06) || Prompt(x, y, 0.26, 0.48);
}

bool DeviceTarget(double x, double y)
{
    // The prompt on the left, a small device (screen in a case) on the right.
    const bool device = RoundedOutline(x, y, 0.60, 0.14, 0.96, 0.86, 0.05) ||
                        (x > 0.66 && x < 0.90 && y > 0.28 && y < 0.56);
    // The prompt's band ends at 0.04 + 0.46 = 0.50, clear of the case that begins at 0.60.
    return device || Prompt(x, y, 0.04, 0.46);
}

} // namespace

// ---- construction ----

ConsoleFrame::ConsoleFrame(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Console", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame")
{
    bell = [] { wxBell(); };
    SetDoubleBuffered(true);
    // OnIdle depends on this flag: without it, lines queued by other threads would stay in
    // gPending.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);  // the app sends idle only where asked
    {
        std::lock_guard<std::mutex> lock(gConsoleLock);
        // From here on other threads can queue lines. They wait for OnIdle, which is bound near
        // the end of the constructor, when the log control exists.
        gConsole = this;
    }
    mainSizer = new wxBoxSizer(wxVERTICAL);

    // Find bar.
    findBar = new VWX::VXBox(this, 2);
    auto* barSizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    search = new wxSearchCtrl(findBar, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "Search");
    search->SetMinSize(wxSize(240, search->GetBestSize().y));
    search->ShowCancelButton(false);
    row->Add(search, 0, wxALL | wxALIGN_CENTER_VERTICAL, 6);
    auto chevron = [](bool up) { return [up](double x, double y) { return Chevron(x, y, up); }; };
    vxButton* previous = MakeButton("Find Previous", VWX::ToolIcons::Draw(16, 16, chevron(true)),
                                    VWX::ToolIcons::Draw(32, 32, chevron(true)), ID_FindPrevious);
    vxButton* next = MakeButton("Find Next", VWX::ToolIcons::Draw(16, 16, chevron(false)),
                                VWX::ToolIcons::Draw(32, 32, chevron(false)), ID_FindNext);
    closeFindButton = MakeButton("Close Find", VWX::ToolIcons::Draw(16, 16, Cross), VWX::ToolIcons::Draw(32, 32, Cross),
                                 ID_CloseFind);
    // MakeButton creates its buttons as children of the frame. They must belong to the find bar,
    // whose sizer places them and whose hiding has to hide them too.
    for (vxButton* b : {previous, next, closeFindButton})
        b->Reparent(findBar);
    row->Add(previous, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 6);
    row->Add(next, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 6);
    row->Add(closeFindButton, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 12);
    barSizer->Add(row, 0, wxEXPAND);
    barSizer->Add(new VWX::VXBox(findBar, 0), 0, wxEXPAND);
    findBar->SetSizer(barSizer);
    mainSizer->Add(findBar, 0, wxEXPAND);
    // Hidden through the sizer, so the bar takes no room until ShowFindBar shows it.
    mainSizer->Hide(findBar);

    wxAcceleratorEntry keys[] = {{wxACCEL_NORMAL, WXK_ESCAPE, ID_CloseFind},
                                 {wxACCEL_CTRL, 'G', ID_FindNext},
                                 {wxACCEL_CTRL | wxACCEL_SHIFT, 'G', ID_FindPrevious}};
    SetAcceleratorTable(wxAcceleratorTable(3, keys));

    // Log. No size of its own: a size given here would be its minimum, and
    // a restored console is made at least as tall as its parts' minimum.
    log = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_NOHIDESEL | wxBORDER_NONE,
                         wxDefaultValidator, "text");
    log->SetFont(LoadConsoleFont());
    mainSizer->Add(log, 1, wxEXPAND);
    mainSizer->Add(new VWX::VXBox(this, 0), 0, wxEXPAND);

    // Command row.
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                              "panel");
    auto* commandSizer = new wxBoxSizer(wxHORIZONTAL);
    commandSizer->AddSpacer(8);
    // MakeButton sets no source image when the bitmap is invalid. The 3:2 target image is
    // therefore set below, and the tint and best-size steps are repeated for it.
    targetButton = MakeButton("Command Target", wxBitmap(), wxBitmap(), ID_ToggleTarget);
    targetButton->Reparent(panel);
    targetButton->sourceBitmap = TargetImage(Simulator);
    targetButton->UpdateTint();
    targetButton->InvalidateBestSize();
    commandSizer->Add(targetButton, 0, wxTOP | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 4);
    entry = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxTE_PROCESS_ENTER | wxBORDER_NONE, wxDefaultValidator, "text");
    entry->SetHint("Enter Command");
    wxFont entryFont = LoadConsoleFont();
    // Takes the typeface of the log but the entry's own size, read before SetFont replaces it, so
    // a large log font does not make the command row taller.
    entryFont.SetPointSize(entry->GetFont().GetPointSize());
    entry->SetFont(entryFont);
    entry->SetBackgroundColour(wxTransparentColour);
    commandSizer->Add(entry, 1, wxALL | wxALIGN_CENTER_VERTICAL, 8);
    panel->SetSizer(commandSizer);
    mainSizer->Add(panel, 0, wxEXPAND);

    SetSizer(mainSizer);
    entry->SetFocus();

    SetName("consoleFrame");
    // The default size and the centring apply only when the call reports that it restored nothing;
    // otherwise they would overwrite the restored place.
    if (!VWX::RestoreToolWindowGeometry(this, "consoleFrame")) {
        SetSize(700, 400);
        Centre();
    }
    SetMinSize(wxSize(400, 200));

    // This local hides the member of the same name, the command target, for the rest of the
    // constructor. The chain takes ownership of it, so deleting the chain in Detach deletes it as
    // well.
    auto* target = new ConsoleLogTarget;
    // Captures nothing on purpose: Post looks up gConsole at the time of the call, so a record
    // that comes after Detach is dropped instead of reaching a dead window.
    target->sink = [](int level, const wxString& text) { Post(level, text, false); };
    logChain = new wxLogChain(target);

    // Set after the log control exists, because a line logged on the main thread is appended at
    // once, not queued.
    platform_setConsoleSink(&ConsoleFrame::Log);

    auto* menu = new wxMenu;
    menu->Append(ID_FindInLog, "Find in Log...\tCtrl-F");
    menu->AppendSeparator();
    menu->Append(ID_ClearLog, "Clear Log\tCtrl-K");
    auto* bar = new wxMenuBar;
    bar->Append(menu, "&Action");
    SetMenuBar(bar);

    Bind(wxEVT_MENU, &ConsoleFrame::OnFindInLog, this, ID_FindInLog);
    Bind(wxEVT_MENU, &ConsoleFrame::OnClearLog, this, ID_ClearLog);
    // Accelerators send menu events and buttons send button events. The find actions share their
    // ids between the two, so each of them is bound for both kinds.
    Bind(wxEVT_MENU, &ConsoleFrame::OnFindNext, this, ID_FindNext);
    Bind(wxEVT_MENU, &ConsoleFrame::OnFindPrevious, this, ID_FindPrevious);
    Bind(wxEVT_MENU, &ConsoleFrame::OnCloseFind, this, ID_CloseFind);
    Bind(wxEVT_BUTTON, &ConsoleFrame::OnFindNext, this, ID_FindNext);
    Bind(wxEVT_BUTTON, &ConsoleFrame::OnFindPrevious, this, ID_FindPrevious);
    Bind(wxEVT_BUTTON, &ConsoleFrame::OnCloseFind, this, ID_CloseFind);
    Bind(wxEVT_BUTTON, &ConsoleFrame::OnToggleTarget, this, ID_ToggleTarget);
    search->Bind(wxEVT_SEARCH, &ConsoleFrame::OnFindNext, this);
    search->Bind(wxEVT_SEARCH_CANCEL, &ConsoleFrame::OnSearchCancel, this);
    search->Bind(wxEVT_TEXT, &ConsoleFrame::OnSearchText, this);
    entry->Bind(wxEVT_KEY_DOWN, &ConsoleFrame::OnCommandKeyDown, this);
    entry->Bind(wxEVT_CHAR, &ConsoleFrame::OnCommandChar, this);
    entry->Bind(wxEVT_TEXT_ENTER, &ConsoleFrame::OnCommand, this);
    Bind(wxEVT_IDLE, &ConsoleFrame::OnIdle, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &ConsoleFrame::OnSysColourChanged, this);
    // Comes last because it restyles log and entry, which must both exist by now.
    ApplyColours();
}

ConsoleFrame::~ConsoleFrame()
{
    // A parent that deletes its children calls no overridden Destroy.
    Detach();
}

bool ConsoleFrame::Destroy()
{
    // The toolkit does not delete a top-level window here but a little later, from its idle
    // handling. Detaching first keeps lines that arrive in between away from a window on its way
    // out.
    Detach();
    return wxFrame::Destroy();
}

// Runs twice when Destroy is followed by the destructor. The second run finds that gConsole is not
// this console and leaves at once, so it cannot take the sink away from a console created in the
// meantime.
void ConsoleFrame::Detach()
{
    {
        std::lock_guard<std::mutex> lock(gConsoleLock);
        if (gConsole != this)
            return;
        gConsole = nullptr;
        // Swapping with an empty vector also frees the storage, which clear() would keep. It
        // happens under the same lock as the pointer's reset, so no thread can slip a line in
        // between the two.
        std::vector<PendingLine>().swap(gPending);  // a late line is dropped with its window
    }
    // Follows the reset of gConsole, so a line still coming through the sink finds no console in
    // Post and is dropped.
    platform_setConsoleSink(nullptr);
    // Deleting the chain puts the previous toolkit log target back. The
    // toolkit's clean-up deletes the active target itself, so a console
    // destroyed after it (its window never closed) finds the chain gone.
    if (logChain && wxLog::GetActiveTarget() == logChain)
        delete logChain;
    logChain = nullptr;
}

vxButton* ConsoleFrame::MakeButton(const wxString& tip, const wxBitmap& small, const wxBitmap& large, int id)
{
    auto* button = new vxButton(this, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 2, wxDefaultValidator,
                                "button");
    button->tintSource = true;
    // A scale of 1.0 takes the small drawing; 1.25 or 2.0 takes the large one.
    wxBitmap chosen = GetContentScaleFactor() > 1.1 ? large : small;
    if (chosen.IsOk())
        button->sourceBitmap = VWX::BitmapForWindow(this, chosen);
    button->SetToolTip(tip);
    button->UpdateTint();
    button->InvalidateBestSize();
    return button;
}

wxBitmap ConsoleFrame::TargetImage(CommandTarget which)
{
    // Both sizes, 18 by 12 and 36 by 24, keep the 3:2 shape that RoundedOutline's line widths rely
    // on.
    const bool large = GetContentScaleFactor() > 1.1;
    wxBitmap image =
        VWX::ToolIcons::Draw(large ? 36 : 18, large ? 24 : 12, which == Device ? DeviceTarget : SimulatorTarget);
    return VWX::BitmapForWindow(this, image);
}

bool ConsoleFrame::IsFindBarShown() const { return findBar->IsShown(); }

// ---- lines ----

wxColour ConsoleFrame::LevelColour(int level, bool dark)
{
    static const wxColour light[] = {wxColour("#7e8087"), wxColour("#3689e6"), wxColour("#d48e15"),
                                     wxColour("#c6262e")};
    static const wxColour night[] = {wxColour("#abacae"), wxColour("#64baff"), wxColour("#ffe16b"),
                                     wxColour("#ed5353")};
    // Level 0 and unknown levels give an invalid colour, which AppendStyled reads as "keep the
    // default style". Level 3 in the light theme gives light[2], since the tables start at level
    // 1.
    if (level < 1 || level > 4)
        return wxColour();
    return dark ? night[level - 1] : light[level - 1];
}

void ConsoleFrame::Log(int level, const char* text)
{
    if (text && *text)
        Post(level, wxString::FromUTF8(text), true);
}

void ConsoleFrame::Log(int level, const wxString& text) { Post(level, text, true); }

// The main thread appends at once and the others queue, so a main-thread line can appear ahead of
// lines that were logged earlier elsewhere and still wait for the idle pass. Order holds within
// the queue, not between the two ways.
void ConsoleFrame::Post(int level, const wxString& text, bool echo)
{
    if (text.empty())
        return;
    if (wxThread::IsMain()) {
        if (gConsole)
            gConsole->AppendStyled(level, text, echo);
        return;
    }
    std::lock_guard<std::mutex> lock(gConsoleLock);
    if (!gConsole)
        return;
    gPending.push_back({level, text, echo});
    // Only the line that makes the queue non-empty wakes the GUI thread: three lines before one
    // idle pass cause one wake-up. This works because OnIdle takes the whole queue, so the next
    // line finds it empty and wakes again.
    if (gPending.size() == 1)
        wxWakeUpIdle();  // under the lock: a console lives, so does the app
}

void ConsoleFrame::OnIdle(wxIdleEvent& event)
{
    // Skipped first, so the toolkit's own idle work goes on even when this handler returns early.
    event.Skip();
    std::vector<PendingLine> lines;
    {
        std::lock_guard<std::mutex> lock(gConsoleLock);
        if (gConsole != this)
            return;
        // The swap takes the batch in one step and the lock ends with this block, so logging
        // threads need not wait while the text control appends.
        lines.swap(gPending);
    }
    // Lines that come meanwhile wake the next pass; the toolkit's own events
    // get their turn in between.
    for (const PendingLine& line : lines)
        AppendStyled(line.level, line.text, line.echo);
}

void ConsoleFrame::AppendStyled(int level, const wxString& text, bool echo)
{
    // Tested for each line, since the console may be detached while a batch from OnIdle is still
    // being appended.
    if (gConsole != this || text.empty())
        return;
    const wxColour colour = LevelColour(level, wxSystemSettings::GetAppearance().IsDark());
    if (colour.IsOk())
        log->SetDefaultStyle(wxTextAttr(colour));
    // An error brings up even a hidden console. This includes the toolkit's errors, which
    // ConsoleLogTarget maps to 4.
    if (level == 4) {
        Show();
        Raise();
    }
    if (echo)
        Echo(text);
    log->AppendText(text);
    // Back to the normal text colour before anything else is added: plain lines and AppendText set
    // no colour of their own and would otherwise take on this line's.
    log->SetDefaultStyle(wxTextAttr(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT)));
    if (echo)
        Echo("\n");
    log->AppendText("\n");
    BoundLog();
}

// Writes to the control directly, without Post's queue, so it must be called on the GUI thread.
void ConsoleFrame::AppendText(const wxString& text)
{
    Echo(text);
    log->AppendText(text);
    BoundLog();
}

void ConsoleFrame::BoundLog()
{
    const long lines = log->GetNumberOfLines();
    if (lines <= kLogLines)
        return;
    const long cut = log->XYToPosition(0, lines - (kLogLines - kLogLinesDropped));
    // A position that cannot be found comes back as -1, and then nothing is removed.
    if (cut > 0)
        log->Remove(0, cut);
    malloc_trim(0); // the text store's freed blocks go back to the system
}

void ConsoleFrame::ClearLog()
{
    log->Clear();
    malloc_trim(0);
}

void ConsoleFrame::SetLogFont(const wxFont& font)
{
    log->SetFont(font);
    wxTextAttr style = log->GetDefaultStyle();
    style.SetFont(font);
    // The style carries the default text colour as well as the font, so earlier lines lose the
    // colour of their level here.
    log->SetStyle(0, log->GetLastPosition(), style);
    // The toolkit fills attributes missing from a new default style from the previous one.
    // AppendStyled can therefore set a colour alone and keep this font and background.
    log->SetDefaultStyle(style);
}

void ConsoleFrame::ApplyColours()
{
    const wxColour listText = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    const wxColour listBack = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    entry->SetBackgroundColour(GetBackgroundColour());
    // Must come before SetLogFont, which reads the default style back and applies it to the whole
    // text; in the other order the old lines would keep the previous theme's colours.
    log->SetDefaultStyle(wxTextAttr(listText, listBack, log->GetFont()));
    log->SetBackgroundColour(listBack);
    // Reads the stored setting again, so a font passed to SetLogFont but not saved is replaced
    // here.
    SetLogFont(LoadConsoleFont());
    Refresh();
}

void ConsoleFrame::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    ApplyColours();
    event.Skip();
}

// ---- search ----

// The next or previous match from the selection; a bell and one more try
// from the other end when there is none.
void ConsoleFrame::Find(bool forward, bool wrapped)
{
    const wxString needle = search->GetValue();
    if (needle.empty()) {
        bell();
        return;
    }
    // Without a selection both ends are the insertion point, so the search starts at the caret.
    long from = 0, to = 0;
    log->GetSelection(&from, &to);
    const wxString text = log->GetValue();
    const long at = forward ? ConsoleSearch::Next(text, needle, from, to, wrapped)
                            : ConsoleSearch::Previous(text, needle, from, to, wrapped);
    if (at >= 0) {
        if (forward)
            log->ShowPosition(at);
        log->SetSelection(at, at + long(needle.length()));
        if (!forward)
            log->ShowPosition(at);
        return;
    }
    // Rings when the search runs past an end, and again if the retry finds nothing either: a text
    // that occurs nowhere rings twice. The retry passes wrapped as true, which ends the recursion.
    bell();
    if (!wrapped)
        Find(forward, true);
}

// Tells whether the bar's visibility changed; OnCloseFind uses this to know whether there was
// anything to close.
bool ConsoleFrame::ShowFindBar(bool show, bool focus)
{
    bool changed = false;
    if (findBar->IsShown() != show) {
        if (!show) {
            // Setting the value sends a text event, so OnSearchText takes the cancel button away
            // as well.
            search->SetValue(wxString());
            mainSizer->Hide(findBar);
            long from = 0, to = 0;
            log->GetSelection(&from, &to);
            // Collapses the selection to its start, so the last match is no longer marked: a match
            // at 40 to 45 leaves the caret at 40.
            log->SetSelection(from, from);
        } else {
            mainSizer->Show(findBar);
        }
        // Showing or hiding a sizer item does not move the others; the log gains or gives up the
        // room only with this layout.
        mainSizer->Layout();
        changed = true;
    }
    // Independent of the change above, so asking for the bar while it is open puts the focus back
    // into the search field.
    if (show && focus)
        search->SetFocus();
    return changed;
}

void ConsoleFrame::OnFindNext(wxCommandEvent&) { Find(true, false); }

void ConsoleFrame::OnFindPrevious(wxCommandEvent&) { Find(false, false); }

void ConsoleFrame::OnSearchCancel(wxCommandEvent&)
{
    const long caret = log->GetInsertionPoint();
    log->SetSelection(caret, caret);
    search->SetValue(wxString());
}

void ConsoleFrame::OnSearchText(wxCommandEvent& event)
{
    search->ShowCancelButton(!search->GetValue().empty());
    event.Skip();
}

void ConsoleFrame::OnCloseFind(wxCommandEvent& event)
{
    // Escape closes an open bar first. With no bar to close, the skipped event lets the key go on
    // to the focused control, where OnCommandChar clears the entry.
    if (!ShowFindBar(false, false))
        event.Skip();
}

void ConsoleFrame::OnFindInLog(wxCommandEvent&)
{
    Show();
    Raise();
    ShowFindBar(true, true);
}

void ConsoleFrame::OnClearLog(wxCommandEvent&) { ClearLog(); }

// ---- history and commands ----

void ConsoleFrame::StepHistory(bool older)
{
    wxString text;
    if (!history.Step(older, &text)) {
        entry->Clear();
        return;
    }
    entry->SetValue(text);
    // SetValue puts the insertion point at the start; at the end, the user can go on typing after
    // the recalled command.
    entry->SetInsertionPointEnd();
}

wxString ConsoleFrame::TakeCommand()
{
    const wxString text = entry->GetValue();
    entry->Clear();
    if (!text.empty())
        history.Add(text);
    return text;
}

// The two arrow keys are not skipped, so the text control does not act on them too; other keys
// must be skipped or typing would stop working.
void ConsoleFrame::OnCommandKeyDown(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_UP)
        StepHistory(true);
    else if (event.GetKeyCode() == WXK_DOWN)
        StepHistory(false);
    else
        event.Skip();
}

void ConsoleFrame::OnCommandChar(wxKeyEvent& event)
{
    const int c = event.GetKeyCode();
    if (c == WXK_ESCAPE || c == 21) {
        entry->Clear();
        history.EndWalk();
        return;
    }
    event.Skip();
}

void ConsoleFrame::OnToggleTarget(wxCommandEvent&)
{
    target = target == Simulator ? Device : Simulator;
    // Both target images have the same size at a given scale, so the button's best size stays
    // valid and needs no new reckoning.
    targetButton->sourceBitmap = TargetImage(target);
    targetButton->UpdateTint();
}

void ConsoleFrame::OnCommand(wxCommandEvent&)
{
    wxString text = TakeCommand();
    if (text.empty()) {
        // Enter on an empty entry runs a command from the history again: the step puts it into the
        // entry and TakeCommand takes it out, adding it to the history once more. If the history
        // yields nothing, the text is still empty and nothing runs.
        StepHistory(true);
        text = TakeCommand();
        if (text.empty())
            return;
    }
    // The port's state and the target go in as plain values, so the choice needs no window. The
    // cases below use route.text, not the text as typed.
    const ConsoleRoute route = RouteConsoleCommand(text, VantorixSerialIsOpen(), target == Device);
    switch (route.kind) {
    case ConsoleRoute::DeviceLine:
        // The temporary UTF-8 string lives until the end of this statement, so the pointer is good
        // for the call only.
        VantorixSerialWriteLine(route.text.utf8_string().c_str());
        break;
    case ConsoleRoute::GameMessage:
        system_serialMessageReceived(route.text.utf8_string().c_str());
        break;
    case ConsoleRoute::Bell:
        bell();
        break;
    case ConsoleRoute::DeviceEval:
        EvalOnDevice(route.text);
        break;
    case ConsoleRoute::SimulatorEval:
        EvalInSimulator(route.text);
        break;
    }
}

void ConsoleFrame::EvalOnDevice(const wxString& code)
{
    if (!VantorixSerialIsOpen()) {
        Log(1, wxString("Device is not available"));
        return;
    }
    std::vector<unsigned char> chunk;
    std::string error;
    // Compiling on this side shows a faulty command's error in the log, and nothing is sent to the
    // device.
    if (!CompileConsoleChunk(code, &chunk, &error)) {
        Log(4, wxString::FromUTF8(error));
        return;
    }
    // The chunk is binary and may hold zeros and line ends, so its length goes first: a chunk of
    // 120 bytes is sent as "eval 120", a line end, then exactly those 120 bytes. The header must
    // precede the chunk.
    const std::string header = "eval " + std::to_string(chunk.size()) + "\n";
    VantorixSerialWrite(header.data(), header.size());
    VantorixSerialWrite(chunk.data(), chunk.size());
    Log(1, "> " + code);
}

void ConsoleFrame::EvalInSimulator(const wxString& code)
{
    lua_State* L = gameLuaState;
    if (L == nullptr) {
        Log(3, wxString("Lua is not available"));
        return;
    }
    if (sim_isSystemGame()) {
        Log(1, wxString("Cannot debug system apps"));
        return;
    }
    // Logged before the code runs, so whatever the command prints stands below it.
    Log(1, "> " + code);
    std::string error;
    if (!EvalConsoleChunk(L, code, &error))
        Log(4, wxString::FromUTF8(error));
}
