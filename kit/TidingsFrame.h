// TidingsFrame: one notice in a window: its page in a web view, "Continue",
// an optional button that opens a second address in the browser, and a
// check box (shown for start-up checks) to stop the notice coming back.
// The page may navigate only to allowed https addresses; everything else,
// the simulator's own link scheme included, is vetoed.
#pragma once
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/panel.h>

class wxButton;

namespace VWX {

class Tidings;

class TidingsFrame : public wxFrame {
public:
    // Takes over notice (deleted with CancelAndDelete by the destructor).
    TidingsFrame(wxWindow* parent, Tidings* notice, bool showWhenReady);
    ~TidingsFrame() override;

    void ShowCheckBox(const wxString& label, bool show);
    bool IsChecked() const { return checkBox->IsChecked(); }
    Tidings* GetNotice() const { return notice; }
    // The web page (kit/NoticePage.h), or null when the plain text shows.
    wxWindow* GetWebView() const { return webView; }
    wxButton* GetExtraButton() const { return extraButton; }
    wxCheckBox* GetCheckBox() const { return checkBox; }
    // Whether the page may go to url (also asked for every navigation).
    static bool MayNavigateTo(const wxString& url);

    // False makes frames without a web view (tests on machines without one).
    static bool useWebView;

private:
    void OnLoadError(const wxString& url);
    void OnButton(wxCommandEvent& event);

    Tidings* notice;
    wxWindow* webView = nullptr;
    wxCheckBox* checkBox = nullptr;
    wxPanel* balancePanel = nullptr;
    wxButton* extraButton = nullptr;
};

} // namespace VWX
