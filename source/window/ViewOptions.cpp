// The view and simulator options of the menus and the control strip: zoom,
// device appearance, the three overlays, the memory pool, the background
// pause, the preferences editor, the device-controls strip and the console.
// Every change is written to the settings file and flushed at once.
#include "window/MainFrame.h"
#include "app/AppVersion.h"
#include "window/MainWindowRules.h"
#include "shared/PauseReason.h"
#include "app/GeneralPreferencePage.h"
#include "kit/GamePadPreferences.h"
#include "RuntimeSeam.h"
#include "memory/MallocFrame.h"
#include "memory/MemoryFrame.h"
#include "console/ConsoleFrame.h"
#include "kit/VXBox.h"
#include <algorithm>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/config.h>
#include <wx/msgdlg.h>
#include <wx/intl.h>
#include <wx/preferences.h>

namespace {
void WriteSetting(const char* key, bool value)
{
    wxConfigBase::Get()->Write(key, value);
    wxConfigBase::Get()->Flush();
}

// The toolkit's editor window is sized once, before its pages are laid out,
// cannot be resized and opens wherever the window system puts it: it is
// fitted to its pages again, may grow (never below that size) and opens over
// the main window. All of it once the window is mapped: before that, a
// window manager places it where it likes and the size has no frame yet, so
// its minimum would be the frame's height short of the pages.
void FitAndPlace(wxDialog* dialog, wxWindow* over)
{
    dialog->Layout();
    dialog->Fit();
    dialog->SetMinSize(dialog->GetSize());
    const wxRect frame = over->GetScreenRect();
    wxPoint at = frame.GetPosition() + (frame.GetSize() - dialog->GetSize()) / 2;
    const wxRect screen = wxDisplay(over).GetClientArea();
    at.x = std::clamp(at.x, screen.GetLeft(), std::max(screen.GetLeft(), screen.GetRight() - dialog->GetSize().x));
    at.y = std::clamp(at.y, screen.GetTop(), std::max(screen.GetTop(), screen.GetBottom() - dialog->GetSize().y));
    dialog->Move(at);
}

gboolean OnPreferencesMapped(GtkWidget* widget, GdkEvent*, gpointer data)
{
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(OnPreferencesMapped), data);
    auto* dialog = static_cast<wxDialog*>(data);
    if (wxWindow* over = dialog->GetParent() ? dialog->GetParent() : wxTheApp->GetTopWindow(); over && over != dialog)
        FitAndPlace(dialog, over);
    return FALSE;
}

void PlacePreferences(wxWindow* over, const wxString& title)
{
    for (wxWindow* w : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(w);
        if (!dialog || dialog->GetTitle() != title)
            continue;
        auto* widget = static_cast<GtkWidget*>(dialog->GetHandle());
        if (!widget || !GTK_IS_WINDOW(widget))
            return;
        gtk_window_set_resizable(GTK_WINDOW(widget), TRUE);
        if (gtk_widget_get_mapped(widget))
            FitAndPlace(dialog, over);
        else
            g_signal_connect(widget, "map-event", G_CALLBACK(OnPreferencesMapped), dialog);
        return;
    }
}
} // namespace

void MainFrame::OnZoom(wxCommandEvent& event)
{
    const int wanted = MainWindowRules::ZoomForCommand(event.GetId());
    wxConfigBase::Get()->Write("Zoom", long(wanted));
    wxConfigBase::Get()->Flush();
    SetZoom(wanted); // nothing changes when it is the current zoom
}

void MainFrame::OnSimulateDeviceAppearance(wxCommandEvent& event)
{
    WriteSetting("SimulateDeviceAppearance", event.IsChecked());
    sim_setSimulateDeviceAppearance(event.IsChecked());
    UpdateAppearance();
}

void MainFrame::OnEnableDebugOverlay(wxCommandEvent& event)
{
    WriteSetting("EnableDebugOverlay", event.IsChecked());
    sim_setDebugOverlayEnabled(event.IsChecked());
}

void MainFrame::OnHighlightScreenUpdates(wxCommandEvent& event)
{
    WriteSetting("HighlightScreenUpdates", event.IsChecked());
    sim_setHighlightScreenUpdates(event.IsChecked());
}

void MainFrame::OnShowSpriteCollisions(wxCommandEvent& event)
{
    WriteSetting("ShowSpriteCollisions", event.IsChecked());
    sim_setShowSpriteCollisions(event.IsChecked());
}

void MainFrame::OnMallocPool(wxCommandEvent& event)
{
    wxConfigBase* config = wxConfigBase::Get();
    long stored = 0;
    config->Read("MallocPoolSize", &stored, 0L);
    const long wanted = MainWindowRules::MallocPoolSizeForCommand(event.GetId());
    if (stored == wanted)
        return;
    wxMessageDialog dialog(this, "A restart is required to change memory allocation logging.", "Restart Required",
                           wxOK | wxCANCEL | wxICON_INFORMATION);
    dialog.SetOKLabel("Quit");
    SetPaused(true, Modal);
    const int answer = dialog.ShowModal();
    SetPaused(false, Modal);
    if (answer != wxID_OK)
        return; // the radio items keep showing the running heap size
    config->Write("MallocPoolSize", wanted);
    config->Flush();
    Close(false);
}

void MainFrame::OnPauseInBackground(wxCommandEvent& event)
{
    pauseInBackground = event.IsChecked();
    WriteSetting("PauseInBackground", pauseInBackground);
}

void MainFrame::OnPreferences(wxCommandEvent&)
{
    const bool first = !preferences;
    const wxString title = wxTheApp->GetAppDisplayName() + " " + _("Preferences");
    if (first) {
        preferences = new wxPreferencesEditor(title);
        preferences->AddPage(new VXGeneralPreferencePage);
        preferences->AddPage(new VWX::GamePadPreferencePage);
    }
    preferences->Show(this);
    if (first)
        PlacePreferences(this, title);
}

bool MainFrame::AreDeviceControlsShown() const { return deviceControlsPanel && deviceControlsPanel->IsShown(); }

void MainFrame::ShowDeviceControls(bool show)
{
    if (!deviceControlsPanel || deviceControlsPanel->IsShown() == show)
        return;
    deviceControlsPanel->Show(show);
    if (lowerStripBox)
        lowerStripBox->Show(show);
    if (GetSizer()) {
        GetSizer()->SetSizeHints(this);
        SetClientSize(GetSizer()->GetMinSize());
        Layout();
    }
    WriteSetting("ShowDeviceControls", show);
}

void MainFrame::OnShowDeviceControls(wxCommandEvent& event) { ShowDeviceControls(event.IsChecked()); }

void MainFrame::OnDeviceControlsButton(wxCommandEvent&) { ShowDeviceControls(!AreDeviceControlsShown()); }

void MainFrame::ShowConsole(bool show)
{
    if (!consoleFrame || consoleFrame->IsShown() == show)
        return;
    WriteSetting("ShowConsole", show);
    consoleFrame->Show(show);
    UpdateTitleAndMenus(0);
}

void MainFrame::SetConsoleFont(const wxFont& font)
{
    if (consoleFrame)
        consoleFrame->SetLogFont(wxFont(font));
}

void MainFrame::OnShowConsole(wxCommandEvent& event) { ShowConsole(event.IsChecked()); }

void MainFrame::OnConsoleButton(wxCommandEvent&) { ShowConsole(!(consoleFrame && consoleFrame->IsShown())); }
