// The main window's Help menu and online services: help pages, the About
// box, the notice check and its window, the account link and registration
// dialog, the mailing-list sign-up and the "Launch" usage signal.
#include "window/MainFrame.h"
#include "app/AppVersion.h"
#include "console/ConsoleFrame.h"
#include "memory/MemoryFrame.h"
#include "online/OnlineRules.h"
#include "shared/PauseReason.h"
#include "online/RegistrationDialog.h"
#include "online/RegistrationLink.h"
#include "app/SDKPaths.h"
#include "sampler/SamplerFrame.h"

#include "kit/Analytics.h"
#include "kit/FaceArtwork.h"
#include "kit/Theme.h"
#include "kit/ServiceHosts.h"
#include "kit/Tidings.h"
#include "kit/TidingsFrame.h"

#include <wx/aboutdlg.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

namespace {

// An empty address counts as a failure just like a browser that will not start, so callers can
// pass the result of OnlineServiceURL straight in without testing it. The bell is the only sign
// the user gets.
void OpenInBrowser(const wxString& url)
{
    if (url.empty() || !wxLaunchDefaultBrowser(url, wxBROWSER_NOBUSYCURSOR))
        wxBell();
}

} // namespace

void MainFrame::OnHelp(wxCommandEvent& event)
{
    // The help command goes to the online manual; the two "Inside Vantorix" commands open pages
    // from the SDK folder instead. Of those, an id other than ID_InsideVantorixC falls to the
    // plain "Inside Vantorix.html".
    if (event.GetId() == wxID_HELP) {
        OpenInBrowser(VWX::OnlineServiceURL(VWX::OnlineService::Help, "/manual/simulator/"));
        return;
    }
    static const SDKPaths paths; // made once, kept for the process
    const wxString root = paths.Subdirectory(wxString());
    // With no SDK folder the command ends silently, while a missing page inside an existing folder
    // rings the bell.
    if (!wxFileName::DirExists(root))
        return;
    const wxString name = event.GetId() == ID_InsideVantorixC ? "Inside Vantorix with C.html" : "Inside Vantorix.html";
    const wxFileName document(root, name);
    if (document.FileExists())
        OpenInBrowser(wxFileName::FileNameToURL(document));
    else
        wxBell();
}

void MainFrame::OnAbout(wxCommandEvent&)
{
    SetPaused(true, Modal);
    wxAboutDialogInfo info;
    info.SetName(VX_APP_NAME);
    info.SetVersion(wxString::Format("%s (%s)", VX_RELEASE, VX_BUILD));
    info.SetDescription("The desktop simulator of the Vantorix handheld console.");
    info.SetCopyright("(C) Ormel");
    // Without an icon the toolkit shows its missing-image placeholder.
    wxBitmap art = VWX::FaceArtwork("icon_device@2x");
    if (art.IsOk()) {
        // Tinting with the window text colour keeps the icon readable on light and dark themes.
        // The detour through wxImage is needed because the smooth rescaling to 72 by 72 works on
        // images, not bitmaps.
        wxImage large = VWX::TintBitmap(art, wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)).ConvertToImage();
        large.Rescale(72, 72, wxIMAGE_QUALITY_HIGH);
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(large));
        info.SetIcon(icon);
    }
    wxAboutBox(info, nullptr);
    SetPaused(false, Modal);
}

// ---- notice checks ----

void MainFrame::ShowNotConfigured(const wxString& caption, const wxString& service, VWX::OnlineService which)
{
    const OnlineRules::NoticeBox box = OnlineRules::NotConfiguredBox(caption, service, VWX::OnlineServiceKey(which));
    ModalMessageBox(box.message, box.caption, box.style);
}

// Serves both the menu command and the quiet start-up check. A new request starts only when there
// is neither a visible notice window nor a request under way, so noticeWindow and tidings decide
// together what happens here.
void MainFrame::OnCheckForUpdates(wxCommandEvent& event)
{
    if (noticeWindow) {
        if (noticeWindow->IsShown()) {
            noticeWindow->Raise();
            return;
        }
        // Its page never loaded: it would stay hidden for good, and every
        // later check would only raise it. Start afresh instead.
        noticeWindow->Destroy();
        // Destroy on a top-level window may delete it later, not at once, so the pointer is
        // dropped here and the rest of the handler goes on as if no window had ever been opened.
        noticeWindow = nullptr;
    }
    // A request is still running. OnNoticeCheckResult sets the pointer back to null when the
    // answer comes, which opens the way for the next check.
    if (tidings)
        return;
    // The event type, not the command id, tells a check the user asked for from the quiet one. The
    // flag travels with the request and is read back in OnNoticeCheckResult.
    const bool userInitiated = event.GetEventType() != VWX::EVT_TIDINGS_CHECK_QUIETLY;
    if (VWX::OnlineServiceURL(VWX::OnlineService::Notices, "/").empty()) {
        // Nothing to ask: a check asked for says why, the start-up one stays quiet.
        if (userInitiated)
            ShowNotConfigured("Check for Updates", "update service", VWX::OnlineService::Notices);
        return;
    }
    tidings = new VWX::Tidings(VX_RELEASE, VX_BUILD);
    // A result other than zero means the request did not start. The pointer must then be cleared:
    // left set, it would keep the menu item greyed out and make later checks return early.
    if (tidings->StartRequest(this, userInitiated) != 0) {
        tidings->CancelAndDelete();
        tidings = nullptr;
    }
}

void MainFrame::OnUpdateCheckForUpdates(wxUpdateUIEvent& event)
{
    // The pending request is the whole state behind the item: its label and its enabled state both
    // follow from whether tidings is set.
    const bool busy = tidings != nullptr;
    event.SetText(busy ? "&Checking for updates..." : "&Check for Updates...");
    event.Enable(!busy);
}

void MainFrame::OnNoticeCheckResult(wxThreadEvent& event)
{
    if (!tidings || event.GetEventObject() != tidings)
        return; // an older request's answer
    VWX::Tidings* notice = tidings;
    // The member is cleared before anything is shown, so a message box below does not hold up the
    // next check, and a second event from the same request is dropped by the test above.
    tidings = nullptr;
    const int code = event.GetInt();
    const bool userInitiated = notice->IsUserInitiated();
    wxString displayed;
    // This id is the one OnNoticeWindowClose stores when the box is ticked. With nothing stored
    // yet it reads as an empty string.
    wxConfigBase::Get()->Read("/Tidings/displayedID", &displayed, wxString());
    switch (OnlineRules::NoticeActionFor(code, userInitiated, notice->GetID(), displayed)) {
    case OnlineRules::NoticeAction::Drop: {
        const OnlineRules::NoticeBox box = OnlineRules::NoticeResultBox(code, userInitiated);
        if (box.show)
            ModalMessageBox(box.message, box.caption, box.style);
        // Here the notice ends with this handler, after its message box is closed. In the window
        // cases it is handed to the TidingsFrame and must not be deleted here, since
        // OnNoticeWindowClose still reads its ID through the window.
        notice->CancelAndDelete();
        break;
    }
    case OnlineRules::NoticeAction::ShowWindow:
    case OnlineRules::NoticeAction::ShowWindowWithCheckBox:
        noticeWindow = new VWX::TidingsFrame(this, notice, true);
        noticeWindow->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnNoticeWindowClose, this);
        // Both window actions open the same frame; the check box is offered only when the check
        // was a quiet one.
        if (!userInitiated)
            noticeWindow->ShowCheckBox("Don't show this update again", true);
        break;
    }
}

void MainFrame::OnNoticeWindowClose(wxCloseEvent& event)
{
    auto* window = dynamic_cast<VWX::TidingsFrame*>(event.GetEventObject());
    if (!window)
        window = noticeWindow;
    if (!window)
        return;
    // The ID has to be saved before Destroy, because the notice is reached through the window.
    // Flushing writes the choice out now instead of at exit.
    if (window->IsChecked()) {
        wxConfigBase* config = wxConfigBase::Get();
        config->Write("/Tidings/displayedID", window->GetNotice()->GetID());
        config->Flush();
    }
    window->Destroy();
    // The closing window need not be the current one, so the pointer is cleared only on a match;
    // otherwise a late close could lose track of a newer window.
    if (window == noticeWindow)
        noticeWindow = nullptr;
}

// ---- account ----

void MainFrame::OnRegisterSimulator(wxCommandEvent&)
{
    OpenInBrowser(VWX::OnlineServiceURL(VWX::OnlineService::Registration, "/register-simulator/"));
}

void MainFrame::OnSerialNumberAndAccessToken(wxCommandEvent&) { RegistrationDialog::Open(this, wxString()); }

void MainFrame::HandleLink()
{
    // Text that is not a registration link opens nothing, but it is wiped below all the same.
    if (!linkText.empty() && ParseRegistrationLink(linkText.utf8_string()).isRegistration)
        RegistrationDialog::Open(this, linkText);
    // The link may hold an access token: wipe it before letting go.
    for (size_t i = 0; i < linkText.length(); ++i)
        linkText[i] = ' ';
    // With the text empty, a second call does nothing until a new link is stored.
    linkText.clear();
}

// ---- mailing list ----

void MainFrame::OnShowJoinElist(wxCommandEvent& event)
{
    const wxString url = VWX::OnlineServiceURL(VWX::OnlineService::MailingList, "/subscribe/");
    if (url.empty()) {
        // No mailing-list service configured: the menu command says so, the
        // first-start invitation is left out.
        if (event.GetId() == ID_JoinElist)
            ShowNotConfigured("Vantorix Developer eList", "mailing-list service", VWX::OnlineService::MailingList);
        return;
    }
    SetPaused(true, Modal);
    wxTextEntryDialog ask(this,
                          "Join the Vantorix developer email list.\nStay informed of the latest important Vantorix "
                          "developer news.\n\nEmail Address:",
                          "Vantorix Developer eList", wxString(), wxOK | wxCANCEL | wxCENTRE);
    const bool ok = ask.ShowModal() == wxID_OK;
    // The pause covers just the dialog and is lifted before the answer is looked at, so cancelling
    // and every later return leave no Modal reason behind.
    SetPaused(false, Modal);
    if (!ok)
        return;
    const wxString email = ask.GetValue();
    // The address is checked before anything is sent. A rejected one is not kept: the user has to
    // choose the command again and retype it.
    if (!OnlineRules::IsValidEmailAddress(email)) {
        wxBell();
        ModalMessageBox("Please enter a valid email address and try again.", "Email Address Required",
                        wxOK | wxICON_INFORMATION);
        return;
    }
    wxString error;
    // The detailed reason goes to the log, while the user sees only a general message.
    if (!OnlineRules::PostMailingListSignUp(url, email, &error)) {
        wxLogMessage("%s", error);
        ModalMessageBox("An error occurred, please try again later.", "Elist sign up failed", wxOK | wxICON_ERROR);
    }
}

// ---- usage signal ----

void MainFrame::SendLaunchSignal()
{
    VWX::Analytics::Initialize(VWX::AnalyticsAppID(), VX_RELEASE, VX_BUILD);
    VWX::Analytics::Parameters properties;
    properties["Zoom"] = wxString::Format("%i", zoom);
    // A window that was never created and one that exists but is hidden both count as "No".
    properties["Console Visible"] = consoleFrame && consoleFrame->IsShown() ? "Yes" : "No";
    properties["Memory Visible"] = memoryFrame && memoryFrame->IsShown() ? "Yes" : "No";
    properties["Sampler Visible"] = samplerFrame && samplerFrame->IsShown() ? "Yes" : "No";
    VWX::Analytics::SendSignal("Launch", properties);
}
