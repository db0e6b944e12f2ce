// Game controllers without a device: actions against a recording handler,
// models and configurations over SDL virtual controllers, and the manager
// polling SDL's queue (a fake clock drives the repeating crank buttons).
#include "gamepad_support.h"
#include "kit/GamePad.h"
#include "kit/GamePadConfiguration.h"
#include "kit/GamePadControlManager.h"
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <memory>
#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/init.h>

using namespace gamepad_test;
using Calls = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

int64_t gNow = 100000;
int64_t FakeNow() { return gNow; }

// The toolkit, SDL's controllers and a scratch settings file for one test.
class GamePads : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        char pattern[] = "/tmp/vx-gamepad-XXXXXX";
        root = mkdtemp(pattern);
        wxConfigBase::Set(new wxFileConfig("", "", (root / "settings.ini").string(), "", wxCONFIG_USE_LOCAL_FILE));
        VWX::SetGamePadClock(FakeNow);
        gNow = 100000;
    }
    void TearDown() override
    {
        VWX::SetGamePadClock(nullptr);
        delete wxConfigBase::Set(nullptr);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        fs::remove_all(root);
    }
    std::string Settings()
    {
        wxConfigBase::Get()->Flush();
        std::ifstream in(root / "settings.ini");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    wxInitializer init;
    fs::path root;
};

// A pad over its own open controller, with the configuration of a text.
struct OpenPad {
    std::unique_ptr<VWX::GamePad> pad;
    OpenPad(const VirtualPad& v, const wxString& text = wxString())
    {
        SDL_GameController* c = v.Open();
        pad.reset(VWX::NewGamePadForModel(c, "Pad"));
        pad->_configuration = new VWX::GamePadConfiguration(pad.get(), text);
    }
};

const std::initializer_list<int> kXboxButtons = {A, B, X, Y, BACK, GUIDE, START, LSTICK, RSTICK, LB, RB,
                                                 DUP, DDOWN, DLEFT, DRIGHT};

} // namespace

TEST(GamePadActions, EveryStoredIdMakesItsActionAndOtherIdsAreRefused)
{
    wxInitializer init;
    const struct { int id; const char* name; bool button; } table[] = {
        {1, "D-Pad", false},         {2, "A", true},           {3, "B", true},
        {4, "Up", true},             {5, "Down", true},        {6, "Left", true},
        {7, "Right", true},          {8, "Pause", true},       {9, "Menu", true},
        {12, "Crank", false},        {13, "Accelerometer", false}, {14, "D-Pad", false},
        {15, "Crank Counterclockwise", true}, {16, "Crank Clockwise", true}, {18, "Dock Crank", true},
        {19, "Lock Crank Stick", true}, {20, "Lock Accelerometer Stick", true},
    };
    for (const auto& row : table) {
        std::unique_ptr<VWX::GamePadAction> action(VWX::GamePadActionFromInput(row.id));
        ASSERT_TRUE(action) << row.id;
        EXPECT_EQ(action->TypeId(), row.id);
        EXPECT_EQ(action->Name(), row.name);
        EXPECT_EQ(action->Serialize(), wxString::Format("%i", row.id));
        auto* button = dynamic_cast<VWX::GamePadButtonAction*>(action.get());
        EXPECT_EQ(button != nullptr, row.button) << row.id;
        EXPECT_EQ(button && button->IsRepeating(), row.id == 15 || row.id == 16) << row.id;
        if (button && !button->IsRepeating()) {
            RecordingHandler h;
            button->Apply(true, &h);
            button->Apply(false, &h);
            EXPECT_EQ(h.calls, (Calls{"action " + std::to_string(row.id) + " down",
                                      "action " + std::to_string(row.id) + " up"}));
        }
    }
    LogCapture log;
    EXPECT_EQ(VWX::GamePadActionFromInput(0), nullptr);
    EXPECT_TRUE(log.lines.empty()); // 0 is "no binding", not an error
    for (int id : {-1, 10, 11, 17, 21, 99})
        EXPECT_EQ(VWX::GamePadActionFromInput(id), nullptr) << id;
    EXPECT_EQ(log.lines, Calls(6, "Invalid serialized GamePad configuration."));

    RecordingHandler h;
    VWX::GamePadDPadAction dpad;
    for (int b : {DUP, DDOWN, DLEFT, DRIGHT})
        dpad.Apply(b, b != DLEFT, &h);
    EXPECT_EQ(h.calls, (Calls{"action 4 down", "action 5 down", "action 6 up", "action 7 down"}));
}

TEST(GamePadActions, CrankButtonsStepAtThePressWhileHeldAndFasterWhenTapped)
{
    // Times in ms after a start far from the clock's origin; true = press or
    // hold tick, false = release.
    struct Event { int64_t at; bool pressed; };
    const struct { const char* what; std::vector<Event> events; Calls steps; } table[] = {
        {"one short press", {{0, true}, {20, false}}, {"step 16 0.03"}},
        {"taps within 150 ms grow the step and wrap",
         {{0, true}, {20, false}, {120, true}, {140, false}, {200, true}, {220, false}, {260, true}, {280, false}},
         {"step 16 0.03", "step 16 0.06", "step 16 0.12", "step 16 0.03"}},
        {"a pause of 300 ms starts small again", {{0, true}, {20, false}, {120, true}, {140, false}, {440, true}},
         {"step 16 0.03", "step 16 0.06", "step 16 0.03"}},
    };
    for (const auto& row : table) {
        VWX::GamePadCrankClockwiseButtonAction action;
        RecordingHandler h;
        for (const Event& e : row.events)
            action.ApplyAt(e.pressed, &h, 100000 + e.at);
        EXPECT_EQ(h.calls, row.steps) << row.what;
    }
    // Held for 200 ms with a 5 ms poll: steps at 0, 55, 110 and 165 ms; a
    // raised step holds while the button stays down.
    VWX::GamePadCrankCounterClockwiseButtonAction held;
    RecordingHandler h;
    std::vector<int64_t> when;
    for (int64_t t = 0; t <= 200; t += 5) {
        const size_t before = h.calls.size();
        held.ApplyAt(true, &h, 100000 + t);
        if (h.calls.size() != before)
            when.push_back(t);
    }
    EXPECT_EQ(when, (std::vector<int64_t>{0, 55, 110, 165}));
    EXPECT_EQ(h.calls.front(), "step 15 0.03");
}

TEST(GamePadActions, SticksTurnPositionsIntoCrankAccelerometerAndDirections)
{
    wxInitializer init;
    const struct { float x, y; const char* accel; const char* crank; } table[] = {
        {0, 0, "accel 0 0 1", "crank 1"},
        {1, 0, "accel 1 0 0", "crank 0.25"},
        {0, -1, "accel 0 -1 0", "crank 0.00012674"},
        {0, 1, "accel 0 1 0", "crank 0.49987"},
        {-1, 0, "accel -1 0 0", "crank 0.74975"},
        {0.8f, 0.8f, "accel 0.8 0.8 0", "crank 0.37573"},
        {0.6f, 0, "accel 0.6 0 0.8", "crank 0.25"},
    };
    for (const auto& row : table) {
        RecordingHandler h;
        VWX::GamePadAccelerometerStickAction().Apply(&h, row.x, row.y);
        VWX::GamePadCrankStickAction().Apply(&h, row.x, row.y);
        EXPECT_EQ(h.calls, (Calls{row.accel, row.crank})) << row.x << "," << row.y;
    }
    VWX::GamePadCrankStickAction crank;
    struct Capture : VWX::GamePadHandler {
        float turns = -1;
        void SetCrankPosition(float t) override { turns = t; }
    } exact;
    crank.Apply(&exact, 1, 0);
    EXPECT_EQ(exact.turns, 0.25f);

    // Leaving a direction is heard before entering the next one; a value
    // that rounds to 0 is the centre.
    VWX::GamePadDirectionalStickAction stick;
    RecordingHandler h;
    stick.Apply(&h, 0.5f, 0);
    stick.Apply(&h, -0.5f, 0.3f);
    stick.Apply(&h, -0.5f, 0.0004f);
    stick.Apply(&h, 0, 0);
    EXPECT_EQ(h.calls, (Calls{"action 7 down", "action 7 up", "action 6 down", "action 5 down", "action 5 up",
                              "action 6 up"}));
}

TEST_F(GamePads, ModelsLabelTheirButtonsAndKeyTheirSettings)
{
    const struct {
        uint16_t vendor, product;
        std::vector<std::pair<int, const char*>> labels;
        const char* key;
    } table[] = {
        {0x054C, 0x09CC, {{A, "\u2715"}, {B, "\u25CB"}, {X, "\u25A2"}, {Y, "\u25B3"}, {BACK, "Share"}, {START, "Options"}, {GUIDE, "Guide"}},
         "config[1356:2508]"},
        {0x054C, 0x0BA0, {{A, "A"}, {START, "Start"}, {BACK, "Back"}}, "config[1356:2976]"},
        {0x045E, 0x02FD, {{BACK, "View"}, {GUIDE, "Xbox"}, {START, "Menu"}, {LB, "L1"}, {RB, "R1"}}, "config[1118:765]"},
        {0x0111, 0x1420, {{GUIDE, "Menu"}, {START, "Start"}}, "config[273:5152]"},
        {0, 0, {{BACK, "\u2212"}, {GUIDE, "\u2302"}, {START, "+"}, {A, "A"}}, "config[0:0]"},
        {0x1234, 0x5678, {{PADDLE1 + 1, ""}, {LSTICK, ""}, {DUP, ""}, {MISC, ""}}, "config[4660:22136]"},
    };
    for (const auto& row : table) {
        VirtualPad v(row.vendor, row.product, kXboxButtons, true, true);
        OpenPad p(v);
        SCOPED_TRACE(row.key);
        for (const auto& [button, label] : row.labels)
            EXPECT_EQ(p.pad->ButtonName(button).utf8_string(), label) << button;
        EXPECT_EQ(p.pad->SettingsKey("config"), row.key);
        // The base names map back; the models' own labels do not.
        EXPECT_EQ(p.pad->ButtonForName("Start"), START);
        EXPECT_EQ(p.pad->ButtonForName("View"), -1);
        // Stick clicks and the D-pad's buttons are never named.
        EXPECT_EQ(p.pad->GetButtons(), (std::vector<int>{A, B, X, Y, BACK, GUIDE, START, LB, RB}));
        EXPECT_TRUE(p.pad->HasDPad() && p.pad->HasLeftStick() && p.pad->HasRightStick());
    }
    VirtualPad few(0x1234, 0x1, {A, B, X, Y, BACK, GUIDE, START}, false, false);
    OpenPad p(few);
    EXPECT_EQ(p.pad->GetButtons(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(p.pad->GetButtonCount(), 7);
    EXPECT_FALSE(p.pad->HasDPad() || p.pad->HasLeftStick() || p.pad->HasRightStick());
}

TEST_F(GamePads, DefaultBindingsFollowTheModelAndWhatThePadHas)
{
    const struct {
        const char* what;
        uint16_t vendor, product;
        std::initializer_list<int> buttons;
        bool left, right;
        const char* text;
    } table[] = {
        {"many buttons swap A and B; Start is Menu", 0x045E, 0x02FD, kXboxButtons, true, true,
         "root{buttons{:0,3:1,2:6,9}sticks{:r,12:r_d,0.160000:l,13:l_d,0.160000}dpad{:d,1}}"},
        {"two buttons and a stick without D-pad", 0x2222, 0x0001, {A, B}, true, false,
         "root{buttons{:0,2:1,3}sticks{:r_d,0.160000:l,14:l_d,0.160000}dpad{}}"},
        {"Back is Menu without Start", 0x2222, 0x0002, {A, B, X, BACK}, false, false,
         "root{buttons{:0,3:1,2:4,9}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}"},
        {"the fixed model, whatever it has", 0x12BD, 0xD015, {X, Y, START, DUP}, true, true,
         "root{buttons{:0,2:1,3:4,9}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}"},
        {"unknown vendor: no swap, Guide is Menu", 0, 0, {A, B, X, Y, GUIDE, START, DUP, DDOWN}, true, true,
         "root{buttons{:0,2:1,3:5,9}sticks{:r,12:r_d,0.160000:l,13:l_d,0.160000}dpad{:d,1}}"},
    };
    for (const auto& row : table) {
        VirtualPad v(row.vendor, row.product, row.buttons, row.left, row.right);
        OpenPad p(v);
        EXPECT_EQ(p.pad->_configuration->Serialize(), row.text) << row.what;
    }
}

TEST_F(GamePads, StoredTextIsReadBackAndBadItemsLeaveTheirInputUnbound)
{
    const char* const none = "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}";
    const struct { const char* text; const char* read; size_t messages; } table[] = {
        {"root{buttons{:0,2}sticks{:l_d,0.250000}dpad{}}",
         "root{buttons{:0,2}sticks{:r_d,0.160000:l_d,0.250000}dpad{}}", 0},
        {"buttons{:0,2}", "root{buttons{:0,2}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
        {"root{buttons{:0,11}sticks{}dpad{}}", none, 1},
        {"root{buttons{:0,13}sticks{:l,2}dpad{:d,14}}", none, 3},
        {"root{junk{:0,2}buttons{:1,3}}", none, 0},
        {"root{buttons{:x,2:1,3y:2,:,4:7}sticks{:q,12:r,abc:l_d,0.5x}}", none, 0},
        {"root{dpad{:d,1}sticks{:l,14:r,12:r_d,0.5}buttons{:6,9:0,2:1,15.9}}",
         "root{buttons{:0,2:1,15:6,9}sticks{:r,12:r_d,0.500000:l,14:l_d,0.160000}dpad{:d,1}}", 0},
        {"buttons{:0,2:1,3}buttons{:0,0}", "root{buttons{:1,3}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}", 0},
        {"root{buttons{:99999999999,2:1,1e300}}", none, 0},
        {"sticks", none, 0},
    };
    VirtualPad v(0x045E, 0x02FD, kXboxButtons, true, true); // defaults never replace a text
    for (const auto& row : table) {
        LogCapture log;
        OpenPad p(v, row.text);
        EXPECT_EQ(p.pad->_configuration->Serialize(), row.read) << row.text;
        EXPECT_EQ(log.lines.size(), row.messages) << row.text;
    }
}

TEST_F(GamePads, LocksSilenceTheirStickAndAreNeverStored)
{
    VWX::GamePadConfiguration config(nullptr, "root{sticks{:l,13:r,12}}");
    auto* accel = config._leftStickAction.get();
    auto* crank = config._rightStickAction.get();
    VWX::GamePadDirectionalStickAction directional;
    const std::string stored = config.Serialize().utf8_string();
    config.ToggleLock(VWX::GamePadActionCrankLock, false); // releases change nothing
    EXPECT_EQ(config.ActiveStickAction(crank), crank);
    config.ToggleLock(VWX::GamePadActionCrankLock, true);
    EXPECT_EQ(config.ActiveStickAction(crank), nullptr);
    EXPECT_EQ(config.ActiveStickAction(accel), accel);
    config.ToggleLock(VWX::GamePadActionAccelerometerLock, true);
    EXPECT_EQ(config.ActiveStickAction(accel), nullptr);
    EXPECT_EQ(config.ActiveStickAction(&directional), &directional);
    EXPECT_EQ(config.Serialize().utf8_string(), stored);
    config.ToggleLock(VWX::GamePadActionCrankLock, true);
    EXPECT_EQ(config.ActiveStickAction(crank), crank);

    // The none action clears a slot and stays with the caller; an action of
    // another family leaves the slot empty.
    VWX::GamePadNoneAction noneAction;
    config.SetRightStickAction(&noneAction);
    config.SetLeftStickAction(new VWX::GamePadAButtonAction);
    config.SetDPadAction(new VWX::GamePadCrankStickAction);
    config.SetButtonAction(new VWX::GamePadCrankStickAction, 0);
    config.SetButtonAction(new VWX::GamePadMenuButtonAction, 1);
    config.SetButtonAction(&noneAction, 1);
    EXPECT_EQ(config.Serialize(), "root{buttons{}sticks{:r_d,0.160000:l_d,0.160000}dpad{}}");
}

// ---- the manager ----

namespace {

// Polls until the queue is empty twice (SDL delivers device events after a pump).
void PollAll(VWX::GamePadControlManager& m)
{
    for (int i = 0; i < 3; ++i)
        m.Poll();
}

struct EventLog {
    std::vector<std::string> seen;
    void Attach(VWX::GamePadControlManager& m)
    {
        // The pad may be gone by now: only its address may be used.
        m.Bind(VWX::EVT_GAMEPAD_ADDED, [this](wxCommandEvent& e) { seen.push_back(e.GetEventObject() ? "added" : "?"); });
        m.Bind(VWX::EVT_GAMEPAD_REMOVED, [this](wxCommandEvent&) { seen.push_back("removed"); });
    }
};

} // namespace

TEST_F(GamePads, AnArrivingPadBecomesCurrentWhenItMatchesTheSavedIds)
{
    const struct { const char* saved; uint16_t vendor, product; bool current; } table[] = {
        {"", 0, 0, true}, // absent keys read as 0
        {"", 0x045E, 0x02FD, false},
        {"ControllerVendor=1118\nControllerID=765\n", 0x045E, 0x02FD, true},
        {"ControllerVendor=1118\nControllerID=765\n", 0x045E, 0x02FE, false},
        {"ControllerVendor=66654\nControllerID=765\n", 0x045E, 0x02FD, true}, // compared as 16-bit values
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.saved);
        delete wxConfigBase::Set(nullptr);
        std::ofstream(root / "settings.ini") << row.saved;
        wxConfigBase::Set(new wxFileConfig("", "", (root / "settings.ini").string(), "", wxCONFIG_USE_LOCAL_FILE));
        VWX::GamePadControlManager m;
        EventLog events;
        events.Attach(m);
        VirtualPad v(row.vendor, row.product, {A, B}, false, false, "Twin");
        PollAll(m);
        ASSERT_EQ(m._gamePads.size(), 1u);
        EXPECT_EQ(m._currentController != nullptr, row.current);
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        EXPECT_EQ(events.seen, Calls{"added"});
    }
}

TEST_F(GamePads, OnlyTheCurrentPadPlaysAndItComesBackAfterAReplug)
{
    VWX::GamePadControlManager m;
    RecordingHandler h;
    m._handler = &h; // driven by Poll, not by the timer
    EventLog events;
    events.Attach(m);
    auto first = std::make_unique<VirtualPad>(0x045E, 0x02FD, kXboxButtons, true, true, "Twin");
    VirtualPad second(0x045E, 0x02FD, kXboxButtons, true, true, "Twin");
    PollAll(m);
    ASSERT_EQ(m._gamePads.size(), 2u);
    EXPECT_EQ(m._gamePads[0]->_name, "Twin");
    EXPECT_EQ(m._gamePads[1]->_name, "Twin 2");
    EXPECT_EQ(m._currentController, nullptr);
    m.SelectGamePad(m._gamePads[0], true);
    EXPECT_NE(Settings().find("ControllerID=765"), std::string::npos);
    EXPECT_NE(Settings().find("ControllerVendor=1118"), std::string::npos);

    h.calls.clear();
    second.Press(A, true); // not the current pad: dropped
    PollAll(m);
    first->Press(A, true); // SDL's A is the device's B on this model
    PollAll(m);
    first->Press(DLEFT, true);
    PollAll(m);
    first->Move(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000); // triggers drive nothing
    first->Move(SDL_CONTROLLER_AXIS_RIGHTX, 32767);      // the crank stick points right
    PollAll(m);
    EXPECT_EQ(h.calls, (Calls{"action 3 down", "action 6 down", "crank 0.25"}));

    // Unplugged: no current pad, the saved ids stay, and the same model
    // plugged in again is current again (under the first free name).
    first->Detach();
    PollAll(m);
    EXPECT_EQ(m._gamePads.size(), 1u);
    EXPECT_EQ(m._currentController, nullptr);
    EXPECT_NE(Settings().find("ControllerID=765"), std::string::npos);
    VirtualPad again(0x045E, 0x02FD, kXboxButtons, true, true, "Twin");
    PollAll(m);
    ASSERT_EQ(m._gamePads.size(), 2u);
    EXPECT_EQ(m._currentController, m._gamePads[1]->_controller);
    EXPECT_EQ(m._gamePads[1]->_name, "Twin");
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    EXPECT_EQ(events.seen, (Calls{"added", "added", "removed", "added"}));

    // Choosing none forgets the ids; bindings are stored per model.
    m.SelectGamePad(nullptr, true);
    EXPECT_EQ(Settings().find("ControllerID"), std::string::npos);
    m._gamePads[0]->_configuration->SetButtonAction(new VWX::GamePadPauseButtonAction, X);
    m.SaveConfiguration(m._gamePads[0]);
    EXPECT_EQ(wxConfigBase::Get()->Read("config[1118:765]"),
              "root{buttons{:0,3:1,2:2,8:6,9}sticks{:r,12:r_d,0.160000:l,13:l_d,0.160000}dpad{:d,1}}");
    EXPECT_NE(Settings().find("config\\[1118\\:765\\]=root"), std::string::npos); // the file's escapes
}

TEST_F(GamePads, SticksObeyDeadZoneNoiseAndLocks)
{
    VWX::GamePadControlManager m;
    RecordingHandler h;
    m._handler = &h;
    VirtualPad v(0x2222, 0x3333, {A, B, X, Y, DUP}, true, true);
    PollAll(m);
    ASSERT_EQ(m._gamePads.size(), 1u);
    m.SelectGamePad(m._gamePads[0], false);
    VWX::GamePadConfiguration* config = m._gamePads[0]->_configuration;
    config->SetButtonAction(new VWX::GamePadCrankLockButtonAction, Y);
    config->SetLeftStickAction(new VWX::GamePadCrankStickAction);
    const struct { int axis; int16_t value; const char* call; } table[] = {
        {0, 5000, nullptr},         // 0.153 is inside the 0.16 dead zone: still 0
        {0, 5300, "crank 0.25"},    // 0.162
        {0, 16384, "crank 0.25"},   // 0.50
        {0, 16712, nullptr},        // 0.51: noise
        {0, 17367, "crank 0.25"},   // 0.53
        {1, 17367, "crank 0.37573"},  // the other axis keeps the first one's value
        {4, 32767, nullptr},        // a trigger
    };
    for (const auto& row : table) {
        h.calls.clear();
        m.OnAxisMotion(row.axis, row.value);
        EXPECT_EQ(h.calls, row.call ? Calls{row.call} : Calls{}) << row.axis << " " << row.value;
    }
    // The lock button flips the lock on its press and is heard by nobody;
    // a locked stick's motion is dropped and its last values stay.
    h.calls.clear();
    m.OnButton(true, Y);
    m.OnButton(false, Y);
    m.OnAxisMotion(0, -32767);
    EXPECT_TRUE(h.calls.empty());
    EXPECT_FLOAT_EQ(m._gamePads[0]->_lastAxis[0], 17367 / 32767.0f);
    m.OnButton(true, Y);
    m.OnAxisMotion(0, -32767);
    EXPECT_EQ(h.calls, Calls{"crank 0.67176"});

    // A D-pad button without a D-pad binding does nothing, even when the
    // button map has an entry for its index.
    h.calls.clear();
    config->SetDPadAction(nullptr);
    config->SetButtonAction(new VWX::GamePadAButtonAction, DUP);
    m.OnButton(true, DUP);
    EXPECT_TRUE(h.calls.empty());
}

// A held crank button repeats from the poll, and stops for good when its pad
// leaves, when another pad (or none) becomes current or when its binding is
// replaced: the poll never touches an action that is gone (ASan would see it).
TEST_F(GamePads, HeldCrankButtonsLetGoWhenThePadOrItsBindingsChange)
{
    const char* const changes[] = {"unplugged", "another pad chosen", "none chosen", "binding replaced",
                                   "binding cleared"};
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        VWX::GamePadControlManager m;
        RecordingHandler h;
        m._handler = &h;
        auto v = std::make_unique<VirtualPad>(0x2222, 0x4444, std::initializer_list<int>{A, B, X}, false, false);
        VirtualPad other(0x2222, 0x5555, {A, B}, false, false);
        PollAll(m);
        ASSERT_EQ(m._gamePads.size(), 2u);
        VWX::GamePad* pad = m._gamePads[0];
        m.SelectGamePad(pad, false);
        pad->_configuration->SetButtonAction(new VWX::GamePadCrankClockwiseButtonAction, X);
        v->Press(X, true);
        PollAll(m);
        gNow += 60;
        PollAll(m);
        EXPECT_EQ(h.calls, (Calls{"step 16 0.03", "step 16 0.03"}));
        ASSERT_EQ(m._heldRepeatingActions.size(), 1u);

        if (change == changes[0]) {
            v->Detach();
        } else if (change == changes[1]) {
            m.SelectGamePad(m._gamePads[1], false);
        } else if (change == changes[2]) {
            m.SelectGamePad(nullptr, false);
        } else if (change == changes[3]) {
            pad->_configuration->SetButtonAction(new VWX::GamePadCrankCounterClockwiseButtonAction, X);
        } else {
            pad->_configuration->ClearButtonAction(X);
        }
        PollAll(m); // the removal's event (the step of that poll came before it)
        h.calls.resize(std::min<size_t>(h.calls.size(), 2));
        for (int i = 0; i < 5; ++i) {
            gNow += 60;
            PollAll(m);
        }
        EXPECT_EQ(h.calls.size(), 2u);
        EXPECT_TRUE(m._heldRepeatingActions.empty());
    }
}

// What the current pad holds (a button, a D-pad direction, a directional
// stick) is let go of once when the pad stops being current; its own late
// releases are then not heard a second time.
TEST_F(GamePads, HeldButtonsAndDirectionsAreLetGoWhenThePadStopsBeingCurrent)
{
    const char* const changes[] = {"unplugged", "another pad chosen", "none chosen"};
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        VWX::GamePadControlManager m;
        RecordingHandler h;
        m._handler = &h;
        auto v = std::make_unique<VirtualPad>(0x2222, 0x4444, kXboxButtons, true, true);
        VirtualPad other(0x2222, 0x5555, {A, B}, false, false);
        PollAll(m);
        ASSERT_EQ(m._gamePads.size(), 2u);
        VWX::GamePad* pad = m._gamePads[0];
        m.SelectGamePad(pad, false);
        pad->_configuration->SetButtonAction(new VWX::GamePadAButtonAction, A);
        pad->_configuration->SetButtonAction(new VWX::GamePadBButtonAction, B);
        pad->_configuration->SetLeftStickAction(new VWX::GamePadDirectionalStickAction);
        // One change per poll: SDL reports state, so a press and release in
        // one poll would not be seen.
        for (int button : {A, B}) {
            v->Press(button, true);
            PollAll(m);
        }
        v->Press(B, false);
        PollAll(m);
        v->Press(DLEFT, true);
        PollAll(m);
        v->Move(SDL_CONTROLLER_AXIS_LEFTY, 32767);
        PollAll(m);
        ASSERT_EQ(h.calls, (Calls{"action 2 down", "action 3 down", "action 3 up", "action 6 down",
                                  "action 5 down"}));
        h.calls.clear();

        if (change == changes[0]) {
            v->Detach();
            PollAll(m);
        } else if (change == changes[1]) {
            m.SelectGamePad(m._gamePads[1], false);
        } else {
            m.SelectGamePad(nullptr, false);
        }
        // Once each; SDL itself may centre the sticks of a pad that leaves first.
        std::sort(h.calls.begin(), h.calls.end());
        EXPECT_EQ(h.calls, (Calls{"action 2 up", "action 5 up", "action 6 up"}));
        if (change != changes[0]) {
            h.calls.clear();
            m.SelectGamePad(pad, false); // back, still held: the releases come once
            v->Press(A, false);
            v->Press(DLEFT, false);
            PollAll(m);
            EXPECT_EQ(h.calls, Calls{});
        }
    }
}

TEST_F(GamePads, TheMappingsFileIsOptionalAndReadWhenPresent)
{
    VWX::GamePadControlManager m;
    const struct { const char* what; std::string path; const char* message; } table[] = {
        {"missing", (root / "gamecontrollerdb.txt").string(), "Warning: Failed to find "},
        {"a folder", root.string(), "Failed to read controller mappings: "},
        {"our own line", (root / "mine.txt").string(), nullptr},
    };
    std::ofstream(root / "mine.txt") << "# a mapping of our own\n"
                                        "03000000ffff00001234000001000000,Home Made Pad,a:b0,b:b1,platform:Linux,\n";
    for (const auto& row : table) {
        LogCapture log;
        m.AddControllerMappingsFrom(row.path);
        if (!row.message) {
            EXPECT_TRUE(log.lines.empty()) << row.what;
            continue;
        }
        ASSERT_EQ(log.lines.size(), 1u) << row.what;
        EXPECT_EQ(log.lines[0].rfind(row.message, 0), 0u) << log.lines[0];
        if (row.what == table[0].what) {
            EXPECT_EQ(log.lines[0], row.message + row.path);
        }
    }
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("03000000ffff00001234000001000000"));
    ASSERT_NE(mapping, nullptr);
    EXPECT_NE(std::string(mapping).find("Home Made Pad"), std::string::npos);
    SDL_free(mapping);
}

TEST_F(GamePads, HandlerAndPauseStartAndStopThePoll)
{
    VWX::GamePadControlManager m;
    RecordingHandler h;
    EXPECT_FALSE(m.IsPolling());
    m.SetPaused(false); // no handler: stays stopped
    EXPECT_FALSE(m.IsPolling());
    m.SetHandler(&h);
    EXPECT_TRUE(m.IsPolling());
    m.SetPaused(true);
    EXPECT_FALSE(m.IsPolling());
    m.SetPaused(false);
    EXPECT_TRUE(m.IsPolling());
    m.SetHandler(nullptr);
    EXPECT_FALSE(m.IsPolling());
}

// A current pad is read every 5 ms; without one the queue holds only
// arrivals, read every 100 ms; a pad picked or gone changes the period.
TEST_F(GamePads, ThePollIsQuickOnlyWhileAPadPlays)
{
    VWX::GamePadControlManager m;
    RecordingHandler h;
    PollAll(m); // whatever SDL queued at start
    m.SetHandler(&h);
    EXPECT_EQ(m.PollPeriod(), 100);
    auto pad = std::make_unique<VirtualPad>(0, 0, std::initializer_list<int>{A, B}, false, false, "Twin");
    PollAll(m);
    ASSERT_NE(m._currentController, nullptr) << "absent keys read as 0: the pad is current";
    EXPECT_EQ(m.PollPeriod(), 5);
    m.SelectGamePad(nullptr, false);
    EXPECT_EQ(m.PollPeriod(), 100);
    m.SelectGamePad(m._gamePads.at(0), false);
    EXPECT_EQ(m.PollPeriod(), 5);
    pad.reset();
    PollAll(m);
    EXPECT_EQ(m._currentController, nullptr);
    EXPECT_EQ(m.PollPeriod(), 100);
    m.SetPaused(true);
    EXPECT_EQ(m.PollPeriod(), 0);
    m.SetHandler(nullptr);
}

TEST_F(GamePads, ThePollRunsFromTheMainLoopAndSaysWhetherItFoundAnything)
{
    VWX::GamePadControlManager m;
    RecordingHandler h;
    PollAll(m); // whatever SDL queued at start
    EXPECT_FALSE(m.Poll());
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    ASSERT_EQ(SDL_PushEvent(&user), 1);
    EXPECT_TRUE(m.Poll());
    EXPECT_FALSE(m.Poll());

    // Started, the poll empties the queue from the main loop by itself.
    ASSERT_EQ(SDL_PushEvent(&user), 1);
    m.SetHandler(&h);
    for (int i = 0; i < 200 && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0; ++i)
        g_main_context_iteration(nullptr, true);
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
    m.SetHandler(nullptr);
    ASSERT_EQ(SDL_PushEvent(&user), 1);
    for (int i = 0; i < 5; ++i)
        g_main_context_iteration(nullptr, false);
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1); // stopped: nobody polls
    PollAll(m);
}
