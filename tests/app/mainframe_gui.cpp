// The real main window under Xvfb, started the way the program starts (the
// application object with a game on the command line) on a scratch SDK and
// settings folder. Modal dialogs are answered by a hook that records them.
// The tests share one window and run in order; the last one closes it.
#include "window/MainFrame.h"
#include "shared/PauseReason.h"
#include "window/RuntimeSeam.h"
#include "graphics/LCDFrame.h"
#include "app/SimulatorApp.h"
#include "app/SimulatorSetup.h"
#include "memory/MallocFrame.h"
#include "memory/MemoryFrame.h"
#include "console/ConsoleFrame.h"
#include "sampler/SamplerFrame.h"
#include "serial_peer.h"
#include "device/DeviceInstall.h"
#include "online/online_server.h"
#include "kit/Analytics.h"
#include "kit/Tidings.h"
#include "kit/TidingsFrame.h"
#include <json/reader.h>
#include "gamepad_support.h"
#include "kit/GamePadControlManager.h"
#include <wx/textdlg.h>
#include <SDL.h>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <tuple>
#include "window/GifRecorder.h"
#include "window/LoadFailureDialog.h"
#include "window/GifWriter.h"
#include "window/MetadataDlg.h"
#include "gif_decoder.h"
#include "kit/DeviceButton.h"
#include "kit/DisplayConvert.h"
#include "kit/VXLCDBox.h"
#include "window_pixels.h"
#include <random>
#include <functional>
#include <regex>
#include <wx/clipbrd.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/fileconf.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/wfstream.h>

namespace fs = std::filesystem;

namespace {

fs::path gRoot;        // scratch folder
std::string gExample;  // a copy of the example bundle outside the disk
std::string gOther;    // a second copy
std::string gBroken;   // a bundle the runtime cannot launch
std::string gStartLog; // what the program logged while it started

struct Dialog {
    wxString caption, message, yes, no, cancel;
    bool dirDialog = false;
    // File dialogs: what they offered; and whether the simulator was paused (Modal).
    bool fileDialog = false;
    wxString directory, filename, wildcard, name;
    bool modalPaused = false;
};

// Answers every modal dialog at once with the next queued answer (OK when none).
class Answerer : public wxModalDialogHook {
public:
    std::vector<Dialog> seen;
    std::deque<int> answers;
    wxString nextDirectory;
    // The path the next file dialog is answered with; empty cancels it.
    wxString nextFile;
    // The next load-failure box is shown instead of answered.
    bool letThrough = false;
    wxDialog* shownDialog = nullptr;
    // Called with every other dialog before it is answered.
    std::function<void(wxDialog*)> inspect;

protected:
    int Enter(wxDialog* dialog) override
    {
        Dialog d;
        d.caption = dialog->GetTitle();
        d.modalPaused = HasPauseReason(Modal);
        if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog)) {
            // Answered through GTK like the folder chooser. Its ShowModal
            // enters the hook a second time: that one is let through.
            if (dialog == shownFileDialog) {
                ++shownDepth;
                return wxID_NONE;
            }
            d.fileDialog = true;
            d.message = chooser->GetMessage();
            d.directory = chooser->GetDirectory();
            d.filename = chooser->GetFilename();
            d.wildcard = chooser->GetWildcard();
            d.name = chooser->GetName();
            seen.push_back(d);
            const wxString answer = nextFile;
            nextFile.clear();
            if (answer.empty())
                return wxID_CANCEL;
            GtkWidget* widget = static_cast<GtkWidget*>(chooser->GetHandle());
            const wxFileName file(answer);
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(widget), file.GetPath().utf8_str().data());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(widget), file.GetFullName().utf8_str().data());
            wxTheApp->CallAfter([widget] {
                wxMilliSleep(50);
                gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
            });
            shownFileDialog = dialog;
            shownDepth = 1;
            return wxID_NONE;
        }
        if (inspect)
            inspect(dialog);
        if (auto* box = dynamic_cast<LoadFailureDialog*>(dialog)) {
            d.message = box->GetMessage();
            d.yes = box->GetYesLabel();
            d.no = box->GetNoLabel();
            d.cancel = box->GetCancelLabel();
            if (letThrough) {
                // Shown for real: the test answers it with keys.
                letThrough = false;
                seen.push_back(d);
                shownDialog = dialog;
                return wxID_NONE;
            }
        }
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            d.caption = box->GetCaption();
            d.message = box->GetMessage();
            d.yes = box->GetYesLabel();
            d.no = box->GetNoLabel();
            d.cancel = box->GetCancelLabel();
        }
        if (auto* chooser = dynamic_cast<wxDirDialog*>(dialog)) {
            // The folder chooser is shown and answered through GTK, as a user
            // would: the folder is chosen, then the dialog accepted.
            d.dirDialog = true;
            seen.push_back(d);
            GtkWidget* widget = static_cast<GtkWidget*>(chooser->GetHandle());
            const std::string folder = nextDirectory.utf8_str().data();
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(widget), folder.c_str());
            wxTheApp->CallAfter([widget] {
                wxMilliSleep(50);
                gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
            });
            return wxID_NONE;
        }
        seen.push_back(d);
        if (answers.empty())
            return wxID_OK;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void Exit(wxDialog* dialog) override
    {
        if (dialog == shownFileDialog && --shownDepth <= 0)
            shownFileDialog = nullptr;
        if (dialog == shownDialog)
            shownDialog = nullptr;
    }

private:
    wxDialog* shownFileDialog = nullptr;
    int shownDepth = 0;
};
Answerer* gAnswers = nullptr;

MainFrame* Frame() { return gMainFrame; }

void Pump(int milliseconds)
{
    const wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
    do {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    } while (wxGetLocalTimeMillis() < end);
}

// Runs the event loop until done() holds. The minute is a guard against a
// hang, not a measure: false only when the condition never came.
bool PumpUntil(const std::function<bool()>& done)
{
    const wxLongLong end = wxGetLocalTimeMillis() + 60000;
    while (!done()) {
        if (wxGetLocalTimeMillis() > end)
            return done();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    return true;
}

void Command(int id, int checked = -1)
{
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(static_cast<wxWindow*>(Frame()));
    if (checked >= 0)
        e.SetInt(checked);
    Frame()->ProcessWindowEvent(e);
}

wxString LastDirectory()
{
    wxString last;
    wxConfigBase::Get()->Read("/LastUsed/VXXDirectory", &last, wxString());
    return last;
}

// The settings file as written on disk.
std::string SettingsText()
{
    std::ifstream in(SettingsFilePath().utf8_str().data());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Dir(const std::string& bundle) { return bundle + "/"; }

} // namespace

TEST(MainWindow, StartsWithTheCommandLineGameAndTheNotice)
{
    ASSERT_NE(Frame(), nullptr);
    EXPECT_TRUE(Frame()->IsGameRunning());
    EXPECT_EQ(LastDirectory(), Dir(gExample));
    ASSERT_EQ(Frame()->GetFileHistory().GetCount(), 1u);
    EXPECT_EQ(Frame()->GetFileHistory().GetHistoryFile(0), wxString(gExample)); // no trailing separator
    ASSERT_FALSE(gAnswers->seen.empty());
    EXPECT_EQ(gAnswers->seen[0].caption, "Heads up!");
    EXPECT_NE(SettingsText().find("ShowPerfWarning=0"), std::string::npos);
    EXPECT_EQ(Frame()->GetTitle(), "Vantorix Simulator");
    Pump(300); // frames run
    EXPECT_TRUE(Frame()->IsGameRunning());
}

TEST(MainWindow, TheServiceHostOverrideWarningNamesTheRealSettingsFile)
{
    EXPECT_STREQ(platform_getServiceHostOverride(), "test.invalid");
    const std::string expected = "KOVA override in " + std::string(SettingsFilePath().utf8_str().data()) + ": test.invalid";
    EXPECT_NE(gStartLog.find(expected), std::string::npos) << gStartLog;
    EXPECT_EQ(gStartLog.find("Library/Preferences"), std::string::npos);
}

TEST(MainWindow, MenusCarryTheirLabelsAcceleratorsAndHelp)
{
    wxMenuBar* bar = Frame()->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    const char* titles[] = {"&File", "&Controls", "&Vantorix", "&View", "&Device", "&Help"};
    ASSERT_EQ(bar->GetMenuCount(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(bar->GetMenuLabel(i), titles[i]);
    struct Case { int id; const char* label; const char* help; wxItemKind kind; } cases[] = {
        {wxID_OPEN, "&Open...\tCtrl-O", "Open Vantorix file", wxITEM_NORMAL},
        {wxID_CLOSE, "Close &Window\tCtrl-w", "", wxITEM_NORMAL},
        {ID_RevealDataFolder, "&Reveal Data folder...\tCtrl-B", "Show the Vantorix Data folder in the file browser",
         wxITEM_NORMAL},
        {wxID_PREFERENCES, "Preferences...\tCtrl-,", "", wxITEM_NORMAL},
        {wxID_EXIT, "&Quit", "", wxITEM_NORMAL},
        {ID_KeyLayout0, "Arrows &A S", "", wxITEM_CHECK},
        {ID_KeyLayout3, ",AOE S V (&Dvorak)", "", wxITEM_CHECK},
        {ID_ControllerPreferences, "Controller Preferences...", "", wxITEM_NORMAL},
        {ID_Pause, "&Pause\tSpace", "Pause device", wxITEM_CHECK},
        {ID_Reset, "&Reset\tCtrl-R", "Reset device", wxITEM_NORMAL},
        {ID_LockScreen, "Lock Screen\tCtrl-L", "Lock device", wxITEM_CHECK},
        {ID_PauseInBackground, "Pause In &Background", "Pause device when simulator window is inactive", wxITEM_CHECK},
        {ID_MallocPoolDisabled, "&Disabled", "Disable Memory Pool", wxITEM_RADIO},
        {ID_MallocPool16MB, "16 MB", "Enable 16 MB Memory Pool", wxITEM_RADIO},
        {ID_SerialNumberAndAccessToken, "Serial Number && Access Token...", "Register or view device information",
         wxITEM_NORMAL},
        {ID_RotateRight, "Rotate Screen &Right\tCtrl-Right", "Rotate display clockwise by 90 degrees", wxITEM_NORMAL},
        {ID_Zoom2x, "Zoom &2x\tCtrl-2", "Double the display size", wxITEM_RADIO},
        {ID_ShowSpriteCollisions, "Show Sprite C&ollisions", "Show Sprite Collisions", wxITEM_CHECK},
        {ID_WrapCurrentGame, "&Wrap Current Game", "Show the wrapped image of the current game in the Launcher",
         wxITEM_NORMAL},
        {ID_ShowDeviceControls, "Show Accelerometer && Crank\tShift-Ctrl-C", "", wxITEM_CHECK},
        {ID_ShowConsole, "Show &Console\tAlt-Y", "Display Console Log", wxITEM_CHECK},
        {ID_ShowSampler, "Show &Sampler\tAlt-S", "Display Sampler", wxITEM_CHECK},
        {ID_ShowMetadata, "Show Meta&data", "Display Game Metadata", wxITEM_NORMAL},
        {ID_UploadGame, "&Upload Game To Device\tCtrl-U", "", wxITEM_NORMAL},
        {ID_GetDeviceScreenshot, "Get &Screenshot\tCtrl-Alt-G", "", wxITEM_NORMAL},
        {ID_ShowDeviceInfo, "Show Device &Info\tAlt-D", "", wxITEM_CHECK},
        {ID_InsideVantorix, "&Inside Vantorix\tShift-Ctrl-0", "", wxITEM_NORMAL},
        {ID_JoinElist, "Join Vantorix Developer eList...", "", wxITEM_NORMAL},
        {wxID_ABOUT, "About Vantorix Simulator", "", wxITEM_NORMAL},
    };
    for (const Case& c : cases) {
        wxMenuItem* item = bar->FindItem(c.id);
        ASSERT_NE(item, nullptr) << c.label;
        EXPECT_EQ(item->GetItemLabel(), wxString(c.label)) << c.id;
        if (!wxIsStockID(c.id)) { // stock items carry the toolkit's own help texts
            EXPECT_EQ(item->GetHelp(), wxString(c.help)) << c.id;
        }
        EXPECT_EQ(item->GetKind(), c.kind) << c.id;
    }
    // The recent games submenu follows the history; the popup's caption is always disabled.
    wxMenuItem* recent = bar->FindItem(ID_OpenRecent);
    ASSERT_NE(recent, nullptr);
    EXPECT_TRUE(recent->IsSubMenu());
    wxUpdateUIEvent update(ID_OpenRecent);
    Frame()->ProcessWindowEvent(update);
    EXPECT_TRUE(update.GetEnabled());
    wxMenu* popup = Frame()->GetDevicePopupMenu();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->FindItemByPosition(0)->GetId(), int(ID_SerialNumber));
    EXPECT_TRUE(popup->FindItemByPosition(1)->IsSeparator());
    EXPECT_EQ(popup->FindItem(ID_UploadGame)->GetItemLabel(), "Upload Game To Device");
    EXPECT_EQ(popup->GetMenuItemCount(), 2 + bar->GetMenu(4)->GetMenuItemCount());
    wxUpdateUIEvent caption(ID_SerialNumber);
    Frame()->ProcessWindowEvent(caption);
    EXPECT_TRUE(caption.GetSetEnabled());
    EXPECT_FALSE(caption.GetEnabled());
    // No launcher runs: nothing to wrap.
    wxUpdateUIEvent wrap(ID_WrapCurrentGame);
    Frame()->ProcessWindowEvent(wrap);
    EXPECT_FALSE(wrap.GetEnabled());
}

TEST(MainWindow, AKeyThatIsAlsoAnAcceleratorActsOnce)
{
    ASSERT_FALSE(HasPauseReason(User));
    // The command of the key press that the device keys consumed is dropped ...
    Frame()->NoteKeyConsumed(WXK_SPACE, 0);
    Command(ID_Pause);
    EXPECT_FALSE(HasPauseReason(User));
    // ... but not a command of another key.
    Frame()->NoteKeyConsumed('R', wxMOD_CONTROL);
    Command(ID_Pause);
    EXPECT_TRUE(HasPauseReason(User));
    Pump(20); // the note ends with the key press
    Command(ID_Pause);
    EXPECT_FALSE(HasPauseReason(User));

    // A real Space press pauses once; a second resumes.
    Frame()->Raise();
    Frame()->GetFace()->SetFocus();
    Pump(100);
    wxUIActionSimulator keys;
    keys.Char(WXK_SPACE);
    EXPECT_TRUE(PumpUntil([] { return HasPauseReason(User); }));
    Pump(100); // a second action of the same press would come meanwhile
    EXPECT_TRUE(HasPauseReason(User));
    EXPECT_EQ(Frame()->GetTitle(), "Vantorix Simulator (Paused)");
    keys.Char(WXK_SPACE);
    EXPECT_TRUE(PumpUntil([] { return !HasPauseReason(User); })) << GetPauseMask();
}

// Keys with Ctrl or Alt that are menu accelerators go to the menu, once,
// not to the game's D-pad; a rotation and its inverse give back the size.
TEST(MainWindow, MenuShortcutsWithCtrlReachTheMenuOnce)
{
    Frame()->Raise();
    Frame()->GetFace()->SetFocus();
    Pump(100);
    const wxSize before = Frame()->GetSize();
    const int orientation = sim_getOrientation();
    wxUIActionSimulator keys;
    keys.Char(WXK_RIGHT, wxMOD_CONTROL);
    // The window takes its new size when the window system has resized it.
    ASSERT_TRUE(PumpUntil([&] { return sim_getOrientation() != orientation && Frame()->GetSize() != before; }));
    Pump(100); // a second action of the same press would come meanwhile
    const int turned = sim_getOrientation();
    const wxSize turnedSize = Frame()->GetSize();
    EXPECT_TRUE(turned == (orientation + 1) % 4 || turned == (orientation + 3) % 4) << turned; // one step
    keys.Char(WXK_LEFT, wxMOD_CONTROL);
    EXPECT_TRUE(PumpUntil([&] { return sim_getOrientation() == orientation && Frame()->GetSize() == before; }))
        << sim_getOrientation() << " " << Frame()->GetSize().x << "x" << Frame()->GetSize().y;
    // By the menu commands too, twice round.
    for (int i = 0; i < 2; ++i) {
        Command(ID_RotateRight);
        EXPECT_TRUE(PumpUntil([&] { return Frame()->GetSize() == turnedSize; })) << i;
        Command(ID_RotateLeft);
        EXPECT_TRUE(PumpUntil([&] { return Frame()->GetSize() == before; })) << i;
    }
}

TEST(MainWindow, OpenDialogLoadsTheChosenGame)
{
    gAnswers->nextDirectory = gOther;
    const size_t before = gAnswers->seen.size();
    Command(wxID_OPEN);
    ASSERT_EQ(gAnswers->seen.size(), before + 1) << gAnswers->seen.back().caption << gAnswers->seen.back().message;
    EXPECT_TRUE(gAnswers->seen.back().dirDialog);
    EXPECT_EQ(LastDirectory(), Dir(gOther));
    EXPECT_TRUE(Frame()->IsGameRunning());
    EXPECT_EQ(Frame()->GetFileHistory().GetHistoryFile(0), wxString(gOther)); // most recent first
    EXPECT_FALSE(IsSimulatorPaused());
}

TEST(MainWindow, DropLoadsOnlyTheFirstBundle)
{
    auto* target = dynamic_cast<GameFileDropTarget*>(Frame()->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString paths;
    paths.Add(gExample);
    paths.Add(gOther);
    paths.Add(gOther);
    EXPECT_TRUE(target->OnDropFiles(0, 0, paths));
    EXPECT_EQ(LastDirectory(), Dir(gExample));
    // A bundle name in capitals is neither a bundle nor an image: only the bell.
    const size_t before = gAnswers->seen.size();
    const fs::path upper = gRoot / "Upper.VXX";
    fs::create_directories(upper);
    wxArrayString one;
    one.Add(upper.string());
    EXPECT_TRUE(target->OnDropFiles(0, 0, one));
    EXPECT_EQ(gAnswers->seen.size(), before);
    EXPECT_EQ(LastDirectory(), Dir(gExample));
    EXPECT_TRUE(Frame()->IsGameRunning());
}

TEST(MainWindow, AVanishedRecentGameIsForgotten)
{
    const fs::path gone = gRoot / "Gone.vxx";
    fs::create_directories(gone);
    Frame()->GetFileHistory().AddFileToHistory(gone.string());
    fs::remove(gone);
    const size_t count = Frame()->GetFileHistory().GetCount();
    Command(wxID_FILE1);
    ASSERT_FALSE(gAnswers->seen.empty());
    EXPECT_EQ(gAnswers->seen.back().caption, "The file no longer exists at this location.");
    EXPECT_EQ(gAnswers->seen.back().message, "Please select different file and try again.");
    EXPECT_EQ(Frame()->GetFileHistory().GetCount(), count - 1);
    EXPECT_EQ(SettingsText().find("Gone.vxx"), std::string::npos);
    // A recent game that exists loads.
    Command(wxID_FILE1 + 1);
    EXPECT_TRUE(Frame()->IsGameRunning());
}

TEST(MainWindow, AFailedLoadOffersRetryHomeAndCancel)
{
    const size_t before = gAnswers->seen.size();
    // Retry once, then Home: no launcher on the disk, so nothing runs and nothing more is said.
    gAnswers->answers = {wxID_YES, wxID_NO};
    Frame()->OpenFile(gBroken);
    ASSERT_EQ(gAnswers->seen.size(), before + 2);
    const Dialog& d = gAnswers->seen[before];
    EXPECT_EQ(d.caption, "An error occurred while loading.");
    EXPECT_EQ(d.yes, "Retry");
    EXPECT_EQ(d.no, "Home");
    EXPECT_TRUE(d.message.StartsWith("Error: ") || d.message.StartsWith("The file could not be loaded.")) << d.message;
    EXPECT_FALSE(Frame()->IsGameRunning());
    EXPECT_EQ(Frame()->GetFileHistory().GetHistoryFile(0).Find("Broken"), wxNOT_FOUND);

    // With a launcher on the disk, Home runs it; it never enters the recent games.
    const fs::path launcher = fs::path(SimulatorDiskDir().GetPath().utf8_str().data()) / "System" / "Launcher.vxx";
    fs::copy(gExample, launcher, fs::copy_options::recursive);
    gAnswers->answers = {wxID_NO};
    Frame()->OpenFile(gBroken);
    EXPECT_TRUE(Frame()->IsGameRunning());
    EXPECT_EQ(LastDirectory(), Dir(launcher.string()));
    for (size_t i = 0; i < Frame()->GetFileHistory().GetCount(); ++i)
        EXPECT_EQ(Frame()->GetFileHistory().GetHistoryFile(i).Find("Launcher"), wxNOT_FOUND);

    // Cancel reloads the previous game (the launcher here), not the failed one.
    gAnswers->answers = {wxID_CANCEL};
    Frame()->OpenFile(gBroken);
    EXPECT_TRUE(Frame()->IsGameRunning());
    EXPECT_EQ(LastDirectory(), Dir(launcher.string()));
    fs::remove_all(launcher);

    // A launcher that fails is a system game: its No button reads "Quit".
    // Cancel falls back to the last game, which was the launcher: its message,
    // and the launcher is not tried again (that would repeat the failure for ever).
    fs::create_directories(launcher);
    gAnswers->answers = {wxID_CANCEL, wxID_OK};
    const size_t mark = gAnswers->seen.size();
    EXPECT_FALSE(Frame()->LoadGame(wxString()));
    ASSERT_EQ(gAnswers->seen.size(), mark + 2);
    EXPECT_EQ(gAnswers->seen[mark].no, "Quit");
    EXPECT_EQ(gAnswers->seen[mark + 1].caption, "Could not load \"Launcher.vxx\".");
    fs::remove_all(launcher);
}

// The box shown for real: as wide as its title needs, and Escape answers
// Cancel (which reloads the previous game).
TEST(MainWindow, TheLoadFailureBoxFitsItsTitleAndEscapeCancels)
{
    Frame()->OpenFile(gOther);
    ASSERT_TRUE(Frame()->IsGameRunning());
    gAnswers->letThrough = true;
    int width = 0, titleWidth = 0;
    bool escaped = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* box = gAnswers->shownDialog;
        if (!box || !box->IsShown())
            return;
        if (!escaped) {
            width = box->GetSize().x;
            titleWidth = box->GetTextExtent(box->GetTitle()).x;
            box->Raise();
            box->SetFocus();
            escaped = true;
            wxUIActionSimulator().Char(WXK_ESCAPE);
        }
    });
    timer.Start(200);
    Frame()->OpenFile(gBroken);
    timer.Stop();
    EXPECT_TRUE(escaped);
    EXPECT_GT(width, titleWidth + 60) << "the box is narrower than its title";
    EXPECT_TRUE(Frame()->IsGameRunning());
    EXPECT_EQ(LastDirectory(), Dir(gOther));
}

TEST(MainWindow, ResetReloadsTheLastGameOrSaysWhyNot)
{
    Frame()->OpenFile(gOther);
    ASSERT_TRUE(Frame()->IsGameRunning());
    Command(ID_Reset);
    EXPECT_TRUE(Frame()->IsGameRunning());
    EXPECT_FALSE(IsSimulatorPaused());
    EXPECT_EQ(LastDirectory(), Dir(gOther));
    // Without a last game: the message, then the launcher (none here).
    wxConfigBase::Get()->DeleteEntry("/LastUsed/VXXDirectory");
    const size_t before = gAnswers->seen.size();
    Command(ID_Reset);
    ASSERT_EQ(gAnswers->seen.size(), before + 1);
    EXPECT_EQ(gAnswers->seen.back().caption, "The game could not be loaded.");
    EXPECT_EQ(gAnswers->seen.back().message, "Please make sure the file exists and is the correct format and try again.");
    Frame()->OpenFile(gOther);
}

TEST(MainWindow, ViewOptionsPersistInTheSettingsFile)
{
    const int height = Frame()->GetClientSize().y;
    Command(ID_Zoom2x);
    EXPECT_EQ(Frame()->GetZoom(), 2);
    EXPECT_GT(Frame()->GetClientSize().y, height);
    Command(ID_EnableDebugOverlay, 0);
    Command(ID_HighlightScreenUpdates, 1);
    Command(ID_ShowSpriteCollisions, 1);
    Command(ID_SimulateDeviceAppearance, 0);
    Command(ID_PauseInBackground, 1);
    EXPECT_EQ(sim_getDebugOverlayEnabled(), 0);
    EXPECT_EQ(sim_getHighlightScreenUpdates(), 1);
    EXPECT_EQ(sim_getSimulateDeviceAppearance(), 0);
    const std::string ini = SettingsText();
    for (const char* line : {"Zoom=2", "EnableDebugOverlay=0", "HighlightScreenUpdates=1", "ShowSpriteCollisions=1",
                             "SimulateDeviceAppearance=0", "PauseInBackground=1"})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    // The menus show the states through their update rules.
    wxMenuBar* bar = Frame()->GetMenuBar();
    for (size_t i = 0; i < bar->GetMenuCount(); ++i)
        bar->GetMenu(i)->UpdateUI();
    EXPECT_TRUE(bar->FindItem(ID_Zoom2x)->IsChecked());
    EXPECT_FALSE(bar->FindItem(ID_ZoomDefault)->IsChecked());
    EXPECT_FALSE(bar->FindItem(ID_EnableDebugOverlay)->IsChecked());
    EXPECT_TRUE(bar->FindItem(ID_HighlightScreenUpdates)->IsChecked());
    EXPECT_TRUE(bar->FindItem(ID_PauseInBackground)->IsChecked());
    EXPECT_TRUE(bar->FindItem(ID_MallocPoolDisabled)->IsChecked());
    EXPECT_TRUE(bar->FindItem(ID_OpenRecent)->IsEnabled());
    EXPECT_FALSE(bar->FindItem(ID_WrapCurrentGame)->IsEnabled());
    Command(ID_SimulateDeviceAppearance, 1);
    Command(ID_ZoomDefault);
    EXPECT_EQ(Frame()->GetClientSize().y, height);

    // The Device Controls button twice restores the height; the strip's state is kept.
    wxCommandEvent click(wxEVT_BUTTON);
    VWX::DeviceButton* button = Frame()->GetStripButton(MainFrame::DeviceControlsButton);
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
    EXPECT_FALSE(Frame()->AreDeviceControlsShown());
    EXPECT_LT(Frame()->GetClientSize().y, height);
    EXPECT_NE(SettingsText().find("ShowDeviceControls=0"), std::string::npos);
    button->ProcessWindowEvent(click);
    EXPECT_TRUE(Frame()->AreDeviceControlsShown());
    EXPECT_EQ(Frame()->GetClientSize().y, height);

    // Cancelling the restart question changes nothing.
    gAnswers->answers = {wxID_CANCEL};
    const size_t before = gAnswers->seen.size();
    Command(ID_MallocPool16MB);
    ASSERT_EQ(gAnswers->seen.size(), before + 1);
    EXPECT_EQ(gAnswers->seen.back().caption, "Restart Required");
    EXPECT_EQ(SettingsText().find("MallocPoolSize="), std::string::npos);
    EXPECT_FALSE(Frame()->IsBeingDeleted());
    // Choosing the pool that is stored already asks nothing.
    Command(ID_MallocPoolDisabled);
    EXPECT_EQ(gAnswers->seen.size(), before + 1);

    // The malloc log without the game heap asks to restart; Cancel changes nothing.
    gAnswers->answers = {wxID_CANCEL};
    Command(ID_ShowMallocLog, 1);
    ASSERT_EQ(gAnswers->seen.size(), before + 2);
    EXPECT_EQ(gAnswers->seen.back().caption, "Malloc Pool Disabled");
    EXPECT_EQ(Frame()->GetMallocFrame(), nullptr);
    EXPECT_EQ(SettingsText().find("MallocPoolSize="), std::string::npos);
    EXPECT_FALSE(Frame()->IsBeingDeleted());
}

TEST(MainWindow, ClosingTheConsoleOnlyHidesIt)
{
    // The failed loads before logged errors, which opened the console.
    Command(ID_ShowConsole, 0);
    Command(ID_ShowConsole, 1);
    ConsoleFrame* console = Frame()->GetConsoleFrame();
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(console->IsShown());
    EXPECT_NE(SettingsText().find("ShowConsole=1"), std::string::npos);
    console->Close();
    EXPECT_FALSE(console->IsShown());
    EXPECT_EQ(Frame()->GetConsoleFrame(), console);
    EXPECT_NE(SettingsText().find("ShowConsole=0"), std::string::npos);
}

TEST(MainWindow, TheConsoleIsTheRuntimesSinkAndOpensOnAnError)
{
    ConsoleFrame* console = Frame()->GetConsoleFrame();
    ASSERT_NE(console, nullptr);
    Command(ID_ShowConsole, 0);
    ASSERT_FALSE(console->IsShown());
    platform_logWarning("a warning from the runtime");
    EXPECT_FALSE(console->IsShown());
    platform_logError("Update error: %s", "main.lua:1: test");
    EXPECT_TRUE(console->IsShown());
    const wxString text = console->GetLogControl()->GetValue();
    EXPECT_TRUE(text.Contains("a warning from the runtime\n"));
    EXPECT_TRUE(text.Contains("Update error: main.lua:1: test\n"));
    // What the game prints arrives too.
    EXPECT_TRUE(PumpUntil([console] { return console->GetLogControl()->GetValue().Contains("quiet game frame"); }))
        << console->GetLogControl()->GetValue();
    Command(ID_ShowConsole, 0);
}

// The preferences editor opens over the main window, holds its pages whole
// (the General page's last line, its link, inside the window) and may grow,
// never below that size. Also under a window manager (a run of its own),
// which places a window as it maps it and frames it only then.
TEST(MainWindow, ThePreferencesEditorOpensOverTheWindowFittedAndResizable)
{
    Command(wxID_PREFERENCES);
    wxDialog* editor = nullptr;
    ASSERT_TRUE(PumpUntil([&editor] {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsShown() && d->GetLabel().Contains("Preferences"))
                editor = d;
        return editor != nullptr;
    }));
    GtkWidget* widget = GTK_WIDGET(editor->GetHandle());
    EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(widget)));
    // Where the window system shows both, frames included.
    auto shownAt = [](wxWindow* w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->GetHandle()));
        GdkRectangle r{};
        if (gdk && gtk_widget_get_mapped(GTK_WIDGET(w->GetHandle())))
            gdk_window_get_frame_extents(gdk, &r);
        return wxRect(r.x, r.y, r.width, r.height);
    };
    wxRect frame, box;
    EXPECT_TRUE(PumpUntil([&] {
        frame = shownAt(Frame()), box = shownAt(editor);
        const int offCentre = box.GetLeft() + box.GetWidth() / 2 - (frame.GetLeft() + frame.GetWidth() / 2);
        return box.width > 0 && std::abs(offCentre) <= 2 && editor->GetMinSize() == editor->GetSize();
    })) << "over the main window: " << box.x << "," << box.y << " over " << frame.x << "," << frame.y;
    EXPECT_TRUE(frame.Contains(box.GetTopLeft())) << "not at the screen's corner";
    auto* link = dynamic_cast<wxWindow*>(editor->FindWindowByName("hyperlink"));
    ASSERT_NE(link, nullptr);
    const wxRect linkRect = link->GetScreenRect();
    for (wxWindow* around : {static_cast<wxWindow*>(editor), link->GetParent()})
        EXPECT_TRUE(around->GetClientRect().Contains(wxRect(around->ScreenToClient(linkRect.GetTopLeft()),
                                                            linkRect.GetSize())))
            << "the link is cut off by " << around->GetName();
    EXPECT_EQ(editor->GetMinSize(), editor->GetSize());
    editor->Hide();
}

TEST(MainWindow, ToolWindowsPauseButtonLockAndDebuggerRequests)
{
    // The Lua memory window is shown only while the simulator is paused.
    Command(ID_ShowLuaMemory, 1);
    EXPECT_TRUE(Frame()->GetMemoryFrame()->IsShown());
    EXPECT_TRUE(HasPauseReason(User));
    EXPECT_EQ(Frame()->GetTitle(), "Vantorix Simulator (Paused)");
    // Locking while paused only rings the bell.
    const int locked = system_isDeviceLocked();
    Command(ID_LockScreen, 1);
    EXPECT_EQ(system_isDeviceLocked(), locked);
    Command(ID_Pause);
    EXPECT_FALSE(IsSimulatorPaused());
    EXPECT_FALSE(Frame()->GetMemoryFrame()->IsShown());
    // The sampler window's close only hides it.
    Command(ID_ShowSampler, 1);
    EXPECT_TRUE(Frame()->GetSamplerFrame()->IsShown());
    Frame()->GetSamplerFrame()->Close();
    EXPECT_FALSE(Frame()->GetSamplerFrame()->IsShown());
    // The Pause button toggles the pause.
    VWX::DeviceButton* pause = Frame()->GetStripButton(MainFrame::PauseButton);
    wxCommandEvent click(wxEVT_BUTTON);
    click.SetEventObject(pause);
    pause->ProcessWindowEvent(click);
    EXPECT_TRUE(HasPauseReason(User));
    pause->ProcessWindowEvent(click);
    EXPECT_FALSE(HasPauseReason(User));
    // A debugger's load request clears its own pause and the user's.
    Frame()->SetDebuggerPaused(true);
    Frame()->SetPaused(true, User);
    EXPECT_TRUE(Frame()->LoadGame(wxString(gOther)));
    EXPECT_FALSE(IsSimulatorPaused());
    EXPECT_EQ(LastDirectory(), Dir(gOther));
    // Also when the game fails and the launcher runs in its place.
    const fs::path launcher = fs::path(SimulatorDiskDir().GetPath().utf8_str().data()) / "System" / "Launcher.vxx";
    fs::copy(gExample, launcher, fs::copy_options::recursive);
    Frame()->SetDebuggerPaused(true);
    Frame()->SetPaused(true, User);
    gAnswers->answers = {wxID_NO};
    EXPECT_FALSE(Frame()->LoadGame(wxString(gBroken)));
    EXPECT_TRUE(Frame()->IsGameRunning());
    EXPECT_FALSE(IsSimulatorPaused()) << GetPauseMask();
    fs::remove_all(launcher);
    EXPECT_TRUE(Frame()->LoadGame(wxString(gOther)));
    // A second Preferences shows the same editor again.
    Command(wxID_PREFERENCES);
    Command(ID_ControllerPreferences);
    Pump(50);
    int editors = 0;
    for (wxWindow* w : wxTopLevelWindows)
        if (w->IsShown() && w->GetLabel().Contains("Preferences"))
            ++editors;
    EXPECT_EQ(editors, 1);
}

namespace {

void ClickStrip(int which)
{
    VWX::DeviceButton* button = Frame()->GetStripButton(which);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

void RunFrames(int n)
{
    for (int i = 0; i < n; ++i)
        Frame()->RunFrame();
}

std::vector<uint8_t> FileBytes(const wxString& path)
{
    std::ifstream in(path.utf8_str().data(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

wxString Setting(const char* key)
{
    wxString value;
    wxConfigBase::Get()->Read(key, &value, wxString());
    return value;
}

// The distinct colours of an image file as PIL reads it, "W H r,g,b ...".
std::string PilColours(const wxString& path)
{
    const std::string command = std::string(VX_PYTHON3) +
                                " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]).convert('RGB'); "
                                "print(im.size[0], im.size[1], *sorted('%d,%d,%d' % c for n, c in "
                                "im.getcolors()))\" '" + std::string(path.utf8_str().data()) + "'";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

void EnsureRunning()
{
    if (HasPauseReason(User))
        Frame()->SetPaused(false, User);
}

} // namespace

// A frame whose rows, layers and overlays are as before leaves nothing to
// repaint; the next frame that changes the picture does. The toolkit paints
// at once or leaves the area for its next paint: both are looked for. The game
// is paused so that only the test changes the picture, and the event loop is
// not run, so nothing else asks for a paint meanwhile.
TEST(MainWindow, AFrameThatChangesNothingPaintsNothing)
{
    VWX::VXImageWindow* window = Frame()->GetFace()->screenBox->GetImageWindow();
    ASSERT_TRUE(ShowAndPaintWhole(window));
    GdkWindow* drawing = window->GTKGetDrawingWindow();
    ASSERT_NE(drawing, nullptr);
    int paints = 0;
    auto count = [&](wxPaintEvent& event) {
        paints++;
        event.Skip();
    };
    // Whether anything was painted (by the toolkit or straight onto the
    // window) or left to paint since the last call.
    unsigned long direct = window->DirectPaints();
    auto repainted = [&] {
        cairo_region_t* area = gdk_window_get_update_area(drawing); // and clears it
        const bool any = paints > 0 || window->DirectPaints() != direct || (area && !cairo_region_is_empty(area));
        if (area)
            cairo_region_destroy(area);
        paints = 0;
        direct = window->DirectPaints();
        return any;
    };
    Frame()->SetPaused(true, User);
    Frame()->RefreshLCD(false);
    window->Bind(wxEVT_PAINT, count);
    repainted();
    for (int i = 0; i < 5; ++i)
        Frame()->RefreshLCD(false);
    EXPECT_FALSE(repainted());
    // Inverted and back: one of the two changes every row.
    LCDFrame_setInverted(LCD_getFrame(), 1);
    Frame()->RefreshLCD(false);
    LCDFrame_setInverted(LCD_getFrame(), 0);
    Frame()->RefreshLCD(false);
    EXPECT_TRUE(repainted());
    window->Unbind(wxEVT_PAINT, count);
    window->Refresh();
    Frame()->SetPaused(false, User);
}

// Seeded random frames through the real window (drawing, layers switched on
// and off, debug shapes, scale, offset, inversion, turns, zoom, a change of
// one row alone): whatever way a frame is made (the changed parts alone or
// the whole picture), the picture is the whole rendering of the runtime's
// rows and layers, and the window shows what a repaint of the whole window
// shows.
TEST(MainWindow, EveryFramePicturesTheWholeRendering)
{
    EnsureRunning();
    Frame()->Raise(); // over the tool windows earlier tests left open
    std::mt19937 random(2207);
    VWX::VXImageWindow* window = Frame()->GetFace()->screenBox->GetImageWindow();
    ASSERT_TRUE(ShowAndPaintWhole(window));
    const bool device = sim_getSimulateDeviceAppearance() != 0;
    const uint32_t light = device ? VWX::PackColour(215, 212, 204, 255) : VWX::PackColour(255, 255, 255, 255);
    const uint32_t dark = device ? VWX::PackColour(50, 47, 41, 255) : VWX::PackColour(0, 0, 0, 255);
    const int debugWas = sim_getDebugOverlayEnabled(), zoomWas = Frame()->GetZoom();
    for (int frame = 0; frame < 80; ++frame) {
        const unsigned what = unsigned(random() % 16);
        if (what == 0)
            sim_setHighlightScreenUpdates(!sim_getHighlightScreenUpdates());
        if (what == 1)
            sim_setShowSpriteCollisions(!sim_getShowSpriteCollisions());
        if (what == 2)
            sim_setDebugOverlayEnabled(!sim_getDebugOverlayEnabled());
        if (what == 3)
            LCDFrame_setScale(LCD_getFrame(), int(random() % 3));
        if (what == 4)
            LCDFrame_setOffset(LCD_getFrame(), int(random() % 21) - 10, int(random() % 21) - 10);
        if (what == 5)
            LCDFrame_setInverted(LCD_getFrame(), int(random() % 2));
        if (what == 6)
            sim_setOrientation(int(random() % 4));
        if (what == 7)
            LCD_fillRect(sim_prepareDebugFrame(), int(random() % 400), int(random() % 240), 30, 20, 1);
        if (what == 8) { // the window takes its new size before the frame
            Frame()->SetZoom(Frame()->GetZoom() == 1 ? 2 : 1);
            ASSERT_TRUE(ShowAndPaintWhole(window));
        }
        const bool oneRow = what == 9 || what == 10; // a change of one row alone
        if (oneRow)
            LCD_fillRect(LCD_getFrame(), int(random() % 400), int(random() % 240), 1 + int(random() % 40), 1,
                         LCDColorValue(kColorXOR));
        for (int n = oneRow ? 0 : int(random() % 6); n-- > 0;)
            LCD_fillRect(LCD_getFrame(), int(random() % 400), int(random() % 240), 1 + int(random() % 40),
                         1 + int(random() % 40), LCDColorValue(random() % 2));
        RunFrames(1);

        int orientation = sim_getOrientation(), W, H, ox = 0, oy = 0;
        VWX::OrientedDisplaySize(orientation, &W, &H);
        sim_getDisplayOffset(&ox, &oy);
        std::vector<uint8_t> expected(size_t(W) * H * 3), overlay(expected.size()), alpha(size_t(W) * H);
        VWX::RenderLCDToImage(expected.data(), nullptr, orientation, sim_getScreenRows(), light, dark, 0, 0, 0, 52);
        const wxImage& screen = Frame()->GetScreenImage();
        ASSERT_EQ(screen.GetSize(), wxSize(W, H));
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), screen.GetData())) << "frame " << frame;
        const struct { bool on; const uint8_t* rows; uint32_t colour; } layers[] = {
            {sim_getDebugOverlayEnabled() != 0, sim_getDebugRows(), sim_getDebugDrawColor()},
            {sim_getHighlightScreenUpdates() != 0, sim_getUpdateHighlightRows(), sim_getUpdateHighlightColor()},
            {sim_getShowSpriteCollisions() != 0, sim_getCollisionOverlayRows(), sim_getCollisionOverlayColor()},
        };
        for (const auto& layer : layers)
            if (layer.on && layer.rows) {
                VWX::RenderLCDToImage(overlay.data(), alpha.data(), orientation, layer.rows, layer.colour, 0,
                                      sim_getDisplayScale(), ox, oy, 52);
                VWX::BlendImageOver(expected.data(), overlay.data(), alpha.data(), W * H);
            }
        const wxImage& composite = Frame()->GetCompositeImage();
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), composite.GetData())) << "frame " << frame;

        const std::vector<uint8_t> shown = WindowPixels(window);
        if (window->GetClientSize() == composite.GetSize()) { // 1:1, the very pixels
            ASSERT_EQ(DifferingPixels(shown, expected), 0u) << "frame " << frame;
        }
        window->Refresh();
        window->PaintNow();
        ASSERT_FALSE(shown.empty());
        ASSERT_EQ(DifferingPixels(shown, WindowPixels(window)), 0u) << "frame " << frame;
    }
    sim_setHighlightScreenUpdates(0);
    sim_setShowSpriteCollisions(0);
    sim_setDebugOverlayEnabled(debugWas);
    LCDFrame_setScale(LCD_getFrame(), 0);
    LCDFrame_setOffset(LCD_getFrame(), 0, 0);
    LCDFrame_setInverted(LCD_getFrame(), 0);
    sim_setOrientation(0);
    Frame()->SetZoom(zoomWas);
    RunFrames(2);
}

TEST(MainWindow, ScreenshotSavesThePlainScreenInTheChosenFormat)
{
    EnsureRunning();
    Command(ID_HighlightScreenUpdates, 1); // overlays on: the screenshot leaves them out
    Command(ID_ShowSpriteCollisions, 1);
    LCD_clear(LCD_getFrame(), 0);
    LCD_fillRect(LCD_getFrame(), 10, 10, 100, 50, 1);
    RunFrames(2);
    const fs::path shots = gRoot / "shots";
    fs::create_directories(shots);
    const size_t before = gAnswers->seen.size();
    gAnswers->nextFile = (shots / "first.png").string();
    ClickStrip(MainFrame::ScreenshotButton);
    ASSERT_EQ(gAnswers->seen.size(), before + 1);
    const Dialog& d = gAnswers->seen.back();
    EXPECT_TRUE(d.fileDialog);
    EXPECT_TRUE(d.modalPaused);
    EXPECT_FALSE(HasPauseReason(Modal));
    EXPECT_EQ(d.message, "Save Screenshot");
    EXPECT_EQ(d.wildcard, "PNG Image (*.png)|*.png|All Files (*.*)|*.*");
    EXPECT_EQ(d.directory, wxStandardPaths::Get().GetAppDocumentsDir());
    EXPECT_TRUE(std::regex_match(std::string(d.filename.utf8_str().data()),
                                 std::regex("vantorix-20[0-9]{6}-[0-9]{6}\\.png")))
        << d.filename;
    EXPECT_EQ(Setting("/LastUsed/ScreenshotDirectory"), wxString(shots.string()));
    wxImage png;
    ASSERT_TRUE(png.LoadFile((shots / "first.png").string(), wxBITMAP_TYPE_PNG));
    EXPECT_EQ(png.GetSize(), wxSize(400, 240));
    if (VX_PYTHON3[0]) { // an independent reader: only the two display colours
        EXPECT_EQ(PilColours((shots / "first.png").string()), "400 240 215,212,204 50,47,41\n");
    }

    // Rotated: 240 by 400; the dialog opens in the last screenshot folder.
    Command(ID_RotateRight);
    RunFrames(2);
    gAnswers->nextFile = (shots / "turned.PNG").string();
    ClickStrip(MainFrame::ScreenshotButton);
    EXPECT_EQ(gAnswers->seen.back().directory, wxString(shots.string()));
    ASSERT_TRUE(png.LoadFile((shots / "turned.PNG").string(), wxBITMAP_TYPE_PNG));
    EXPECT_EQ(png.GetSize(), wxSize(240, 400));
    Command(ID_RotateLeft);
    RunFrames(2);

    // Another extension picks another format; an unknown one writes nothing.
    gAnswers->nextFile = (shots / "shot.bmp").string();
    ClickStrip(MainFrame::ScreenshotButton);
    const std::vector<uint8_t> bmp = FileBytes((shots / "shot.bmp").string());
    ASSERT_GE(bmp.size(), 2u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    const size_t count = gAnswers->seen.size();
    gAnswers->nextFile = (shots / "shot.unknown").string();
    ClickStrip(MainFrame::ScreenshotButton);
    EXPECT_EQ(gAnswers->seen.size(), count + 1); // no error dialog
    EXPECT_FALSE(fs::exists(shots / "shot.unknown"));
    // Cancelled: nothing written, nothing paused.
    ClickStrip(MainFrame::ScreenshotButton);
    EXPECT_FALSE(IsSimulatorPaused());
    Command(ID_HighlightScreenUpdates, 0);
    Command(ID_ShowSpriteCollisions, 0);
}

TEST(MainWindow, AltScreenshotCopiesToTheClipboard)
{
    VWX::DeviceButton* button = Frame()->GetStripButton(MainFrame::ScreenshotButton);
    Frame()->UpdateTitleAndMenus(wxMOD_ALT);
    EXPECT_TRUE(button->IsSecondIconShown());
    EXPECT_EQ(button->GetToolTipText(), "Copy a Screenshot");
    if (wxTheClipboard->Open()) {
        wxTheClipboard->Clear();
        wxTheClipboard->Close();
    }
    const size_t before = gAnswers->seen.size();
    ClickStrip(MainFrame::ScreenshotButton);
    EXPECT_EQ(gAnswers->seen.size(), before); // no dialog
    ASSERT_TRUE(wxTheClipboard->Open());
    wxBitmapDataObject data;
    EXPECT_TRUE(wxTheClipboard->IsSupported(wxDF_BITMAP));
    EXPECT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    EXPECT_EQ(data.GetBitmap().GetSize(), wxSize(400, 240));
    for (int mods : {int(wxMOD_SHIFT), int(wxMOD_CONTROL), 0}) {
        Frame()->UpdateTitleAndMenus(mods);
        EXPECT_FALSE(button->IsSecondIconShown()) << mods;
    }
}

TEST(MainWindow, RecordingSavesAGifAndIsClearedEitherWay)
{
    EnsureRunning();
    const fs::path caps = gRoot / "captures";
    fs::create_directories(caps);
    // Nothing recorded: the bell, no dialog.
    size_t before = gAnswers->seen.size();
    ClickStrip(MainFrame::RecordButton);
    EXPECT_TRUE(Frame()->IsRecording());
    EXPECT_TRUE(Frame()->GetStripButton(MainFrame::RecordButton)->IsSecondIconShown());
    ClickStrip(MainFrame::RecordButton);
    EXPECT_FALSE(Frame()->IsRecording());
    EXPECT_EQ(gAnswers->seen.size(), before);

    ClickStrip(MainFrame::RecordButton);
    LCD_clear(LCD_getFrame(), 1);
    RunFrames(3);
    LCD_clear(LCD_getFrame(), 0);
    RunFrames(2);
    LCD_fillRect(LCD_getFrame(), 20, 30, 100, 50, 1);
    RunFrames(2);
    LCD_clear(LCD_getFrame(), 1);
    RunFrames(1);
    const size_t frames = Frame()->GetRecorder().FrameCount();
    EXPECT_GE(frames, 6u);
    gAnswers->nextFile = (caps / "run.gif").string();
    ClickStrip(MainFrame::RecordButton);
    ASSERT_EQ(gAnswers->seen.size(), before + 1);
    const Dialog& d = gAnswers->seen.back();
    EXPECT_EQ(d.message, "Save Screen Recording");
    EXPECT_EQ(d.wildcard, "GIF Image (*.gif)|*.gif|All Files (*.*)|*.*");
    EXPECT_TRUE(d.modalPaused);
    EXPECT_TRUE(std::regex_match(std::string(d.filename.utf8_str().data()),
                                 std::regex("vantorix-20[0-9]{6}-[0-9]{6}\\.gif")))
        << d.filename;
    EXPECT_FALSE(Frame()->IsRecording());
    EXPECT_TRUE(Frame()->GetRecorder().IsEmpty());
    EXPECT_FALSE(HasPauseReason(Modal));
    EXPECT_EQ(Setting("/LastUsed/CaptureDirectory"), wxString(caps.string()));
    const gifcheck::File gif = gifcheck::Decode(FileBytes((caps / "run.gif").string()));
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.palette, (std::vector<uint8_t>{50, 47, 41, 215, 212, 204})); // device appearance is on
    ASSERT_EQ(gif.frames.size(), 4u); // light, dark, a light box, light: equal neighbours merged
    EXPECT_EQ(gif.frames[2].left, 20); // only the box changed
    EXPECT_EQ(gif.frames[2].top, 30);
    EXPECT_EQ(gif.frames[2].width, 100);
    EXPECT_EQ(gif.frames[2].height, 50);
    int total = 0;
    for (const auto& f : gif.frames)
        total += f.delay;
    EXPECT_EQ(total, int(frames) * 4); // 30 frames per second
    EXPECT_EQ(gif.frames.back().canvas, std::vector<uint8_t>(400 * 240, 1));

    // A file that cannot be written (the disk is full) is reported, and the
    // recording is gone all the same.
    ClickStrip(MainFrame::RecordButton);
    RunFrames(2);
    gAnswers->nextFile = (caps / "full.gif").string();
    gif_setWriteFunction([](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    });
    {
        std::stringstream log;
        std::streambuf* out = std::cout.rdbuf(log.rdbuf());
        ClickStrip(MainFrame::RecordButton);
        wxLog::FlushActive();
        std::cout.rdbuf(out);
        EXPECT_NE(log.str().find("Error saving file: " + (caps / "full.gif").string()), std::string::npos)
            << log.str();
    }
    gif_setWriteFunction(nullptr);
    EXPECT_TRUE(Frame()->GetRecorder().IsEmpty());

    // A cancelled dialog discards the recording.
    ClickStrip(MainFrame::RecordButton);
    RunFrames(2);
    ClickStrip(MainFrame::RecordButton);
    EXPECT_TRUE(gAnswers->seen.back().fileDialog);
    EXPECT_EQ(gAnswers->seen.back().directory, wxString(caps.string()));
    EXPECT_TRUE(Frame()->GetRecorder().IsEmpty());

    // Turning the screen cancels a recording.
    ClickStrip(MainFrame::RecordButton);
    RunFrames(2);
    before = gAnswers->seen.size();
    Command(ID_RotateRight);
    EXPECT_FALSE(Frame()->IsRecording());
    EXPECT_TRUE(Frame()->GetRecorder().IsEmpty());
    EXPECT_EQ(gAnswers->seen.size(), before);
    Command(ID_RotateLeft);
    RunFrames(1);
}

TEST(MainWindow, AFullRecordingStopsAndAsksWhereToSave)
{
    EnsureRunning();
    ClickStrip(MainFrame::RecordButton);
    GifRecorder& recorder = Frame()->GetRecorder();
    // The cap counts frames: the ones before the window's own are small
    // (screen-sized, they cost a minute in a sanitizer build).
    const std::vector<uint8_t> small(8 * 2 * 3, 255);
    while (recorder.FrameCount() < GifRecorder::kMaxFrames - 1)
        recorder.AddFrame(small.data(), 8, 2, 4);
    const size_t before = gAnswers->seen.size();
    RunFrames(1); // the 9000th frame is stored
    EXPECT_EQ(recorder.FrameCount(), GifRecorder::kMaxFrames);
    EXPECT_TRUE(Frame()->IsRecording());
    EXPECT_EQ(gAnswers->seen.size(), before);
    RunFrames(1); // the 9001st ends the recording
    EXPECT_FALSE(Frame()->IsRecording());
    ASSERT_EQ(gAnswers->seen.size(), before + 1);
    EXPECT_TRUE(gAnswers->seen.back().fileDialog);
    EXPECT_TRUE(recorder.IsEmpty());
}

TEST(MainWindow, MetadataShowsTheLastGamesInfoFile)
{
    std::vector<wxString> values;
    bool paused = false;
    gAnswers->inspect = [&](wxDialog* dialog) {
        auto* metadata = dynamic_cast<MetadataDlg*>(dialog);
        if (!metadata)
            return;
        paused = HasPauseReason(Modal);
        for (int i = 0; i < MetadataDlg::FieldCount; ++i)
            values.push_back(metadata->GetField(i)->GetValue());
    };
    Command(ID_ShowMetadata);
    gAnswers->inspect = nullptr;
    ASSERT_EQ(values.size(), size_t(MetadataDlg::FieldCount));
    EXPECT_EQ(values[MetadataDlg::Title], "QuietGame");
    EXPECT_EQ(values[MetadataDlg::Authors], "");
    EXPECT_TRUE(paused);
    EXPECT_FALSE(HasPauseReason(Modal));

    // Only a name and a version; localised keys land in the plain fields.
    const fs::path bundle = gRoot / "Info.vxx";
    fs::create_directories(bundle);
    std::ofstream(bundle / "vxxinfo") << "name=Caf\xc3\xa9 Game\r\nversion=1.2\n";
    GameMetadata record = ReadVXXInfo(bundle.string());
    MetadataDlg dialog(Frame());
    dialog.SetMetadata(record);
    vxxinfo_freeMetadata(&record);
    for (int i = 0; i < MetadataDlg::FieldCount; ++i) {
        const wxString expected = i == MetadataDlg::Title     ? wxString::FromUTF8("Caf\xc3\xa9 Game")
                                  : i == MetadataDlg::Version ? wxString("1.2")
                                                              : wxString();
        EXPECT_EQ(dialog.GetField(i)->GetValue(), expected) << i;
        EXPECT_FALSE(dialog.GetField(i)->IsEditable());
    }
    EXPECT_TRUE(dialog.GetField(MetadataDlg::Description)->IsMultiLine());
    EXPECT_FALSE(dialog.GetField(MetadataDlg::Version)->IsMultiLine());
    EXPECT_GE(dialog.GetField(MetadataDlg::Title)->GetMinSize().x, 320);
    EXPECT_EQ(dialog.GetField(MetadataDlg::Description)->GetMinSize(), wxSize(320, 62));
    std::ofstream(bundle / "vxxinfo") << "description_en=Plain words\ncontentwarning2_en=Loud\nbuildnumber=7\n";
    record = ReadVXXInfo(bundle.string());
    dialog.SetMetadata(record);
    vxxinfo_freeMetadata(&record);
    EXPECT_EQ(dialog.GetField(MetadataDlg::Description)->GetValue(), "Plain words");
    EXPECT_EQ(dialog.GetField(MetadataDlg::ContentWarning2)->GetValue(), "Loud");
    EXPECT_EQ(dialog.GetField(MetadataDlg::BuildNumber)->GetValue(), "7");
    // No folder or no info file: all empty.
    for (const wxString& dir : {wxString(), wxString((gRoot / "nowhere").string())}) {
        record = ReadVXXInfo(dir);
        EXPECT_EQ(record.name, nullptr);
        EXPECT_EQ(record.version, nullptr);
    }
}

// The scripted device on a pseudo-terminal, found by the device watcher when
// its monitor reports the plug: greeted, its screen fetched with "Get
// Screenshot" and saved as a picture in the display's two colours; then used
// as a controller and unplugged. No search runs on the GUI thread.
TEST(MainWindow, AConnectedDeviceMirrorsItsScreenAndPlaysAsAController)
{
    vxtest::FakeDeviceBus bus;
    vxtest::ScriptedDevice device;
    ASSERT_TRUE(device.IsOpen());
    DeviceConnection* connection = Frame()->GetDeviceConnection();
    ASSERT_NE(connection, nullptr);
    VWX::DeviceButton* deviceButton = Frame()->GetStripButton(MainFrame::DeviceButton);
    EXPECT_FALSE(deviceButton->IsEnabled());
    bus.PlugSerial(device.Path());
    PumpUntil([connection] { return !connection->serialNumber.empty(); });
    ASSERT_TRUE(connection->IsConnected(false)) << "the watcher's search connects";
    EXPECT_EQ(connection->serialNumber, "VX-000123");
    EXPECT_TRUE(deviceButton->IsEnabled());

    const fs::path picture = gRoot / "device screen.png";
    gAnswers->nextFile = picture.string();
    Command(ID_GetDeviceScreenshot);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(picture); })); // written at once, on this thread
    wxImage image;
    ASSERT_TRUE(image.LoadFile(picture.string(), wxBITMAP_TYPE_PNG));
    ASSERT_EQ(image.GetWidth(), 400);
    ASSERT_EQ(image.GetHeight(), 240);
    const std::string screen = vxtest::ScreenPattern();
    std::set<std::tuple<int, int, int>> light, dark;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 400; x++) {
            const bool set = (uint8_t(screen[size_t(y * 50 + x / 8)]) >> (7 - x % 8)) & 1;
            (set ? light : dark).insert({image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)});
        }
    EXPECT_EQ(light.size(), 1u);
    EXPECT_EQ(dark.size(), 1u);
    EXPECT_NE(light, dark);

    // As a controller: its buttons reach the runtime.
    Command(ID_UseDeviceAsController, 1);
    EXPECT_TRUE(connection->IsControllerMode());
    device.Send("~ctl: btn A 1\n");
    ASSERT_FALSE(IsSimulatorPaused()) << "a paused runtime drops buttons";
    EXPECT_TRUE(PumpUntil([] { return sim_isButtonPressed(32) != 0; }));
    device.Send("~ctl: btn A 0\n");
    EXPECT_TRUE(PumpUntil([] { return sim_isButtonPressed(32) == 0; }));

    bus.UnplugSerial();
    PumpUntil([deviceButton] { return !deviceButton->IsEnabled(); });
    EXPECT_FALSE(connection->IsConnected(false));
    EXPECT_FALSE(connection->IsControllerMode()) << "unplugging ends controller mode";
    EXPECT_FALSE(deviceButton->IsEnabled());
    EXPECT_GT(bus.Searches(), 0);
    EXPECT_EQ(bus.OwnerThreadSearches(), 0) << "the GUI thread only takes the results";
}

// Upload (Ctrl-U) mirrors the running game onto the device's data disk, which
// the scripted device presents on "datadisk", and runs it; "Run Game On
// Device" sends the path typed, unless it holds a control character; a
// picture goes out as "bitmap" and its 12000 bytes.
TEST(MainWindow, UploadsAndRunsGamesAndSendsPicturesToTheDevice)
{
    vxtest::FakeDeviceBus bus;
    vxtest::ScriptedDevice device;
    ASSERT_TRUE(device.IsOpen());
    const DeviceWaitTimes saved = GetDeviceWaitTimes();
    SetDeviceWaitTimes({5000, 3000, 5000, 20});
    bus.SetEjectUnmounts(true);
    device.SetCommandHook([&bus](const std::string& line) {
        if (line == "datadisk")
            bus.AddDisk("VANTORIX", true);
    });
    DeviceConnection* connection = Frame()->GetDeviceConnection();
    bus.PlugSerial(device.Path());
    PumpUntil([connection] { return !connection->serialNumber.empty(); });
    ASSERT_TRUE(connection->IsConnected(false));
    device.ClearCommands();

    wxConfigBase::Get()->Write("/LastUsed/VXXDirectory", wxString(Dir(gExample)));
    const size_t dialogs = gAnswers->seen.size();
    Command(ID_UploadGame);
    ASSERT_TRUE(device.WaitForCommands(2));
    device.Settle();
    EXPECT_EQ(device.CommandLines(), (std::vector<std::string>{"datadisk", "run /Games/Example.vxx"}));
    EXPECT_EQ(gAnswers->seen.size(), dialogs) << "the running user game is uploaded without asking";
    const fs::path copy = fs::path(bus.MountFolder("VANTORIX")) / "Games/Example.vxx";
    EXPECT_TRUE(fs::exists(copy / "main.vxz"));
    EXPECT_EQ(fs::file_size(copy / "main.vxz"), fs::file_size(fs::path(gExample) / "main.vxz"));
    EXPECT_FALSE(connection->IsDataDiskMounted());
    EXPECT_FALSE(IsSimulatorPaused());

    // A folder that is not a bundle: the box, nothing copied or run.
    const fs::path plain = gRoot / "NotABundle";
    fs::create_directories(plain);
    wxConfigBase::Get()->Write("/LastUsed/VXXDirectory", wxString(plain.string()));
    device.ClearCommands();
    Command(ID_UploadGame);
    ASSERT_EQ(gAnswers->seen.size(), dialogs + 1);
    EXPECT_EQ(gAnswers->seen.back().caption, "Upload Failed");
    EXPECT_EQ(gAnswers->seen.back().message,
              "The selected item is not a valid vxx file.\n\nPlease choose a different item and try again.");
    device.Settle();
    EXPECT_TRUE(device.CommandLines().empty());
    wxConfigBase::Get()->Write("/LastUsed/VXXDirectory", wxString(Dir(gExample)));

    // Run Game On Device: the first time offers the example's path.
    wxString offered;
    gAnswers->inspect = [&offered](wxDialog* dialog) {
        if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog))
            offered = entry->GetValue();
    };
    Command(ID_RunGameOnDevice);
    EXPECT_EQ(offered, "/Games/Example.vxx");
    gAnswers->inspect = [](wxDialog* dialog) {
        if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog))
            entry->SetValue("/Games/Other.vxx");
    };
    Command(ID_RunGameOnDevice);
    gAnswers->inspect = [&offered](wxDialog* dialog) {
        if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) {
            offered = entry->GetValue();
            entry->SetValue("/Games/Other.vxx\nbootdisk");
        }
    };
    Command(ID_RunGameOnDevice);
    gAnswers->inspect = nullptr;
    EXPECT_EQ(offered, "/Games/Other.vxx") << "the last path entered";
    device.Settle();
    EXPECT_EQ(device.CommandLines(), (std::vector<std::string>{"run /Games/Example.vxx", "run /Games/Other.vxx"}))
        << "a path with a line end is not sent";
    EXPECT_NE(SettingsText().find("RunGame=/Games/Other.vxx"), std::string::npos);

    // Send Bitmap: a 400 x 240 picture arrives as its 12000 bytes.
    wxImage picture(400, 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 400; x++)
            picture.SetRGB(x, y, (x * 7 + y) % 256, (x + y * 3) % 256, (x ^ y) % 256);
    const fs::path file = gRoot / "picture.png";
    ASSERT_TRUE(picture.SaveFile(file.string(), wxBITMAP_TYPE_PNG));
    device.ClearCommands();
    Frame()->SendBitmapToDevice(file.string());
    ASSERT_TRUE(device.WaitForCommands(1));
    std::vector<vxtest::ScriptedDevice::Command> sent = device.Commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].line, "bitmap");
    EXPECT_EQ(sent[0].payload.size(), 12000u);
    EXPECT_EQ(sent[0].payload, ImageToDeviceScreen(picture));
    // The wrong size: the box, nothing sent.
    const fs::path tall = gRoot / "tall.png";
    ASSERT_TRUE(wxImage(240, 400).SaveFile(tall.string(), wxBITMAP_TYPE_PNG));
    device.ClearCommands();
    Frame()->SendBitmapToDevice(tall.string());
    EXPECT_EQ(gAnswers->seen.back().caption, "This image can't be displayed.");
    EXPECT_EQ(gAnswers->seen.back().message, "Please make sure the image is the correct size (400 x 240) and format.");
    device.Settle();
    EXPECT_TRUE(device.CommandLines().empty());

    // Show Device Info: the window asks for statistics at once, for memory
    // on its Memory page; the command again closes it.
    device.ClearCommands();
    Command(ID_ShowDeviceInfo);
    DeviceInfoFrame* info = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* f = dynamic_cast<DeviceInfoFrame*>(w))
            info = f;
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->IsShown());
    auto asked = [&device](const char* command) {
        return PumpUntil([&device, command] {
            const std::vector<std::string> lines = device.CommandLines();
            return std::find(lines.begin(), lines.end(), command) != lines.end();
        });
    };
    EXPECT_TRUE(asked("stats"));
    wxCommandEvent memoryPage(wxEVT_BUTTON);
    memoryPage.SetInt(1);
    info->OnSegmentSelected(memoryPage);
    EXPECT_TRUE(asked("memstats"));
    Command(ID_ShowDeviceInfo);
    auto infoWindows = [] {
        int n = 0;
        for (wxWindow* w : wxTopLevelWindows)
            n += dynamic_cast<DeviceInfoFrame*>(w) != nullptr;
        return n;
    };
    EXPECT_TRUE(PumpUntil([&] { return infoWindows() == 0; })) << "the command again closes the window";

    device.SetCommandHook({});
    bus.UnplugSerial();
    PumpUntil([connection] { return !connection->IsConnected(false); });
    EXPECT_FALSE(connection->IsConnected(false));
    SetDeviceWaitTimes(saved);
}

// The window's side of the online services, through its own members.
class MainFrameTestAccess {
public:
    static VWX::TidingsFrame* Notice() { return Frame()->noticeWindow; }
    static bool Checking() { return Frame()->tidings != nullptr; }
    static void SendLaunchSignal() { Frame()->SendLaunchSignal(); }
};

TEST(MainWindow, NoticeChecksShowTheirAnswerAndAHiddenNoticeDoesNotBlockTheNext)
{
    VWX::TidingsFrame::useWebView = false;
    onlinetest::Server server;
    server.Answer(200, R"({"ID":"n1","URL":"https://news.example/1"})");
    wxConfigBase::Get()->Write("/Tidings/ServiceURL", wxString(server.Base()));
    wxConfigBase::Get()->Write("/Tidings/displayedID", "n1");
    auto label = [] {
        wxUpdateUIEvent update(ID_CheckForUpdates);
        update.SetEventObject(static_cast<wxWindow*>(Frame()));
        Frame()->ProcessWindowEvent(update);
        return std::make_pair(update.GetText(), update.GetEnabled());
    };
    auto waitFor = [](const std::function<bool()>& done) { return PumpUntil(done); };
    // Asked for: the notice is shown although its ID was stored, without the box.
    Command(ID_CheckForUpdates);
    EXPECT_EQ(label(), std::make_pair(wxString("&Checking for updates..."), false));
    Command(ID_CheckForUpdates); // a second request while one runs does nothing
    ASSERT_TRUE(waitFor([] { return MainFrameTestAccess::Notice() != nullptr; }));
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(label(), std::make_pair(wxString("&Check for Updates..."), true));
    EXPECT_FALSE(MainFrameTestAccess::Notice()->GetCheckBox()->IsShown());
    // A notice whose page never loaded stays hidden: the next check replaces it.
    MainFrameTestAccess::Notice()->Hide();
    server.Answer(200, "{}");
    const size_t boxes = gAnswers->seen.size();
    Command(ID_CheckForUpdates);
    EXPECT_TRUE(MainFrameTestAccess::Checking());
    ASSERT_TRUE(waitFor([&] { return gAnswers->seen.size() > boxes; }));
    EXPECT_EQ(gAnswers->seen.back().caption, "You're up to date!");
    EXPECT_EQ(MainFrameTestAccess::Notice(), nullptr);
    EXPECT_FALSE(MainFrameTestAccess::Checking());
    // A quiet check with a new ID shows the box; ticking it stores the ID.
    server.Answer(200, R"({"ID":"n2","URL":"https://news.example/2"})");
    Frame()->GetEventHandler()->QueueEvent(new wxCommandEvent(VWX::EVT_TIDINGS_CHECK_QUIETLY, 0));
    ASSERT_TRUE(waitFor([] { return MainFrameTestAccess::Notice() != nullptr; }));
    VWX::TidingsFrame* notice = MainFrameTestAccess::Notice();
    EXPECT_TRUE(notice->GetCheckBox()->IsShown());
    notice->GetCheckBox()->SetValue(true);
    notice->Close();
    Pump(20);
    EXPECT_EQ(MainFrameTestAccess::Notice(), nullptr);
    wxString displayed;
    wxConfigBase::Get()->Read("/Tidings/displayedID", &displayed);
    EXPECT_EQ(displayed, "n2");
    EXPECT_NE(SettingsText().find("displayedID=n2"), std::string::npos);
    wxConfigBase::Get()->Write("/Tidings/ServiceURL", "");
}

TEST(MainWindow, OnlineCommandsWithoutAServiceAddressNameItsSetting)
{
    struct Case {
        int command;
        const char* caption;
        const char* setting;
    } cases[] = {
        {ID_CheckForUpdates, "Check for Updates", "/Tidings/ServiceURL"},
        {ID_JoinElist, "Vantorix Developer eList", "/Web/MailingListURL"},
    };
    for (const Case& c : cases) {
        wxConfigBase::Get()->Write(c.setting, "");
        const size_t before = gAnswers->seen.size();
        Command(c.command);
        Pump(20);
        ASSERT_EQ(gAnswers->seen.size(), before + 1) << c.caption;
        EXPECT_EQ(gAnswers->seen.back().caption, c.caption);
        EXPECT_NE(gAnswers->seen.back().message.find("is not configured"), wxString::npos);
        EXPECT_NE(gAnswers->seen.back().message.find(c.setting), wxString::npos) << gAnswers->seen.back().message;
        EXPECT_FALSE(MainFrameTestAccess::Checking());
    }
}

TEST(MainWindow, TheAboutBoxShowsAnIcon)
{
    Command(wxID_ABOUT);
    GtkAboutDialog* about = nullptr;
    PumpUntil([&about] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (GTK_IS_ABOUT_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                about = GTK_ABOUT_DIALOG(w->data);
        g_list_free(windows);
        return about != nullptr;
    });
    ASSERT_NE(about, nullptr);
    EXPECT_NE(gtk_about_dialog_get_logo(about), nullptr) << "not the missing-image placeholder";
    gtk_widget_destroy(GTK_WIDGET(about));
    Pump(20);
}

TEST(MainWindow, TheLaunchSignalNamesZoomAndToolWindows)
{
    onlinetest::Server server;
    wxConfigBase::Get()->Write("Analytics/CollectorURL", wxString(server.Base()));
    wxConfigBase::Get()->Write("Analytics/AppID", "0F2E6C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    const int zoom = Frame()->GetZoom();
    Frame()->SetZoom(2);
    Frame()->GetConsoleFrame()->Show();
    Frame()->GetMemoryFrame()->Hide();
    Frame()->GetSamplerFrame()->Hide();
    MainFrameTestAccess::SendLaunchSignal();
    ASSERT_TRUE(server.WaitForRequests(1));
    VWX::Analytics::TelemetryDeck::Get().WaitUntilIdle();
    Json::Value body;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = onlinetest::Body(server.Requests()[0]);
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &body, nullptr));
    const Json::Value& payload = body[0]["payload"];
    EXPECT_EQ(body[0]["type"].asString(), "Launch");
    EXPECT_EQ(payload["Zoom"].asString(), "2");
    EXPECT_EQ(payload["Console Visible"].asString(), "Yes");
    EXPECT_EQ(payload["Memory Visible"].asString(), "No");
    EXPECT_EQ(payload["Sampler Visible"].asString(), "No");
    EXPECT_EQ(payload["appVersion"].asString(), "3.1.2");
    Frame()->GetConsoleFrame()->Hide();
    Frame()->SetZoom(zoom);
    wxConfigBase::Get()->Write("Analytics/CollectorURL", "");
}

// A virtual controller plays the running game through the window's 5 ms
// poll: buttons, the D-pad, the crank stick, and the pause and dock actions.
TEST(MainWindow, AVirtualControllerPlaysTheGame)
{
    auto& manager = VWX::GamePadControlManager::Get();
    ASSERT_TRUE(manager.IsPolling());
    gamepad_test::VirtualPad pad(0x2222, 0x0001, {0, 1, 6, 11, 12, 13, 14}, false, true, "Test Pad");
    PumpUntil([&manager] { return !manager._gamePads.empty(); });
    ASSERT_EQ(manager._gamePads.size(), 1u);
    EXPECT_EQ(manager._currentController, nullptr); // not the saved model
    manager.SelectGamePad(manager._gamePads[0], true);
    ASSERT_TRUE(Frame()->IsGameRunning());
    ASSERT_FALSE(IsSimulatorPaused());

    const struct { int button; uint32_t mask; } presses[] = {{0, 16}, {1, 32}, {13, 1}, {11, 4}}; // A is B here
    for (const auto& p : presses) {
        pad.Press(p.button, true);
        EXPECT_TRUE(PumpUntil([&p] { return sim_isButtonPressed(p.mask) != 0; })) << p.button;
        pad.Press(p.button, false);
        EXPECT_TRUE(PumpUntil([&p] { return sim_isButtonPressed(p.mask) == 0; })) << p.button;
    }
    pad.Move(SDL_CONTROLLER_AXIS_RIGHTY, 32767); // down: half a turn
    const float half = 0.49987f * 360.0f;
    PumpUntil([half] { return std::fabs(sim_getCrankAngle() - half) <= 0.01f; });
    EXPECT_NEAR(sim_getCrankAngle(), half, 0.01f);
    EXPECT_FALSE(sim_isCrankDocked());
    pad.Move(SDL_CONTROLLER_AXIS_RIGHTY, 0);
    Pump(50);

    // Pause goes by every pause reason: with only Background set it clears
    // User (nothing changes); with none it sets User.
    Frame()->SetPaused(true, Background);
    Frame()->HandleAction(VWX::GamePadActionPause, true);
    EXPECT_FALSE(HasPauseReason(User));
    Frame()->SetPaused(false, Background);
    Frame()->HandleAction(VWX::GamePadActionPause, true);
    Frame()->HandleAction(VWX::GamePadActionPause, false);
    EXPECT_TRUE(HasPauseReason(User));
    Frame()->HandleAction(VWX::GamePadActionPause, true);
    EXPECT_FALSE(IsSimulatorPaused());
    const bool docked = sim_isCrankDocked() != 0;
    Frame()->HandleAction(VWX::GamePadActionDockCrank, true);
    Frame()->HandleAction(VWX::GamePadActionDockCrank, false);
    EXPECT_EQ(sim_isCrankDocked() != 0, !docked);
    Frame()->HandleAction(VWX::GamePadActionDockCrank, true);
    EXPECT_EQ(sim_isCrankDocked() != 0, docked);

    manager.SelectGamePad(nullptr, true);
    pad.Detach();
    PumpUntil([&manager] { return manager._gamePads.empty(); });
    EXPECT_TRUE(manager._gamePads.empty());
}

TEST(MainWindow, ClosingWritesTheSettingsAndForgetsAFailedGame)
{
    gAnswers->answers = {wxID_NO}; // Home; there is no launcher
    Frame()->OpenFile(gBroken);
    EXPECT_FALSE(Frame()->IsGameRunning());
    EXPECT_EQ(LastDirectory().Find("Broken"), wxNOT_FOUND); // still the last game that loaded
    Frame()->Close();
    PumpUntil([] { return wxTopLevelWindows.empty(); });
    EXPECT_TRUE(wxTopLevelWindows.empty());
    wxTheApp->OnExit(); // writes the settings file
    const std::string ini = SettingsText();
    EXPECT_EQ(ini.find("VXXDirectory"), std::string::npos);
    EXPECT_NE(ini.find("[Persistent_Options/Window/mainFrame]"), std::string::npos);
    EXPECT_NE(ini.find("Release=3.1.2"), std::string::npos);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/vx-mainframe-XXXXXX";
    gRoot = mkdtemp(pattern);
    const fs::path sdk = gRoot / "sdk";
    for (const char* dir : {"System/Data", "Games", "Data", "Shared", "Scores", "Screenshots"})
        fs::create_directories(sdk / "Disk" / dir);
    const fs::path example = VX_TEST_GAME;
    gExample = (gRoot / "games/Example.vxx").string();
    gOther = (gRoot / "games/Other.vxx").string();
    gBroken = (gRoot / "games/Broken.vxx").string();
    fs::create_directories(gRoot / "games");
    fs::copy(example, gExample, fs::copy_options::recursive);
    fs::copy(example, gOther, fs::copy_options::recursive);
    fs::create_directories(gBroken); // no info file, no archive
    setenv("VANTORIX_SDK_PATH", sdk.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gRoot / "config").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1); // the folder chooser keeps its settings to itself
    SDL_Init(SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER);

    fs::create_directories(gRoot / "config/Vantorix Simulator");
    std::ofstream(gRoot / "config/Vantorix Simulator/Vantorix Simulator.ini") << "[KOVA]\noverride=test.invalid\n";
    Answerer answers;
    answers.Register();
    gAnswers = &answers;
    std::string program = "mainframe_gui", game = gExample;
    char* wxArgs[] = {program.data(), game.data(), nullptr};
    int wxArgc = 2;
    std::stringstream log;
    std::streambuf* out = std::cout.rdbuf(log.rdbuf()); // the program logs to standard output
    const bool started = wxEntryStart(wxArgc, wxArgs) && wxTheApp->CallOnInit();
    std::cout.rdbuf(out);
    gStartLog = log.str();
    std::cout << gStartLog;
    if (!started) {
        fprintf(stderr, "the application did not start\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    // A run without the closing test (ctest runs one test alone) leaves the
    // window open: the toolkit's clean-up destroys it without a close, and
    // nothing of it may run on (its render thread, its console's log target).
    wxEntryCleanup();
    VWX::GamePadControlManager::ShutdownProcessManager();
    SDL_Quit();
    fs::remove_all(gRoot);
    return result;
}
