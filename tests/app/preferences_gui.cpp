// The "Controllers" and "General" preference pages with a real toolkit under
// Xvfb: the controller choice and the configure dialog over SDL virtual
// controllers (the tests poll the process's manager themselves), and the
// font, consents and privacy link of the General page, on a scratch
// settings file.
#include "app/GeneralPreferencePage.h"
#include "console/ConsoleFont.h"
#include "gamepad_support.h"
#include "kit/GamePad.h"
#include "kit/GamePadConfiguration.h"
#include "kit/GamePadControlManager.h"
#include "kit/GamePadPreferences.h"
#include <gtest/gtest.h>
#include <memory>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/fontpicker.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/slider.h>

using namespace gamepad_test;
using VWX::GamePadControlManager;

namespace {

// Sends two preference pages the events a user would cause, then compares the widgets, the
// process-wide pad manager and the stored settings. The tests share one application, one SDL
// session and one temporary wxConfig set up by main, so what a test stores or selects is still
// there for the next one unless it is cleared. No main loop runs: Click and Choose deliver their
// command at once, while pad arrivals, unplugging and deferred window deletion need Pump or the
// calls it is made of. Page holds the frame around the controllers panel for the length of a test.
void Pump()
{
    // A poll can queue events, and their handlers can queue more, so the three steps run for
    // several rounds before the result is looked at.
    for (int i = 0; i < 3; ++i) {
        GamePadControlManager::Get().Poll();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
    }
    // Idle processing is where wxWidgets frees windows that were queued by Destroy, so closed
    // dialogs are gone after this.
    wxTheApp->ProcessIdle();
}

wxString Setting(const wxString& key)
{
    wxString value;
    // The marker default lets a test tell a deleted or unwritten key from one that holds an empty
    // value. Numbers come back as text, so the tests compare with "1" and not 1.
    wxConfigBase::Get()->Read(key, &value, "<absent>");
    return value;
}

// Does what a user's pick does: it moves the selection, then sends the event by hand, because
// SetStringSelection raises none. A failed ASSERT here leaves this helper but not the calling
// test, which goes on with the old selection.
void Choose(wxChoice* choice, const wxString& text)
{
    ASSERT_TRUE(choice->SetStringSelection(text)) << text;
    wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
    e.SetEventObject(choice);
    e.SetInt(choice->GetSelection());
    choice->GetEventHandler()->ProcessEvent(e);
}

// Hands a button command straight to the window's handler and returns once it has been handled.
// The id is separate from the window so that OK and Cancel can be sent to a dialog without finding
// their buttons. A disabled button would still react, so the tests check IsEnabled themselves.
void Click(wxWindow* window, int id)
{
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(e);
}

std::vector<wxString> Items(wxChoice* choice)
{
    std::vector<wxString> items;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        items.push_back(choice->GetString(i));
    return items;
}

// Finds a dialog row by its window name. The result is null both for an unknown name and for a
// control of another class, and the tests use it without a check, so a renamed control shows up as
// a crash here.
template <class T> T* Control(VWX::GamePadConfigureDialog* dialog, const wxString& name)
{
    for (wxWindow* w : dialog->GetControls())
        if (w->GetName() == name)
            return dynamic_cast<T*>(w);
    return nullptr;
}

struct Page {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "preferences");
    VWX::GamePadPreferencePanel* panel;
    // The page object ends with this constructor, so the panel has to work without it. The panel
    // is a child of the frame and is freed with it. Filling the controls is called by hand, since
    // no preferences editor is there to do it.
    Page()
    {
        VWX::GamePadPreferencePage page;
        panel = static_cast<VWX::GamePadPreferencePanel*>(page.CreateWindow(frame));
        frame->Show();
        panel->TransferDataToWindow();
    }
    ~Page()
    {
        // Destroy merely queues a top-level window for deletion; the idle call carries it out
        // before the next test opens its own frame.
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }
};

} // namespace

TEST(ControllersPage, ChoosingAPadMakesItCurrentAndNoneForgetsIt)
{
    auto& manager = GamePadControlManager::Get();
    // Declared before the pads, so it is destroyed after them and the panel is still there while
    // they go.
    Page p;
    EXPECT_EQ(Items(p.panel->GetChoice()), std::vector<wxString>{"None"});
    EXPECT_FALSE(p.panel->GetConfigureButton()->IsEnabled());

    VirtualPad first(0x2222, 0x0001, {A, B, START}, false, false, "First Pad");
    Pump();
    EXPECT_EQ(Items(p.panel->GetChoice()), (std::vector<wxString>{"None", "First Pad"}));
    // With no remembered pad in the settings, an arriving pad is listed but not selected.
    EXPECT_EQ(p.panel->GetChoice()->GetSelection(), 0);
    Choose(p.panel->GetChoice(), "First Pad");
    ASSERT_NE(manager._currentController, nullptr);
    EXPECT_EQ(manager.FindGamePad(manager._currentController)->_name, "First Pad");
    // The ids are stored in decimal: 0x2222 is 8738.
    EXPECT_EQ(Setting("ControllerVendor"), "8738");
    EXPECT_EQ(Setting("ControllerID"), "1");
    EXPECT_TRUE(p.panel->GetConfigureButton()->IsEnabled());
    Choose(p.panel->GetChoice(), "None");
    EXPECT_EQ(manager._currentController, nullptr);
    // Choosing "None" removes both keys instead of writing zeros, so no later pad can match them.
    EXPECT_EQ(Setting("ControllerID"), "<absent>");
    EXPECT_EQ(Setting("ControllerVendor"), "<absent>");
    EXPECT_FALSE(p.panel->GetConfigureButton()->IsEnabled());

    // A pad the manager makes current on arrival while "None" is shown is
    // selected; one that was already listed is not.
    wxConfigBase::Get()->Write("ControllerID", 2L); // in the order the manager writes them
    wxConfigBase::Get()->Write("ControllerVendor", 8738L);
    // Its ids equal the two values just written (0x2222 is 8738, product 2), which is what makes
    // the manager pick it on arrival.
    VirtualPad second(0x2222, 0x0002, {A, B}, false, false, "Second Pad");
    Pump();
    EXPECT_EQ(p.panel->GetChoice()->GetStringSelection(), "Second Pad");
    Choose(p.panel->GetChoice(), "None");
    // Selects First Pad behind the panel's back, so the manager has a current pad while the choice
    // still shows "None". The third pad's arrival then refreshes the list, which must not pull the
    // selection over to First Pad.
    manager.SelectGamePad(manager._gamePads[0], false);
    VirtualPad third(0x2222, 0x0003, {A, B}, false, false, "Third Pad");
    Pump();
    EXPECT_EQ(p.panel->GetChoice()->GetStringSelection(), "None");
    EXPECT_EQ(Items(p.panel->GetChoice()), (std::vector<wxString>{"None", "First Pad", "Second Pad", "Third Pad"}));
    // The manager outlives the test, so the current pad is dropped here to let the next test start
    // without one.
    manager.SelectGamePad(nullptr, true);
}

TEST(ControllersPage, TheDialogEditsAndStoresThePadsBindings)
{
    auto& manager = GamePadControlManager::Get();
    Page p;
    VirtualPad v(0x3333, 0x0001, {A, B, X, Y, START, DUP, DDOWN, DLEFT, DRIGHT}, true, true, "Full Pad");
    Pump();
    Choose(p.panel->GetChoice(), "Full Pad");
    VWX::GamePad* pad = manager.FindGamePad(manager._currentController);
    ASSERT_NE(pad, nullptr);
    // The key is made of vendor and product in decimal: 0x3333 is 13107, 0x0001 is 1.
    const wxString key = "config[13107:1]";
    const wxString defaults = pad->_configuration->Serialize();

    // Cancel and the close box store nothing.
    for (bool closeBox : {false, true}) {
        // Click returns with the dialog still open, so it does not run modally and the test can
        // reach it through the panel.
        Click(p.panel->GetConfigureButton(), p.panel->GetConfigureButton()->GetId());
        VWX::GamePadConfigureDialog* dialog = p.panel->GetConfigureDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->GetTitle(), "Configure Full Pad");
        // Moves the slider off its default of 16, so that there is an edit to throw away.
        Control<wxSlider>(dialog, "Left Dead Zone")->SetValue(50);
        if (closeBox)
            dialog->Close();
        else
            Click(dialog, wxID_CANCEL);
        // The panel's dialog pointer is checked after events and idle time have run, not straight
        // after the close.
        Pump();
        EXPECT_EQ(p.panel->GetConfigureDialog(), nullptr);
        EXPECT_EQ(Setting(key), "<absent>");
    }

    Click(p.panel->GetConfigureButton(), p.panel->GetConfigureButton()->GetId());
    VWX::GamePadConfigureDialog* dialog = p.panel->GetConfigureDialog();
    ASSERT_NE(dialog, nullptr);
    std::vector<wxString> names;
    for (wxWindow* w : dialog->GetControls())
        names.push_back(w->GetName());
    // Rows follow what the pad has: two sticks, one row for the four D-pad directions, then the
    // buttons. There is no "Back" row because this pad was made without that button.
    EXPECT_EQ(names, (std::vector<wxString>{"Left Stick", "Left Dead Zone", "Right Stick", "Right Dead Zone", "D-Pad",
                                            "A", "B", "X", "Y", "Start"}));
    auto* left = Control<wxChoice>(dialog, "Left Stick");
    EXPECT_EQ(Items(left), (std::vector<wxString>{"None", "Crank", "Accelerometer", "D-Pad"}));
    EXPECT_EQ(left->GetStringSelection(), "Accelerometer");
    EXPECT_EQ(Control<wxChoice>(dialog, "Right Stick")->GetStringSelection(), "Crank");
    EXPECT_EQ(Control<wxChoice>(dialog, "D-Pad")->GetStringSelection(), "D-Pad");
    auto* buttonA = Control<wxChoice>(dialog, "A");
    EXPECT_EQ(Items(buttonA), (std::vector<wxString>{"None", "A", "B", "Up", "Down", "Left", "Right", "Menu", "Pause",
                                                     "Crank Clockwise", "Crank Counterclockwise", "Dock Crank",
                                                     "Lock Crank Stick", "Lock Accelerometer Stick"}));
    // The row is named after the pad's button and its value is the action bound to it, so "A"
    // showing "B" is the default binding and not a mix-up.
    EXPECT_EQ(buttonA->GetStringSelection(), "B");
    EXPECT_EQ(Control<wxChoice>(dialog, "X")->GetStringSelection(), "None");
    // The slider counts in hundredths: 16 here is the 0.160000 in the stored text below.
    EXPECT_EQ(Control<wxSlider>(dialog, "Left Dead Zone")->GetValue(), 16);

    // These setters raise no events, so the new values reach the configuration when OK is handled.
    Control<wxSlider>(dialog, "Left Dead Zone")->SetValue(25);
    left->SetStringSelection("None");
    buttonA->SetStringSelection("Pause");
    Control<wxChoice>(dialog, "X")->SetStringSelection("Crank Clockwise");
    Control<wxChoice>(dialog, "D-Pad")->SetStringSelection("None");
    Click(dialog, wxID_OK);
    Pump();
    EXPECT_EQ(p.panel->GetConfigureDialog(), nullptr);
    // Buttons are written as SDL's number and an action: 0,8 is A to "Pause" and 2,16 is X to
    // "Crank Clockwise", as set above, while B (1) and Start (6) keep their defaults. Y is unbound
    // and has no entry. The left stick set to "None" loses its entry but keeps its dead zone, 25
    // becoming 0.250000, and the D-pad group is left empty.
    const wxString stored = "root{buttons{:0,8:1,2:2,16:6,9}sticks{:r,12:r_d,0.160000:l_d,0.250000}dpad{}}";
    EXPECT_EQ(Setting(key), stored);
    // OK has to change the live configuration as well as the setting, or the new bindings would
    // wait for the pad's next arrival.
    EXPECT_EQ(pad->_configuration->Serialize(), stored);
    EXPECT_NE(pad->_configuration->Serialize(), defaults);
    manager.SelectGamePad(nullptr, true);
}

TEST(ControllersPage, UnpluggingThePadHidesItsDialogUnsaved)
{
    auto& manager = GamePadControlManager::Get();
    Page p;
    // The list type is spelled out because make_unique cannot deduce a braced list.
    auto v = std::make_unique<VirtualPad>(0x4444, 0x0001, std::initializer_list<int>{A, B, BACK}, false, false,
                                          "Buttons Only");
    Pump();
    Choose(p.panel->GetChoice(), "Buttons Only");
    Click(p.panel->GetConfigureButton(), p.panel->GetConfigureButton()->GetId());
    VWX::GamePadConfigureDialog* dialog = p.panel->GetConfigureDialog();
    ASSERT_NE(dialog, nullptr);
    std::vector<wxString> names;
    for (wxWindow* w : dialog->GetControls())
        names.push_back(w->GetName());
    EXPECT_EQ(names, (std::vector<wxString>{"A", "B", "Back"})); // no stick, no D-pad rows
    // Waits up to about a second (100 rounds of 10 ms) for the window to appear. The limit keeps a
    // display that never maps it from hanging the run.
    for (int i = 0; i < 100 && !dialog->IsShownOnScreen(); ++i) {
        Pump();
        wxMilliSleep(10);
    }
    EXPECT_TRUE(dialog->IsShown());
    v->Detach();
    // One poll and the queued events instead of Pump: idle processing frees windows queued for
    // deletion, and the dialog pointer is still needed below.
    GamePadControlManager::Get().Poll();
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(dialog->IsShown());
    // The dialog has let go of the pad, so the OK that follows has no configuration to write and
    // the key for 0x4444 (17476) stays absent.
    EXPECT_EQ(dialog->GetGamePad(), nullptr);
    Click(dialog, wxID_OK); // nothing left to store
    Pump();
    EXPECT_EQ(p.panel->GetConfigureDialog(), nullptr);
    EXPECT_EQ(Setting("config[17476:1]"), "<absent>");
    EXPECT_EQ(p.panel->GetChoice()->GetStringSelection(), "None");
    EXPECT_EQ(manager._currentController, nullptr);
    EXPECT_EQ(Setting("ControllerID"), "1"); // kept: the pad comes back as current
    manager.SelectGamePad(nullptr, true);
}

TEST(GeneralPage, ConsentsDefaultOnAndAPickedFontStoresEverything)
{
    // The defaults show only while the keys are missing, and the settings file is shared by the
    // tests in this process, so they are removed first.
    wxConfigBase::Get()->DeleteEntry("SendCrashReport");
    wxConfigBase::Get()->DeleteEntry("Analytics/AllowDataConnection");
    wxConfigBase::Get()->DeleteEntry("/Console/Font");
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "general");
    VXGeneralPreferencePage page;
    EXPECT_EQ(page.GetName(), "General");
    auto* panel = static_cast<VXGeneralPreferencePanel*>(page.CreateWindow(frame));
    frame->Show();
    panel->TransferDataToWindow();
    EXPECT_TRUE(panel->GetCrashReportCheck()->GetValue());
    EXPECT_TRUE(panel->GetUsageStatisticsCheck()->GetValue());
    EXPECT_EQ(panel->GetFontPicker()->GetMaxPointSize(), 30u);
    EXPECT_EQ(panel->GetFontPicker()->GetSelectedFont().GetFaceName(), LoadConsoleFont().GetFaceName());
    EXPECT_EQ(panel->GetPrivacyLink()->GetURL(), kDefaultPrivacyPageURL);
    EXPECT_EQ(Setting("SendCrashReport"), "<absent>"); // showing stores nothing

    // A font pick stores it at once, with both boxes as they are.
    panel->GetCrashReportCheck()->SetValue(false);
    // Size 14 is below the picker's limit of 30 and is looked for again in the second panel.
    wxFont picked(14, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Monospace");
    panel->GetFontPicker()->SetSelectedFont(picked);
    // SetSelectedFont raises no event, so the one a user's pick would cause is built by hand.
    wxFontPickerEvent changed(panel->GetFontPicker(), panel->GetFontPicker()->GetId(), picked);
    panel->GetFontPicker()->GetEventHandler()->ProcessEvent(changed);
    EXPECT_EQ(Setting("/Console/Font"), picked.GetNativeFontInfoDesc());
    EXPECT_EQ(Setting("SendCrashReport"), "0");
    // This box was not touched and its key was absent, yet "1" is now stored: a font pick writes
    // the shown state of both boxes too.
    EXPECT_EQ(Setting("Analytics/AllowDataConnection"), "1");
    panel->GetUsageStatisticsCheck()->SetValue(false);
    // Changing a box stores nothing by itself; this call is the other way to the settings besides
    // a font pick.
    panel->TransferDataFromWindow();
    EXPECT_EQ(Setting("Analytics/AllowDataConnection"), "0");
    frame->Destroy();

    // The privacy page's address is a setting.
    wxConfigBase::Get()->Write("PrivacyPageURL", "http://127.0.0.1/own-privacy");
    frame = new wxFrame(nullptr, wxID_ANY, "general");
    panel = static_cast<VXGeneralPreferencePanel*>(page.CreateWindow(frame));
    // Checked before TransferDataToWindow: the link gets its address when the panel is created, so
    // a changed setting shows up in a new panel.
    EXPECT_EQ(panel->GetPrivacyLink()->GetURL(), "http://127.0.0.1/own-privacy");
    panel->TransferDataToWindow();
    // These values come from what the first panel stored, which shows the round trip through the
    // settings.
    EXPECT_FALSE(panel->GetCrashReportCheck()->GetValue());
    EXPECT_EQ(panel->GetFontPicker()->GetSelectedFont().GetPointSize(), 14);
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Without a handler a failed wxWidgets assertion opens no dialog, which would block a run that
    // nobody watches.
    wxSetAssertHandler(nullptr);
    // The application object has to be in place before wxEntryStart, which otherwise makes its
    // own. CallOnInit then runs the start-up without entering a main loop.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "preferences: no display\n");
        return 1;
    }
    // SetActiveTarget returns the previous target, which then belongs to the caller.
    delete wxLog::SetActiveTarget(new wxLogStderr); // no message boxes
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) < 0) {
        fprintf(stderr, "preferences: %s\n", SDL_GetError());
        return 1;
    }
    const wxString settings = wxFileName::CreateTempFileName("vxprefsgui");
    // Installed before the first test, so that wxConfigBase::Get() reaches the temporary file and
    // not the user's own settings.
    wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, settings, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    const int result = RUN_ALL_TESTS();
    // The order matters: the manager goes while SDL is still up, since its controllers come from
    // there. The config is deleted before its file is removed, because wxFileConfig writes pending
    // changes when it is destroyed and would bring the file back.
    GamePadControlManager::ShutdownProcessManager();
    SDL_Quit();
    delete wxConfigBase::Set(nullptr);
    wxRemoveFile(settings);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
