// The main window as the device connection's listener: connection changes,
// the screen dump of "Get Screenshot", and the reports of a device used as a
// controller (buttons straight to the runtime, crank and accelerometer
// through CrankControl, nothing sent back to the device).
#include "ByteBuffer.h"
#include "DeviceConnection.h"
#include "MainFrame.h"
#include "PauseReason.h"
#include "RuntimeSeam.h"
#include "kit/DisplayConvert.h"
#include <wx/msgdlg.h>

namespace {
uint32_t PackColour(const wxColour& c) { return VWX::PackColour(c.Red(), c.Green(), c.Blue(), c.Alpha()); }
} // namespace

void MainFrame::ConnectionChanged(bool connected)
{
    if (deviceConnection && deviceConnection->IsControllerMode()) {
        if (!connected) {
            deviceConnection->SetControllerMode(false, false);
            HoldControllerScreenBlock(false);
        }
    } else if (!connected && controlDevice) {
        controlDevice = false;
        SetPaused(false, Modal);
    }
    if (stripButtons[DeviceButton])
        stripButtons[DeviceButton]->Enable(deviceConnection && deviceConnection->IsDeviceAvailable(false));
    UpdateTitleAndMenus(0);
}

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
