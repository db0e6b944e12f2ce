// The main window and the device: as the connection's listener (connection
// changes, the screen dump of "Get Screenshot", the reports of a device used
// as a controller: buttons straight to the runtime, crank and accelerometer
// through CrankControl), and the Device menu's games and pictures (install,
// upload and run, "Send Bitmap"), whose file work is DeviceInstall's.
#include "app/ByteBuffer.h"
#include "console/ConsoleLog.h"
#include "device/DeviceConnection.h"
#include "device/DeviceInstall.h"
#include "window/MainFrame.h"
#include "shared/PauseReason.h"
#include "RuntimeSeam.h"
#include "kit/DisplayConvert.h"
#include <wx/app.h>
#include <wx/config.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/textdlg.h>

namespace {
uint32_t PackColour(const wxColour& c) { return VWX::PackColour(c.Red(), c.Green(), c.Blue(), c.Alpha()); }
} // namespace

// Controller mode and device control exclude each other (each menu handler switches the other
// off), so losing the link has at most one of them to undo. Connecting switches neither on; it
// only refreshes the button, title and menus.
void MainFrame::ConnectionChanged(bool connected)
{
    if (deviceConnection && deviceConnection->IsControllerMode()) {
        if (!connected) {
            // The mode and its screen block go together: with the device gone, nothing else here
            // would let the display sleep again.
            deviceConnection->SetControllerMode(false, false);
            HoldControllerScreenBlock(false);
        }
    } else if (!connected && controlDevice) {
        // OnControlDevice paused the simulated game under the Modal reason. That hold has to be
        // released here too, or the game would stay paused after the cable is pulled.
        controlDevice = false;
        SetPaused(false, Modal);
    }
    if (stripButtons[DeviceButton])
        stripButtons[DeviceButton]->Enable(deviceConnection && deviceConnection->IsDeviceAvailable(false));
    UpdateTitleAndMenus(0);
}

// Expands a packed dump of one bit per pixel into RGB, using the two colours given. A dump shorter
// than ScreenBytes is not read at all and gives the cleared, black image.
wxImage DeviceScreenToImage(const ByteBuffer& dump, const wxColour& light, const wxColour& dark)
{
    wxImage image(VWX::kDisplayWidth, VWX::kDisplayHeight, true);
    if (dump.GetSize() >= uint64_t(DeviceConnection::ScreenBytes))
        VWX::RenderLCDToImage(image.GetData(), nullptr, 0, dump.GetData(), PackColour(light), PackColour(dark), 0, 0,
                              0, VWX::kDisplayWidth / 8);
    return image;
}

void MainFrame::ReceiveScreenshot(ByteBuffer* screen)
{
    // A null buffer means the dump failed. Nothing is saved in that case.
    if (!screen) {
        wxMessageBox("A screenshot couldn't be created, please reconnect the device and try again.",
                     "An error occurred.", wxOK | wxICON_ERROR, this);
        return;
    }
    SaveScreenShot(DeviceScreenToImage(*screen, appearance.lightPixel, appearance.darkPixel));
}

void MainFrame::ReceiveCrankDock(bool docked)
{
    crank.ReceiveCrankDock(docked);
    UpdateTitleAndMenus(0);
}

void MainFrame::ReceiveCrankAngle(double degrees) { crank.ReceiveCrankAngle(degrees); }

void MainFrame::ReceiveAccelerometer(double x, double y, double z) { crank.ReceiveAccelerometer(x, y, z); }

void MainFrame::ReceiveButton(int mask, bool pressed)
{
    sim_buttonEvent(uint32_t(mask), pressed ? 1 : 0);
    UpdateTitleAndMenus(0);
}

// ---- pictures to the device ----

std::string ImageToDeviceScreen(const wxImage& image)
{
    // Every return hands back exactly ScreenBytes bytes. An invalid image or one of the wrong size
    // gives a full frame of zero bits, so callers that need to tell the difference must check the
    // size first, as SendBitmapToDevice does.
    std::string bytes(size_t(DeviceConnection::ScreenBytes), '\0');
    if (!image.IsOk() || image.GetWidth() != VWX::kDisplayWidth || image.GetHeight() != VWX::kDisplayHeight)
        return bytes;
    const unsigned char* rgb = image.GetData();
    for (int y = 0; y < VWX::kDisplayHeight; y++)
        for (int x = 0; x < VWX::kDisplayWidth; x++) {
            const unsigned char* p = rgb + 3 * (size_t(y) * VWX::kDisplayWidth + x);
            // Weighted brightness from 0 to 1, cut at one half. Grey 128 gives 0.502 and sets the
            // bit, grey 127 gives 0.498 and leaves it clear; pure green (0.7152) counts as light,
            // pure red (0.2126) as dark.
            const double value = 0.2126 * p[0] / 255.0 + 0.7152 * p[1] / 255.0 + 0.0722 * p[2] / 255.0;
            // The leftmost pixel is the highest bit of its byte. For x = 10, y = 1 the byte is 50
            // + 1 = 51 and the bit 0x80 >> 2 = 0x20. The 50 bytes per row hold 400 pixels, so this
            // number and the one in SendBitmapToDevice are tied to kDisplayWidth.
            if (value >= 0.5)
                bytes[size_t(y * 50 + x / 8)] |= char(0x80 >> (x % 8));
        }
    return bytes;
}

void MainFrame::OnSendBitmap(wxCommandEvent&)
{
    if (!VantorixSerialIsOpen()) {
        wxBell();
        return;
    }
    // Handlers are added on first use, and the lookup keeps a second use from adding them again.
    // wxImage takes ownership of them. BMP needs no entry because wxWidgets registers it itself.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxImage::AddHandler(new wxGIFHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    SetPaused(true, Modal);
    const wxString path =
        wxFileSelector("Select an Image", wxString(), wxString(), wxString(),
                       "PNG (*.png)|*.png|JPEG (*.jpeg;*.jpg)|*.jpeg;*.jpg|Windows Bitmap (*.bmp)|*.bmp", 0, nullptr);
    SetPaused(false, Modal);
    // A cancelled selection arrives as an empty path, which SendBitmapToDevice answers with the
    // bell.
    SendBitmapToDevice(path);
}

void MainFrame::SendBitmapToDevice(const wxString& path)
{
    // The connection is tested again because it may have dropped while the file dialog was open.
    if (path.empty() || !deviceConnection || !deviceConnection->IsConnected(true)) {
        wxBell();
        return;
    }
    wxImage image;
    bool loaded;
    {
        wxLogNull quiet; // the message box below says it
        // The format is detected from the file's contents, not from its extension.
        loaded = image.LoadFile(path, wxBITMAP_TYPE_ANY);
    }
    // Nothing is scaled: the size must match exactly, since ImageToDeviceScreen would turn any
    // other size into an empty frame.
    if (!loaded || image.GetWidth() != VWX::kDisplayWidth || image.GetHeight() != VWX::kDisplayHeight) {
        ModalMessageBox(wxString::Format("Please make sure the image is the correct size (%d x %d) and format.",
                                         VWX::kDisplayWidth, VWX::kDisplayHeight),
                        "This image can't be displayed.", wxOK | wxICON_ERROR);
        return;
    }
    wxLogMessage("Sending bitmap to device: %s", path);
    const std::string bytes = ImageToDeviceScreen(image);
    // The command line goes first, then the packed rows from top to bottom, 50 raw bytes each.
    VantorixSerialWriteLine("bitmap");
    for (int row = 0; row < VWX::kDisplayHeight; row++)
        VantorixSerialWrite(bytes.data() + row * 50, 50);
    wxLogMessage("Bitmap sent.");
}

// ---- games on the device ----

namespace {
DeviceProgress ProgressOf(wxProgressDialog* dialog)
{
    DeviceProgress progress;
    // The lambda keeps the bare dialog pointer, so the dialog must outlive the installer that uses
    // it. With a null dialog the messages are dropped.
    progress.pulse = [dialog](const wxString& message) {
        if (dialog)
            dialog->Pulse(message);
    };
    progress.yield = [] {
        // Passing true makes a nested yield return quietly instead of asserting. Pending events
        // are handled here, so other handlers can run in the middle of an installation.
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->Yield(true);
    };
    return progress;
}

bool SendRunCommand(const wxString& devicePath)
{
    // An empty line is the refusal of a path. Returning false for it also keeps OnRunGameOnDevice
    // from storing that path.
    const wxString line = RunCommandFor(devicePath);
    if (line.empty()) {
        VXLogToConsole(4, "Not sent to the Vantorix: the game path is empty or holds a control character.");
        return false;
    }
    return VantorixSerialWriteLine(line.utf8_str().data()) > 0;
}
} // namespace

// Like the three wrappers below, this builds an installer for one call only, so no installation
// state stays in the window.
bool MainFrame::WaitForDataDisk(wxProgressDialog* dialog)
{
    return DeviceInstaller(deviceConnection, ProgressOf(dialog)).WaitForDataDisk();
}

bool MainFrame::EjectDataDisk(wxProgressDialog* dialog)
{
    return DeviceInstaller(deviceConnection, ProgressOf(dialog)).EjectDataDisk();
}

bool MainFrame::WaitForDevice(wxProgressDialog* dialog)
{
    return DeviceInstaller(deviceConnection, ProgressOf(dialog)).WaitForDevice();
}

bool MainFrame::InstallVXXToDevice(const wxString& bundlePath, wxProgressDialog* dialog)
{
    return DeviceInstaller(deviceConnection, ProgressOf(dialog)).InstallVXX(bundlePath);
}

void MainFrame::OnRunGameOnDevice(wxCommandEvent&)
{
    if (!VantorixSerialIsOpen()) {
        wxBell();
        return;
    }
    // Taken only after the port check, so the early return leaves no Modal pause behind. Every
    // path from here on reaches the release at the end.
    AddPauseReason(Modal);
    wxConfigBase* config = wxConfigBase::Get();
    const wxString last = config->Read("/LastUsed/RunGame", "/Games/Example.vxx");
    wxTextEntryDialog dialog(this, "Enter on-device path to game:", "Run Game On Device", last, wxOK | wxCANCEL);
    // The minimum and maximum share the fitted height, so only the width can vary, up to 600.
    dialog.SetMinSize(dialog.GetSize());
    dialog.SetSize(350, dialog.GetSize().y);
    dialog.SetMaxSize(wxSize(600, dialog.GetSize().y));
    dialog.Centre();
    if (dialog.ShowModal() == wxID_OK) {
        const wxString value = dialog.GetValue();
        // A path that cannot travel in one line is neither sent nor kept.
        if (SendRunCommand(value)) {
            config->Write("/LastUsed/RunGame", value);
            config->Flush();
        }
    }
    SetPaused(false, Modal);
}

void MainFrame::OnDeviceUploadGame(wxCommandEvent&)
{
    if (!VantorixSerialIsOpen()) {
        wxBell();
        return;
    }
    AddPauseReason(Modal);
    wxString path;
    const wxString last = wxConfigBase::Get()->Read("/LastUsed/VXXDirectory", wxString());
    // The remembered folder is used without asking if it still exists and no system game is
    // loaded. Otherwise the chooser opens, and cancelling it leaves the path empty, which skips
    // the upload.
    if (!last.empty() && wxFileName::DirExists(last) && !sim_isSystemGame()) {
        path = last;
    } else {
        wxDirDialog chooser(this, _("Select VXX Folder"), wxString(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST,
                            wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
        if (chooser.ShowModal() == wxID_OK)
            path = chooser.GetPath();
    }
    if (!path.empty()) {
        const wxString name = BundleNameOf(path);
        // Only the name is tested, without regard to case: "Game.VXX" passes and keeps its
        // spelling in the device path.
        if (!name.Lower().EndsWith(".vxx")) {
            wxMessageBox("The selected item is not a valid vxx file.\n\nPlease choose a different item and try again.",
                         "Upload Failed", wxOK | wxICON_NONE, this);
        } else {
            wxLogMessage("Installing Game: %s", name);
            // The blank text of 130 characters makes the dialog wide enough for the messages that
            // replace it later.
            wxProgressDialog progress(wxString::Format(_("Installing \"%s\""), name), wxString(' ', 130), 100, this,
                                      wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH);
            // The order is install, wait, run: the run command travels over the serial line, so it
            // is sent only after WaitForDevice reports success. For "Example.vxx" the path sent is
            // "/Games/Example.vxx".
            if (InstallVXXToDevice(path, &progress)) {
                progress.Pulse(wxString::Format(_("Running \"%s\"..."), name));
                if (WaitForDevice(&progress))
                    SendRunCommand("/Games/" + name);
            } else {
                VXLogToConsole(4, "Copying game to the Vantorix encountered an error.");
            }
            progress.Hide();
        }
    }
    SetPaused(false, Modal);
    UpdateTitleAndMenus(0);
}
