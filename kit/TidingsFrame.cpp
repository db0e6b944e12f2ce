// The notice window. Hidden until its page has loaded; a page that fails to
// load closes the window, so its owner forgets it and a later check starts
// afresh.
#include "kit/TidingsFrame.h"
#include "kit/NoticePage.h"
#include "kit/ServiceHosts.h"
#include "kit/Theme.h"
#include "kit/Tidings.h"
#include "kit/VXBox.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace VWX {

// Read only in the constructor, so a change affects frames made afterwards.
bool TidingsFrame::useWebView = true;

bool TidingsFrame::MayNavigateTo(const wxString& url) { return IsNoticeURLAllowed(url); }

// The notice must already hold its answer, since page, caption and button link are read here. With
// a web view the window waits for hooks.loaded; without one it shows at the end. When
// showWhenReady is false, the owner has to call Show.
TidingsFrame::TidingsFrame(wxWindow* parent, Tidings* notice, bool showWhenReady)
    : wxFrame(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE,
              "frame"),
      notice(notice)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    const wxString page = notice->GetURL();
    if (useWebView && !page.empty()) {
        NoticePageHooks hooks;
        hooks.titleChanged = [this](const wxString& title) { SetTitle(title); };
        if (showWhenReady)
            hooks.loaded = [this] { Show(); };
        hooks.mayNavigate = [](const wxString& url) { return MayNavigateTo(url); };
        hooks.loadFailed = [this](const wxString& url) { OnLoadError(url); };
        webView = MakeNoticePage(this, page, wxSize(720, 412), hooks);
    }
    // webView is null when useWebView is off, the page address is empty or MakeNoticePage returned
    // none; the plain text then takes its place.
    if (webView) {
        column->Add(webView, 0, 0, 0);
    } else {
        const wxString site = OnlineServiceURL(OnlineService::Site, "/");
        wxString text = _("An update is available.");
        if (!site.empty())
            text += "\n" + wxString::Format(_("Please visit %s for more information."), site);
        column->Add(new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText"), 0,
                    wxALL, 12);
    }
    column->Add(new VXBox(this, 0), 0, wxEXPAND);

    // Six columns: balance panel, stretch, Continue, extra button, stretch, check box. Only the
    // two stretch columns take up spare width, so the buttons stay centred while the outer columns
    // are equally wide.
    auto* row = new wxFlexGridSizer(6, 0, 0);
    row->AddGrowableCol(0, 0);
    row->AddGrowableCol(1, 1);
    row->AddGrowableCol(4, 1);
    row->AddGrowableCol(5, 0);
    balancePanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    balancePanel->Hide();
    row->Add(balancePanel, 0, wxLEFT | wxRIGHT, 12);
    row->AddStretchSpacer(1);
    auto* continueButton = new wxButton(this, wxID_ANY, _("Continue"), wxDefaultPosition, wxDefaultSize, 0,
                                        wxDefaultValidator, "button");
    continueButton->SetDefault();
    continueButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    row->Add(continueButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 6);
    if (!notice->GetButtonCaption().empty() && !notice->GetButtonURL().empty()) {
        extraButton = new wxButton(this, wxID_ANY, notice->GetButtonCaption(), wxDefaultPosition, wxDefaultSize, 0,
                                   wxDefaultValidator, "button");
        StyleDialogButton(extraButton);
        extraButton->Bind(wxEVT_BUTTON, &TidingsFrame::OnButton, this);
        row->Add(extraButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 6);
    } else {
        // An empty cell stands in for the extra button; without it the stretch and the check box
        // would each move one column to the left.
        row->Add(0, 0);
    }
    row->AddStretchSpacer(1);
    checkBox = new wxCheckBox(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "check");
    checkBox->Hide();
    balancePanel->SetMinSize(checkBox->GetSize());
    row->Add(checkBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 12);
    column->Add(row, 0, wxEXPAND);
    SetSizer(column);
    Centre(wxBOTH);
    if (!webView && showWhenReady)
        Show();
}

// The destructor of Tidings is private, so the notice can go only this way; a worker still running
// is detached, not waited for.
TidingsFrame::~TidingsFrame()
{
    if (notice)
        notice->CancelAndDelete();
}

// The label goes in first because the best size depends on it. The panel and the check box are
// shown or hidden together, which keeps the buttons centred; Fit then resizes the window to the
// changed row.
void TidingsFrame::ShowCheckBox(const wxString& label, bool show)
{
    checkBox->SetLabel(label);
    balancePanel->SetMinSize(checkBox->GetBestSize());
    checkBox->Show(show);
    balancePanel->Show(show);
    Fit();
}

// Reached through hooks.loadFailed. Once the window is visible, errors no longer close it.
void TidingsFrame::OnLoadError(const wxString& url)
{
    // A vetoed navigation reports an error too; only the notice page's own
    // failure ends the window.
    if (!IsShown() && url == notice->GetURL())
        Close();
}

void TidingsFrame::OnButton(wxCommandEvent&)
{
    // An empty link starts no browser, but the window closes either way. The busy cursor lasts
    // only for the launch, as it ends with the inner block.
    const wxString url = notice->GetButtonURL();
    if (!url.empty()) {
        wxBusyCursor busy;
        wxLaunchDefaultBrowser(url);
    }
    Close();
}

} // namespace VWX
