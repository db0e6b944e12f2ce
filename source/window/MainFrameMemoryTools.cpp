// The main window's side of the malloc log: opening it only while the game
// heap is active (else the restart question), toggling it from the menu and
// from the Memory Profile button. The window's own logic is in MallocFrame.
#include "window/MainFrame.h"
#include "window/MainWindowRules.h"
#include "memory/MallocFrame.h"
#include "memory/MemoryFrame.h"
#include "shared/PauseReason.h"
#include "RuntimeSeam.h"

#include <wx/config.h>
#include <wx/msgdlg.h>

void MainFrame::ShowMallocLog(bool show)
{
    if (!show) {
        if (mallocFrame)
            mallocFrame->Close(false);  // OnToolWindowClosed destroys it
        return;
    }
    if (vx_getHeapSize() == 0) {
        wxMessageDialog dialog(this,
                               "Malloc Pooling needs to be active to use Malloc Log.\n\nEnabling it requires a "
                               "restart, would you like to restart now?",
                               "Malloc Pool Disabled", wxOK | wxCANCEL | wxICON_QUESTION);
        dialog.SetOKLabel("Quit");
        SetPaused(true, Modal);
        const int answer = dialog.ShowModal();
        SetPaused(false, Modal);
        if (answer != wxID_OK)
            return;
        wxConfigBase* config = wxConfigBase::Get();
        config->Write("MallocPoolSize", MainWindowRules::kMallocPoolSize);
        config->Flush();
        Close(false);
        return;
    }
    if (mallocFrame)
        return;
    mallocFrame = new MallocFrame(this);
    mallocFrame->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnToolWindowClosed, this);
    mallocFrame->Show();
    UpdateTitleAndMenus(0);
}

void MainFrame::OnShowMallocLog(wxCommandEvent&) { ShowMallocLog(mallocFrame == nullptr); }

void MainFrame::OnMemoryProfileButton(wxCommandEvent&)
{
    if (gameLuaState)
        ShowLuaMemory(!(memoryFrame && memoryFrame->IsShown()));
    else
        ShowMallocLog(mallocFrame == nullptr);
}
