// The console window: every line the simulator has to say (game output, the
// runtime's log, device lines, notes of the tools, the toolkit's log), in its
// level's colour, with a find bar; and a command entry whose Lua runs in the
// game or is compiled and sent to a connected device. One per process; it is
// the runtime's console sink while it lives. Lines from other threads wait
// under the lock that guards the one-console pointer and are appended at the
// console's next idle pass; the pointer and the waiting lines are cleared
// before the window goes, so a late line is dropped rather than sent to a
// freed window.
#pragma once
#include "console/ConsoleCommands.h"
#include <cstdint>
#include <functional>
#include <wx/frame.h>

class wxLogChain;
class wxSearchCtrl;
class wxTextCtrl;
class wxIdleEvent;
class vxButton;

namespace VWX {
class VXBox;
}

class ConsoleFrame : public wxFrame {
public:
    enum CommandTarget : uint16_t { Simulator = 0, Device = 1 };

    explicit ConsoleFrame(wxWindow* parent);
    ~ConsoleFrame() override;
    bool Destroy() override;

    // Game output: to standard output unchanged and to the log, no line end added.
    void AppendText(const wxString& text);
    void ClearLog();
    // Restyles the whole log in the default colours with the font.
    void SetLogFont(const wxFont& font);

    // The runtime's console sink; any thread. Nothing while no console exists.
    static void Log(int level, const char* text);
    static void Log(int level, const wxString& text);
    // The text colour of a level (invalid for plain lines).
    static wxColour LevelColour(int level, bool dark);

    // The log keeps the newest lines: past kLogLines the oldest kLogLinesDropped
    // go at once, so a game that prints every frame cannot grow it for ever
    // and the cost of the cut is shared by many lines.
    static constexpr long kLogLines = 10000;
    static constexpr long kLogLinesDropped = 1000;

    // ---- for tests: what a user sees and does ----
    wxTextCtrl* GetLogControl() const { return log; }
    wxTextCtrl* GetCommandEntry() const { return entry; }
    wxSearchCtrl* GetSearchField() const { return search; }
    bool IsFindBarShown() const;
    CommandTarget GetCommandTarget() const { return target; }
    const ConsoleHistory& GetHistory() const { return history; }
    // Rings the bell; tests count it.
    std::function<void()> bell;

    enum {
        ID_FindInLog = wxID_HIGHEST + 600,
        ID_ClearLog,
        ID_FindNext,
        ID_FindPrevious,
        ID_CloseFind,
        ID_ToggleTarget
    };

private:
    static void Post(int level, const wxString& text, bool echo);
    void AppendStyled(int level, const wxString& text, bool echo = true);
    void ApplyColours();
    void BoundLog();
    void Find(bool forward, bool wrapped);
    bool ShowFindBar(bool show, bool focus);
    void StepHistory(bool older);
    wxString TakeCommand();
    void EvalOnDevice(const wxString& code);
    void EvalInSimulator(const wxString& code);
    void Detach();
    vxButton* MakeButton(const wxString& tip, const wxBitmap& small, const wxBitmap& large, int id);
    wxBitmap TargetImage(CommandTarget which);

    void OnFindNext(wxCommandEvent& event);
    void OnFindPrevious(wxCommandEvent& event);
    void OnSearchCancel(wxCommandEvent& event);
    void OnSearchText(wxCommandEvent& event);
    void OnCloseFind(wxCommandEvent& event);
    void OnFindInLog(wxCommandEvent& event);
    void OnClearLog(wxCommandEvent& event);
    void OnToggleTarget(wxCommandEvent& event);
    void OnCommandKeyDown(wxKeyEvent& event);
    void OnCommandChar(wxKeyEvent& event);
    void OnCommand(wxCommandEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);

    wxTextCtrl* log = nullptr;
    wxTextCtrl* entry = nullptr;
    wxLogChain* logChain = nullptr;
    wxSizer* mainSizer = nullptr;
    VWX::VXBox* findBar = nullptr;
    wxSearchCtrl* search = nullptr;
    vxButton* closeFindButton = nullptr;
    vxButton* targetButton = nullptr;
    CommandTarget target = Simulator;
    ConsoleHistory history;
};
