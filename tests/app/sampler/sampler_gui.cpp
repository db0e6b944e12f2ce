// The sampler window with a real toolkit under Xvfb: layout by target and
// mode, simulator sampling of the example game in the headless runtime, the
// sample limit reached inside a batch, the timeline's drag and coalesced
// repaints, device Lua and C samples from the scripted device with the
// symbol database and a fake addr2line of our own, addr2line restarts and
// errors, the capsule, and the export. Message boxes are answered by a hook.
#include "sampler/CallTreeModel.h"
#include "sampler/DeviceCModel.h"
#include "device/DeviceConnection.h"
#include "shared/PauseReason.h"
#include "sampler/RuntimeSeam.h"
#include "sim/sim.h"
#include "sampler/SamplerFrame.h"
#include "sampler/SamplerThread.h"
#include "sampler/SamplerTimeline.h"
#include "sampler/SamplesModel.h"
#include "sampler/SymbolDatabase.h"
#include "foundation/platform.h"
#include "kit/VCCapsuleControl.h"
#include "harness/runtime_harness.h"
#include "serial_peer.h"
#include "gui_test_main.h"
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/panel.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/tglbtn.h>

namespace fs = std::filesystem;

namespace {

// What one dialog showed when it was about to open. Dialogs other than message boxes fill the
// caption alone, so the other three strings stay empty for them.
struct Box {
    wxString caption, message, yes, no;
};

// Answers every modal dialog at once: message boxes with the next queued
// answer (OK when none), anything else is cancelled.
class Answerer : public wxModalDialogHook {
public:
    // Dialogs in the order they came up. Tests compare sizes and indexes, and clear it when they
    // want to count from zero.
    std::vector<Box> seen;
    // Return codes for the coming dialogs, taken from the front. One code is used up per dialog of
    // whatever kind, so an unexpected dialog shifts the answers of those after it.
    std::deque<int> answers;

protected:
    // wxWidgets calls this before a modal dialog is shown. A result other than wxID_NONE becomes
    // the result of ShowModal and the dialog does not appear, so no test waits for a user.
    int Enter(wxDialog* dialog) override
    {
        Box b;
        b.caption = dialog->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            b.caption = box->GetCaption();
            b.message = box->GetMessage();
            b.yes = box->GetYesLabel();
            b.no = box->GetNoLabel();
        }
        // Recorded before an answer is picked, so dialogs answered by the default are seen too.
        seen.push_back(b);
        if (answers.empty())
            return dynamic_cast<wxMessageDialog*>(dialog) ? wxID_OK : wxID_CANCEL;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // The base class requires this override; there is nothing to undo, since Enter keeps no state
    // for a dialog being open.
    void Exit(wxDialog*) override {}
};

// Active log target of a running test. It overrides the lowest-level record function, so messages
// of whatever level land in the list and none reaches a window or stderr.
class RecordingLog : public wxLog {
public:
    std::vector<std::string> messages;
    // Counts entries equal to the whole text; a message that merely contains it does not count.
    int Count(const std::string& text) const { return int(std::count(messages.begin(), messages.end(), text)); }

protected:
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override
    {
        messages.push_back(text.utf8_string());
    }
};

// Builds a trace text: one header line with the time first and the frame time third, then one line
// per stack frame. Trace(1000) gives "1000 5 16 2 1 204800 150000 3", then "main:12 gupdate" and
// "main:40 M". The other header numbers are fixed, as no test here varies them.
std::string Trace(int64_t time, int frameTime = 16, const char* frames = "main:12 gupdate\nmain:40 M\n")
{
    return std::to_string(time) + " 5 " + std::to_string(frameTime) + " 2 1 204800 150000 3\n" + frames;
}

// Decoded with a clock of its own, so the time is the text's.
std::unique_ptr<LuaTraceSample> Fresh(const std::string& text)
{
    LuaTraceClock clock;
    return DecodeLuaTrace(wxString::FromUTF8(text), clock);
}

// A file that cannot be opened gives an empty list, so callers check for that before indexing. A
// final newline adds no empty last entry.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Handles events for about ms milliseconds. The body runs before the time is looked at, so the
// default of 0 still makes one full pass.
void Pump(int ms = 0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        wxTheApp->ProcessPendingEvents();
        // True makes a nested call return quietly. Without it wxWidgets would assert on a
        // recursive yield, which main turns into a test failure.
        wxTheApp->Yield(true);
        // Messages logged by other threads are held back by wxWidgets until the main thread
        // flushes them; without this the recording log would miss them.
        wxLog::FlushActive();
        if (ms)
            wxMilliSleep(2);
    } while (std::chrono::steady_clock::now() < end);
}

// Handles events until done() holds or ms milliseconds are over, and returns whether it holds. The
// optional each() runs before every pass; tests use it to run game frames on this same thread
// while they wait.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000, const std::function<void()>& each = {})
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (each)
            each();
        Pump();
        if (done())
            return true;
        wxMilliSleep(2);
    }
    // Asked once more after the deadline, so a condition that came true during the last sleep is
    // not reported as a timeout.
    return done();
}

// Acts as a click on the Sample button. SetValue changes the look of the button without sending an
// event, so the event is built and handled here by hand. The handler has finished when this
// returns, and tests can check the outcome at once, including a button that popped back up.
void Toggle(SamplerFrame* frame, bool on)
{
    frame->sampleToggle->SetValue(on);
    wxCommandEvent event(wxEVT_TOGGLEBUTTON, frame->sampleToggle->GetId());
    event.SetEventObject(frame->sampleToggle);
    // The state also travels in the event, for a handler that reads it there instead of from the
    // button.
    event.SetInt(on);
    frame->sampleToggle->GetEventHandler()->ProcessEvent(event);
}

// Gives a test a clean configuration, recorded log, console and dialogs, and a parent window. A
// test calls Open when its settings are ready, so it can write configuration values before the
// sampler window is constructed.
class SamplerGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings left by an earlier test, such as the stored target or tool folder, would
        // otherwise decide how the next window opens.
        wxConfigBase::Get()->DeleteAll();
        previous = wxLog::SetActiveTarget(&log);
        // Set before the sink is installed, because RecordLine drops lines while this is null.
        recording = this;
        platform_setConsoleSink(RecordLine);
        answerer.Register();
        parent = new wxFrame(nullptr, wxID_ANY, "sampler test parent");
        // Names a file that does not exist, so each test starts without a symbol database until it
        // calls MakeSymbols.
        SetSymbolDatabasePathForTests(folder + "/none.db");
    }
    void TearDown() override
    {
        // Windows go first, while the log, dialog hook and console sink still work. Destroy on a
        // top-level window is deferred, so the Pump below is needed to really delete them.
        if (frame)
            frame->Destroy();
        parent->Destroy();
        Pump();
        answerer.Unregister();
        platform_setConsoleSink(nullptr);
        recording = nullptr;
        // Writes out held messages while this log is still active; the log is a member and must
        // not remain the target once the test object is gone.
        wxLog::FlushActive();
        wxLog::SetActiveTarget(previous);
        fs::remove_all(folder);
    }
    // Creates and shows the window and makes one event pass, so layout is done when it returns.
    // The window is kept in frame for TearDown to destroy. Without a connection it can still be
    // used for simulator targets.
    SamplerFrame* Open(DeviceConnection* connection = nullptr)
    {
        frame = new SamplerFrame(parent, connection);
        frame->Show();
        Pump();
        return frame;
    }
    // Creates the folder on first use; calling it again is harmless because an existing directory
    // is accepted.
    std::string Folder()
    {
        fs::create_directories(folder);
        return folder;
    }
    // The symbol database, built with the sqlite3 tool (addresses from 0x80000000).
    void MakeSymbols()
    {
        const std::string db = Folder() + "/symbols.db";
        const std::string sql = "CREATE TABLE functions (name TEXT, low INTEGER);"
                                "CREATE TABLE files (id INTEGER, path TEXT);"
                                "CREATE TABLE lines (file_id INTEGER, lineno INTEGER, low INTEGER);"
                                "INSERT INTO functions VALUES ('os_idle', 2147483648), ('os_tick', 2147487744);"
                                "INSERT INTO files VALUES (1, '/os/kernel.c');"
                                "INSERT INTO lines VALUES (1, 10, 2147483648), (1, 20, 2147487744);";
        const std::string script = Folder() + "/symbols.sql";
        // The stream is a temporary, so the file is flushed and closed at the semicolon, before
        // the sqlite3 command reads it.
        std::ofstream(script) << sql;
        // A failure here leaves this helper but not the calling test, which goes on without a
        // database and fails at its own checks.
        ASSERT_EQ(std::system(("sqlite3 '" + db + "' < '" + script + "'").c_str()), 0);
        SetSymbolDatabasePathForTests(db);
    }
    // A fake addr2line in its own folder, named as the toolchain's, and the
    // setting pointing at it.
    std::string FakeTool(const std::string& script)
    {
        // The space in the folder name is deliberate test input: the path has to survive being
        // passed on to a child process.
        const std::string dir = Folder() + "/arm bin";
        fs::create_directories(dir);
        const std::string tool = dir + "/arm-none-eabi-addr2line";
        // Opening truncates, so a second call in one test replaces the earlier script at the same
        // path.
        std::ofstream(tool) << script;
        // A newly written file has no execute permission, and the tool is started as a program.
        chmod(tool.c_str(), 0755);
        wxConfigBase::Get()->Write("/LastUsed/ARMGCCDirectory", wxString::FromUTF8(dir));
        return tool;
    }

    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the path, which is why TearDown removes it.
    std::string folder = fs::temp_directory_path() / ("vxsamplergui-" + std::to_string(getpid()));
    RecordingLog log;
    wxLog* previous = nullptr;
    // Level and text of each console line, in order of arrival.
    std::vector<std::pair<int, std::string>> console;
    // The runtime's console sink is a plain function: it records into the running test.
    static inline SamplerGui* recording = nullptr;
    static void RecordLine(int level, const char* text)
    {
        // A null text is stored as an empty string, since constructing a std::string from null is
        // undefined.
        if (recording)
            recording->console.emplace_back(level, text ? text : "");
    }
    Answerer answerer;
    wxFrame* parent = nullptr;
    SamplerFrame* frame = nullptr;
};

} // namespace

TEST_F(SamplerGui, LayoutFollowsTargetAndMode)
{
    // Has to be written after SetUp cleared the configuration and before Open, because the point
    // is how a window opens with it.
    wxConfigBase::Get()->Write("/LastUsed/SamplerSource", 3L);
    Open();
    EXPECT_EQ(frame->GetTitle(), "Sampler");
    EXPECT_EQ(frame->GetTarget(), 0u) << "a stored 3 opens with Simulator - Lua";
    EXPECT_EQ(frame->GetMinSize(), wxSize(640, 450));
    EXPECT_TRUE(frame->IsCallTreeMode());
    EXPECT_TRUE(frame->timeline->IsShown());
    EXPECT_TRUE(frame->callTreeView->IsShown());
    EXPECT_FALSE(frame->samplesView->IsShown());
    EXPECT_FALSE(frame->cView->IsShown());
    EXPECT_FALSE(frame->symbolsChoice->IsShown());
    EXPECT_FALSE(frame->counter->IsShown()) << "no samples: no counter";
    EXPECT_TRUE(frame->invertStack->GetValue());
    EXPECT_TRUE(frame->callTreeModel->m_invert);
    EXPECT_FALSE(frame->timeline->AcceptsFocus());
    EXPECT_FALSE(frame->counter->AcceptsFocus());

    // Setting a radio button or a choice from code sends no event, so the event that a user would
    // cause is built by hand here and again for the target below.
    frame->samplesRadio->SetValue(true);
    wxCommandEvent radio(wxEVT_RADIOBUTTON, frame->samplesRadio->GetId());
    radio.SetEventObject(frame->samplesRadio);
    frame->samplesRadio->GetEventHandler()->ProcessEvent(radio);
    EXPECT_FALSE(frame->IsCallTreeMode());
    EXPECT_TRUE(frame->samplesView->IsShown());
    EXPECT_FALSE(frame->callTreeView->IsShown());
    EXPECT_FALSE(frame->invertStack->IsEnabled()) << "tree options are off in Samples mode";
    EXPECT_FALSE(frame->luaSeparateByLine->IsEnabled());

    frame->targetChoice->SetSelection(2);
    wxCommandEvent choice(wxEVT_CHOICE, frame->targetChoice->GetId());
    choice.SetEventObject(frame->targetChoice);
    choice.SetInt(2);
    frame->targetChoice->GetEventHandler()->ProcessEvent(choice);
    EXPECT_EQ(frame->GetTarget(), 2u);
    // Starts at a value that is not a target, so a key that was not written shows as a mismatch.
    long stored = -1;
    wxConfigBase::Get()->Read("/LastUsed/SamplerSource", &stored);
    EXPECT_EQ(stored, 2);
    // Target 2 replaces the whole Lua side. The mode is still Samples from the step above, yet the
    // samples view must go as well.
    EXPECT_FALSE(frame->timeline->IsShown());
    EXPECT_FALSE(frame->samplesView->IsShown());
    EXPECT_TRUE(frame->cView->IsShown());
    EXPECT_TRUE(frame->taskList->IsShown());
    EXPECT_TRUE(frame->symbolsChoice->IsShown());
    EXPECT_TRUE(frame->cOptions->IsShown());
    EXPECT_FALSE(frame->luaOptions->IsShown());
}

TEST_F(SamplerGui, SamplesTheExampleGameAndSavesThem)
{
    vxh::RuntimeOptions options;
    // The game is copied to the runtime's own disk folder first and loaded by hand afterwards.
    options.loadGame = false;
    vxh::Runtime runtime(options);
    const std::string game = runtime.diskRoot() + "/Games/Example.vxx/";
    fs::copy(VX_EXAMPLE_GAME, game, fs::copy_options::recursive);
    ASSERT_EQ(sim_loadGame(game.c_str()), 0);
    Open();
    Toggle(frame, true);
    ASSERT_TRUE(frame->IsSimulatorSampling());
    EXPECT_EQ(frame->sampleToggle->GetLabel(), "Stop");
    // One game frame is run ahead of each event pass, so there is Lua at work while samples are
    // collected. Ten seconds is the limit, not the usual wait.
    ASSERT_TRUE(PumpUntil([&] { return frame->AllSamples().size() >= 20; }, 10000, [&] { runtime.runFrames(1); }));
    Toggle(frame, false);
    EXPECT_FALSE(frame->IsSimulatorSampling());
    EXPECT_EQ(frame->sampleToggle->GetLabel(), "Sample");
    // Taken right after the stop. Running frames and events after this must leave the number
    // unchanged, which catches a batch delivered late.
    const size_t count = frame->AllSamples().size();
    runtime.runFrames(5);
    Pump(50);
    EXPECT_EQ(frame->AllSamples().size(), count) << "nothing after the stop";
    EXPECT_TRUE(frame->counter->IsShown());
    EXPECT_EQ(frame->counter->GetLabelText(), wxString::Format("%zu", count));
    for (size_t i = 1; i < count; i++)
        EXPECT_GE(frame->AllSamples()[i]->time, frame->AllSamples()[i - 1]->time);
    ASSERT_FALSE(frame->callTreeModel->TopNodes().empty());
    // Adds up the top level alone. The sum equals the number of samples only when each sample is
    // counted under exactly one top node.
    uint32_t total = 0;
    for (const auto& node : frame->callTreeModel->TopNodes())
        total += node->m_count;
    EXPECT_EQ(total, count) << "every shown sample in the tree";

    const std::string tree = Folder() + "/tree.txt";
    frame->ComputeFractionsNow();
    ASSERT_TRUE(frame->SaveSamples(wxString::FromUTF8(tree)));
    const auto treeLines = ReadLines(tree);
    ASSERT_FALSE(treeLines.empty());
    EXPECT_NE(treeLines[0].find("%\t"), std::string::npos) << treeLines[0];

    frame->SetCallTreeMode(false);
    EXPECT_EQ(frame->samplesModel->GetRowCount(), count);
    const std::string list = Folder() + "/list.txt";
    ASSERT_TRUE(frame->SaveSamples(wxString::FromUTF8(list)));
    const auto listLines = ReadLines(list);
    // One sample takes at least three lines: "time:", "stack:" and one frame indented by a tab.
    ASSERT_GE(listLines.size(), 3 * count);
    // rfind with position 0 tests for a prefix: it gives 0 if the line starts with the text and
    // npos otherwise.
    EXPECT_EQ(listLines[0].rfind("time:", 0), 0u);
    EXPECT_EQ(listLines[1], "stack:");
    EXPECT_EQ(listLines[2][0], '\t');

    // A folder cannot be written as a file: the "Save Error" box.
    answerer.seen.clear();
    EXPECT_FALSE(frame->SaveSamples(wxString::FromUTF8(Folder())));
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].caption, "Save Error");
    // Sampling ended with the toggle further up, so this calls stop with nothing running.
    frame->StopSampling();
}

TEST_F(SamplerGui, TheLimitInsideABatchStopsWithoutTouchingTheDeletedThread)
{
    vxh::RuntimeOptions options;
    options.loadGame = false;
    vxh::Runtime runtime(options);
    const std::string game = runtime.diskRoot() + "/Games/Example.vxx/";
    fs::copy(VX_EXAMPLE_GAME, game, fs::copy_options::recursive);
    ASSERT_EQ(sim_loadGame(game.c_str()), 0);
    Open();
    Toggle(frame, true);
    ASSERT_TRUE(frame->IsSimulatorSampling());
    // Fill to one short of the limit, then let the thread's batches come.
    const wxString text = wxString::FromUTF8(Trace(1));
    // Stops at one below the limit: with a limit of 10 and 4 samples present, i runs from 4 to 8
    // and adds 5, giving 9. No events are handled in the loop, so the thread's own batches stay
    // out of the count meanwhile.
    for (size_t i = frame->AllSamples().size(); i + 1 < SamplerFrame::SampleLimit; i++)
        frame->ParseLuaTrace(text, false);
    frame->Thread()->SetPeriod(1);
    // Several texts wait in the queue before the batch is taken.
    runtime.runFrames(20);
    // The button is not touched here: the wait ends when the window stops sampling by itself.
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsSimulatorSampling(); }, 10000, [&] { runtime.runFrames(1); }));
    EXPECT_GE(frame->AllSamples().size(), SamplerFrame::SampleLimit);
    // Exactly one message, although more texts of the same batch may follow the one that reached
    // the limit.
    EXPECT_EQ(log.Count("Sample limit reached."), 1);
    EXPECT_FALSE(frame->sampleToggle->GetValue());
    EXPECT_EQ(frame->counter->GetLabelText(), wxString::Format("%zu", frame->AllSamples().size()));
    // Gives events still queued from the ended sampling a chance to run while the window exists,
    // so a late use of the thread shows up in this test.
    Pump(50);
}

TEST_F(SamplerGui, TimelineSelectionAndCoalescedRepaints)
{
    Open();
    // A fixed window size gives the strip a width wide enough to tell 40 samples apart.
    frame->SetSize(800, 500);
    Pump();
    for (int i = 0; i < 40; i++)
        frame->AddLuaTrace(Fresh(Trace(5000000000LL + i * 100, i % 7)));
    // The samples lie 100 apart, from 5000000000 to 5000003900. These values exceed 32 bits, so a
    // narrowed time key would break the lookups below.
    SamplerTimeline* t = frame->timeline;
    const int w = t->GetClientSize().x;
    ASSERT_GT(w, 100);
    EXPECT_EQ(t->IndexAtX(0), 0);
    EXPECT_EQ(t->IndexAtX(w), 39) << "64-bit time keys";
    EXPECT_EQ(t->IndexAtX(-50), 0);
    EXPECT_EQ(t->IndexAtX(w + 50), 39);
    // The key 5000000150 lies between sample 1 (5000000100) and sample 2 (5000000200), so the
    // result is 1.
    EXPECT_EQ(t->FindIndex(5000000000LL + 150), 1) << "the last sample before the key";

    // Hands mouse events straight to the strip's handler, so neither the real pointer position nor
    // the window focus matters.
    auto mouse = [&](wxEventType type, int x) {
        wxMouseEvent e(type);
        e.SetX(x);
        e.SetY(10);
        e.SetEventObject(t);
        t->GetEventHandler()->ProcessEvent(e);
    };
    // Dragged right to left over samples 10..21.
    const int x21 = int(21 * int64_t(w) / 39) + 1, x10 = int(10 * int64_t(w) / 39) + 1;
    // Forty samples span 39 intervals, so sample i sits at i * w / 39. The added pixel makes up
    // for the rounding down: at a width of 800, sample 21 is at 430.77 and x is 431, which maps
    // back to time offset 2101, just past sample 21.
    mouse(wxEVT_LEFT_DOWN, x21);
    mouse(wxEVT_MOTION, x10);
    mouse(wxEVT_LEFT_UP, x10);
    Pump();
    ASSERT_TRUE(t->HasSelection());
    // The start is the smaller time even though the drag began at the right end.
    EXPECT_EQ(t->GetSelectionStart(), 5000000000LL + 1000);
    EXPECT_EQ(t->GetSelectionEnd(), 5000000000LL + 2100);
    // Both ends belong to the selection: 21 - 10 + 1 = 12.
    EXPECT_EQ(frame->ShownSamples().size(), 12u);
    EXPECT_EQ(frame->counter->GetLabelText(), "12/40");
    frame->AddLuaTrace(Fresh(Trace(9000000000LL)));
    EXPECT_EQ(frame->counter->GetLabelText(), "12/41") << "a new sample outside counts in the total only";
    // A click without a drag clears the selection.
    mouse(wxEVT_LEFT_DOWN, 30);
    mouse(wxEVT_LEFT_UP, 30);
    Pump();
    EXPECT_FALSE(t->HasSelection());
    EXPECT_EQ(frame->counter->GetLabelText(), "41");

    // A burst of samples is painted a few times, not once per sample.
    Pump(200);
    // The wait above lets repaints owed to earlier steps finish, so they are not charged to the
    // burst.
    const uint64_t paints = t->PaintCount();
    // Events are handled at i = 0, 30, ... 270, ten times in all. The bound of 8 below is
    // therefore lower than one repaint per pass, and far lower than one per sample.
    for (int i = 0; i < 300; i++) {
        frame->AddLuaTrace(Fresh(Trace(9000000100LL + i)));
        if (i % 30 == 0)
            Pump();
    }
    Pump(300);
    EXPECT_GT(t->PaintCount(), paints) << "the strip does repaint";
    EXPECT_LE(t->PaintCount() - paints, 8u);
    frame->ClearSamples();
    EXPECT_TRUE(frame->AllSamples().empty());
    EXPECT_FALSE(frame->counter->IsShown());
}

TEST_F(SamplerGui, CapsuleSizeAndTint)
{
    Open();
    VWX::VCCapsuleControl* capsule = frame->counter;
    capsule->SetLabelText("");
    // wxWidgets caches the best size of a window; without dropping it the size from the earlier
    // label could be returned.
    capsule->InvalidateBestSize();
    const wxSize empty = capsule->GetTextExtent("");
    // The capsule adds 12 pixels to the width and 4 to the height of its text, also when the text
    // is empty.
    EXPECT_EQ(capsule->GetBestSize(), wxSize(empty.x + 12, empty.y + 4));
    // The fill follows the background: a faint black on a light one, a somewhat stronger white on
    // a dark one. UpdateColours is called after each change so the fill is worked out anew.
    capsule->SetBackgroundColour(*wxWHITE);
    capsule->UpdateColours();
    EXPECT_EQ(capsule->FillColour(), wxColour(0, 0, 0, 25));
    capsule->SetBackgroundColour(wxColour(30, 30, 30));
    capsule->UpdateColours();
    EXPECT_EQ(capsule->FillColour(), wxColour(255, 255, 255, 40));
    EXPECT_EQ(SamplerTimeline::FrameTimeColour(*wxBLACK), wxColour(*wxBLACK).ChangeLightness(140));
    EXPECT_EQ(SamplerTimeline::GCTimeColour(*wxWHITE).Alpha(), 120);
}

// Adds a scripted device on a fake bus. Tests call Open and Connect themselves, in either order,
// since what happens without a device is tested too.
class SamplerDeviceGui : public SamplerGui {
protected:
    void SetUp() override
    {
        SamplerGui::SetUp();
        bus = std::make_unique<vxtest::FakeDeviceBus>();
        connection = std::make_unique<DeviceConnection>(nullptr);
    }
    void TearDown() override
    {
        // The window listens to the connection's traces, so it has to be deleted before the
        // connection. Pump carries out the deferred deletion, and the null pointer keeps the base
        // TearDown from destroying the window twice.
        if (frame)
            frame->Destroy();
        frame = nullptr;
        Pump();
        connection.reset();
        bus.reset();
        // The serial port is shared by the whole process; left open it would carry over into the
        // next test.
        if (VantorixSerialIsOpen())
            VantorixSerialClose();
        SamplerGui::TearDown();
    }
    void Connect()
    {
        bus->PlugSerial(device.Path());
        connection->RefreshDeviceConnections();
        ASSERT_TRUE(connection->IsConnected(false));
        // The commands of the connecting handshake must have arrived before they are cleared
        // below, or a late one would mix with those of the test. The serial number comes from a
        // reply, so events have to be handled until it is filled in.
        ASSERT_TRUE(device.WaitForCommands(3));
        ASSERT_TRUE(PumpUntil([&] { return !connection->serialNumber.empty(); }));
        device.ClearCommands();
        // The traces of a test come from the test alone.
        device.SetReply("trace 10", "");
        device.SetReply("luatrace 10", "");
    }
    // Looks for a whole line among the commands received since the last clear, after letting the
    // device catch up. It cannot tell one sending from two: a line sent earlier in the test still
    // counts.
    bool Sent(const std::string& line)
    {
        device.Settle();
        for (const std::string& l : device.CommandLines())
            if (l == line)
                return true;
        return false;
    }

    vxtest::ScriptedDevice device;
    std::unique_ptr<vxtest::FakeDeviceBus> bus;
    std::unique_ptr<DeviceConnection> connection;
};

TEST_F(SamplerDeviceGui, DeviceLuaNeedsADeviceAndTheSymbolDatabase)
{
    Open(connection.get());
    // Constructing the window with a connection is enough to register it for traces, before a
    // device is plugged in.
    EXPECT_EQ(connection->traceListener, frame);
    frame->SetTarget(1);
    Toggle(frame, true);
    EXPECT_FALSE(frame->IsDeviceSampling());
    EXPECT_FALSE(frame->sampleToggle->GetValue());
    // The missing device is reported first, and the missing database gets no box of its own until
    // a device is connected.
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].caption, "Connect Vantorix");

    Connect();
    Toggle(frame, true);
    EXPECT_FALSE(frame->IsDeviceSampling()) << "no symbols.db";
    ASSERT_EQ(answerer.seen.size(), 2u);
    EXPECT_EQ(answerer.seen[1].caption, "Database Error");
    EXPECT_FALSE(Sent("luatrace 10"));

    // A text while no trace runs is ignored, however complete.
    frame->ReceiveLuaTrace(wxString::FromUTF8(Trace(1000)));
    EXPECT_TRUE(frame->AllSamples().empty());

    MakeSymbols();
    Toggle(frame, true);
    ASSERT_TRUE(frame->IsDeviceSampling());
    EXPECT_TRUE(Sent("luatrace 10"));
    // Two texts, each introduced by a "~lt:" line. The second has time 10 after 1000, so the clock
    // carries on from the last time: 1000 + 10 = 1010.
    device.Send("~lt:\n" + Trace(1000) + "\n~lt:\n" + Trace(10, 20, "x:3 _index\n") + "\n");
    ASSERT_TRUE(PumpUntil([&] { return frame->AllSamples().size() == 2; }));
    EXPECT_EQ(frame->AllSamples()[1]->time, 1010) << "the device clock restarted";
    EXPECT_EQ(frame->AllSamples()[1]->frames[0]->name, "metamethod __index");
    Toggle(frame, false);
    EXPECT_TRUE(Sent("stoptrace"));

    // Unplugged during a trace: sampling stops, nothing is sent.
    Toggle(frame, true);
    ASSERT_TRUE(frame->IsDeviceSampling());
    bus->UnplugSerial();
    connection->RefreshDeviceConnections();
    EXPECT_FALSE(frame->IsDeviceSampling());
    EXPECT_FALSE(frame->sampleToggle->GetValue());
}

TEST_F(SamplerDeviceGui, DeviceCSamplesWithTheDatabaseAndAGameElf)
{
    MakeSymbols();
    // Game addresses (below 0x1000000) are named by the fake tool.
    FakeTool("#!/bin/sh\nwhile read a; do\n case $a in 0x00*) echo \"game_$a at /game/src/main.c:7\";; *) echo '?? ??:0';; "
             "esac\ndone\n");
    // The file stays empty because the fake tool answers from the address alone and does not read
    // it. Its name has a space, as the tool folder's does.
    const std::string elf = Folder() + "/my game.elf";
    std::ofstream(elf) << "";
    Open(connection.get());
    frame->SetTarget(2);
    Connect();
    frame->ChooseElf(wxString::FromUTF8(elf));
    EXPECT_EQ(frame->symbolsChoice->GetCount(), 3u);
    EXPECT_EQ(frame->symbolsChoice->GetString(1), "my game.elf");
    frame->ChooseElf(wxString::FromUTF8(elf));
    EXPECT_EQ(frame->symbolsChoice->GetCount(), 3u) << "a second choice replaces the entry";
    Toggle(frame, true);
    ASSERT_TRUE(frame->IsDeviceSampling());
    ASSERT_TRUE(frame->Addr2Line());
    EXPECT_TRUE(Sent("trace 10"));

    // Six reports, five counted. The first has no task name and ends up under defaultTask, which
    // gives that task 2, game 2 and idle 1. The address 0x7fffffff lies just below the database's
    // first function and above the game range.
    device.Send("~tr: 0x80001004\n~tr: 0x80001008 defaultTask\n~tr: 0x00000100 game\n~tr: 0x7fffffff game\n"
                "~tr: 0x00000100 game\n~tr: 0x80000004 idle\n");
    ASSERT_TRUE(PumpUntil([&] { return frame->CSamples().SampleCount() == 5; })) << frame->CSamples().SampleCount();
    // Reaching five does not show that the rejected report was left out, so more events are
    // handled before the number is checked again.
    Pump(50);
    EXPECT_EQ(frame->CSamples().SampleCount(), 5u) << "0x7fffffff has no symbol: not counted";
    EXPECT_EQ(frame->SelectedTask(), "defaultTask") << "a report naming defaultTask selects it";
    ASSERT_EQ(frame->taskList->GetCount(), 3u);
    EXPECT_EQ(frame->taskList->GetStringSelection(), "defaultTask");
    ASSERT_EQ(frame->cModel->Functions().size(), 1u);
    const CFunctionSamples* tick = frame->cModel->Functions()[0]->m_function;
    EXPECT_EQ(tick->name, "os_tick");
    EXPECT_EQ(tick->count, 2);
    EXPECT_EQ(tick->kind, 0);
    // The lookup with at() throws if the task is missing, which ends the test as a failure.
    const auto& game = frame->CSamples().Tasks().at("game");
    ASSERT_EQ(game.size(), 1u);
    EXPECT_EQ(game.begin()->second->name, "game_0x00000100");
    EXPECT_EQ(game.begin()->second->kind, 2);
    EXPECT_EQ(frame->counter->GetLabelText(), "5");

    frame->SelectTask("game");
    ASSERT_EQ(frame->cModel->Functions().size(), 1u);
    frame->SelectTask("defaultTask");
    frame->SetHideSystemCalls(true);
    EXPECT_TRUE(frame->cModel->Functions().empty()) << "only game code";
    frame->SetHideSystemCalls(false);
    frame->SetSeparateByLine(true);
    ASSERT_EQ(frame->cModel->Functions().size(), 1u);

    const std::string out = Folder() + "/c.txt";
    ASSERT_TRUE(frame->SaveSamples(wxString::FromUTF8(out)));
    // A task's share is of all samples, 2 of 5 being 40% and 1 of 5 being 20%. The indented shares
    // are of the entry above them, hence 100% for a single function or line.
    EXPECT_EQ(ReadLines(out), (std::vector<std::string>{"40.00% defaultTask", "\t100.00%\tos_tick",
                                                        "\t\t100.00%\tkernel.c:20", "40.00% game",
                                                        "\t100.00%\tgame_0x00000100", "\t\t100.00%\tmain.c:7",
                                                        "20.00% idle", "\t100.00%\tos_idle", "\t\t100.00%\tkernel.c:10"}));
    Toggle(frame, false);
    EXPECT_TRUE(Sent("stoptrace"));
}

TEST_F(SamplerDeviceGui, Addr2LineRestartsAndErrors)
{
    MakeSymbols();
    FakeTool("#!/bin/sh\nwhile read a; do echo \"g at m.c:1\"; done\n");
    const std::string elf = Folder() + "/g.elf";
    std::ofstream(elf) << "";
    Open(connection.get());
    frame->SetTarget(2);
    Connect();
    frame->ChooseElf(wxString::FromUTF8(elf));
    Toggle(frame, true);
    ASSERT_TRUE(frame->Addr2Line());
    // The process id is copied now, because the object it comes from is replaced by the restart.
    const pid_t first = frame->Addr2Line()->Pid();
    Toggle(frame, false);  // the first child sees its input end and exits
    Toggle(frame, true);
    ASSERT_TRUE(frame->Addr2Line());
    const pid_t second = frame->Addr2Line()->Pid();
    EXPECT_NE(first, second);
    Pump(300);  // the first child's end event arrives now
    ASSERT_TRUE(frame->Addr2Line()) << "an old child's end must not drop the new one";
    EXPECT_EQ(frame->Addr2Line()->Pid(), second);
    // Handed to the window directly, without the device. The count is checked with no events
    // handled in between, so the second child must have answered within the call.
    frame->ReceiveCTrace("0x100 t");
    EXPECT_EQ(frame->CSamples().SampleCount(), 1u);
    Toggle(frame, false);

    // A tool that fails: its first error line goes to the console.
    FakeTool("#!/bin/sh\necho 'g.elf: file format not recognized' >&2\nexit 1\n");
    Toggle(frame, true);
    // The child exits on its own; the wait ends when the window has noticed and dropped it.
    ASSERT_TRUE(PumpUntil([&] { return frame->Addr2Line() == nullptr; }));
    bool said = false;
    // Other console lines may have been recorded too, so the list is searched for one with this
    // level and exact text.
    for (const auto& [kind, text] : console)
        said |= kind == 3 && text == "Addr2Line error: g.elf: file format not recognized";
    EXPECT_TRUE(said);
    Toggle(frame, false);

    // A tool that is not a program is refused with the Part's question; Cancel.
    const std::string dir = Folder() + "/arm bin";
    // Takes away the execute permission but leaves the file in place, so it is found yet cannot be
    // started.
    chmod((dir + "/arm-none-eabi-addr2line").c_str(), 0644);
    answerer.seen.clear();
    // The box is of the yes/no kind with its own labels, and "Cancel" is the No button, so the
    // answer is wxID_NO and not wxID_CANCEL.
    answerer.answers = {wxID_NO};
    Toggle(frame, true);
    EXPECT_FALSE(frame->IsDeviceSampling());
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].caption, "Required Developer Tools Not Found");
    EXPECT_EQ(answerer.seen[0].yes, "Choose");
    EXPECT_EQ(answerer.seen[0].no, "Cancel");
}

// The assertion handler is installed before the toolkit is started, so failed checks during
// startup are caught as well.
int main(int argc, char** argv)
{
    // A failed toolkit check fails the test instead of opening a dialog.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        // Adds a failure without stopping, so the running test goes on to its end and cleans up.
        ADD_FAILURE() << "wx assertion " << cond << " " << msg << " in " << func << " at " << file << ":" << line;
    });
    return RunGuiTests(argc, argv, "vxsamplergui", [] { wxInitAllImageHandlers(); });
}
