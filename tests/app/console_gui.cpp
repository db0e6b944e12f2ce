// The console window with a real toolkit under Xvfb: lines of every level
// and thread in their colours, the error line that opens the window, the
// find bar, the history through the entry's keys, the routing of commands to
// a scripted device on a pseudo-terminal and to a Lua game run by the
// headless runtime, the font setting, and lines from a worker thread while
// consoles come and go.
#include "console/ConsoleFont.h"
#include "console/ConsoleFrame.h"
#include "console/RuntimeSeam.h"
#include "harness/runtime_harness.h"
#include "luahost/game_lua_state.h"
#include "lua.h"
#include "serial_peer.h"
#include "gui_test_main.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/srchctrl.h>
#include <wx/textctrl.h>

namespace {

wxLog* gOuterLog = nullptr; // the toolkit log target under every console

bool Dark() { return wxSystemSettings::GetAppearance().IsDark(); }

void Pump()
{
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

// The guard only ends a hang; callers assert what it returns.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Pump();
        wxMilliSleep(2);
    }
    return true;
}

// A console over a hidden parent, as the main window makes it.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = new wxFrame(nullptr, wxID_ANY, "parent");
        console = new ConsoleFrame(parent);
        console->bell = [this] { ++bells; };
    }
    void TearDown() override
    {
        if (VantorixSerialIsOpen())
            VantorixSerialClose();
        if (console)
            console->Destroy();
        parent->Destroy();
        Pump();
    }

    wxString Text() const { return console->GetLogControl()->GetValue(); }
    // The text colour at the start of the first occurrence of text.
    wxColour ColourOf(const wxString& text) const
    {
        const long at = long(Text().find(text));
        if (at < 0)
            return wxColour();
        wxTextAttr style;
        console->GetLogControl()->GetStyle(at, style);
        return style.GetTextColour();
    }
    void Type(const wxString& text)
    {
        console->GetCommandEntry()->SetValue(text);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, console->GetCommandEntry()->GetId());
        enter.SetEventObject(console->GetCommandEntry());
        console->GetCommandEntry()->ProcessWindowEvent(enter);
    }
    void Key(int code)
    {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = code;
        key.SetEventObject(console->GetCommandEntry());
        console->GetCommandEntry()->ProcessWindowEvent(key);
    }
    void Char(int code)
    {
        wxKeyEvent key(wxEVT_CHAR);
        key.m_keyCode = code;
        key.m_uniChar = code;
        key.SetEventObject(console->GetCommandEntry());
        console->GetCommandEntry()->ProcessWindowEvent(key);
    }
    void Menu(int id)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(console);
        console->ProcessWindowEvent(e);
    }
    wxString Entry() const { return console->GetCommandEntry()->GetValue(); }
    void Select(long from, long to) { console->GetLogControl()->SetSelection(from, to); }
    std::pair<long, long> Selection() const
    {
        long from = 0, to = 0;
        console->GetLogControl()->GetSelection(&from, &to);
        return {from, to};
    }

    wxFrame* parent = nullptr;
    ConsoleFrame* console = nullptr;
    int bells = 0;
};

} // namespace

// ---- lines ----

TEST_F(ConsoleTest, EveryLevelHasItsColourAndALineEnd)
{
    const struct {
        int level;
        const char* text;
    } lines[] = {{0, "plain line"}, {1, "note line"}, {2, "device line"}, {3, "warning line"}, {4, "error line"}};
    for (const auto& l : lines)
        platform_logText(l.level, l.text);
    EXPECT_EQ(Text(), "plain line\nnote line\ndevice line\nwarning line\nerror line\n");
    const wxColour plain = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    EXPECT_EQ(ColourOf("plain line"), plain);
    for (int level = 1; level <= 4; ++level)
        EXPECT_EQ(ColourOf(lines[level].text), ConsoleFrame::LevelColour(level, Dark())) << level;
    // The colours of the table, light and dark.
    EXPECT_EQ(ConsoleFrame::LevelColour(3, false), wxColour("#d48e15"));
    EXPECT_EQ(ConsoleFrame::LevelColour(4, true), wxColour("#ed5353"));
    EXPECT_FALSE(ConsoleFrame::LevelColour(7, false).IsOk());
    // An empty line adds nothing, not even a line end.
    platform_logText(4, "");
    ConsoleFrame::Log(3, wxString());
    EXPECT_EQ(Text().length(), wxString("plain line\nnote line\ndevice line\nwarning line\nerror line\n").length());
    // Game output keeps its own line ends and the default colour.
    console->AppendText("printed ");
    console->AppendText("text\n");
    EXPECT_TRUE(Text().EndsWith("error line\nprinted text\n"));
    EXPECT_EQ(ColourOf("printed"), plain);
}

// The log keeps the newest lines, whichever way they come (log lines and
// the game's own output, in turn): the oldest go in one cut, the newest stay
// whole and in order.
TEST_F(ConsoleTest, TheLogKeepsTheNewestLinesOnly)
{
    std::ostringstream quiet; // every line is also echoed to standard output
    std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
    const long total = ConsoleFrame::kLogLines + ConsoleFrame::kLogLinesDropped + 17;
    long most = 0;
    for (long i = 0; i < total; ++i) {
        const std::string line = "line " + std::to_string(i);
        if (i % 2)
            platform_logText(1, line.c_str());
        else
            console->AppendText(wxString::FromUTF8(line + "\n"));
        if (i % 97 == 0 || i + 1 == total)
            most = std::max(most, long(console->GetLogControl()->GetNumberOfLines()));
    }
    std::cout.rdbuf(out);
    EXPECT_LE(most, ConsoleFrame::kLogLines + 1); // with the empty line after the last line end
    const wxString text = Text();
    EXPECT_TRUE(text.EndsWith(wxString::Format("line %ld\n", total - 1)));
    const long kept = console->GetLogControl()->GetNumberOfLines() - 1;
    EXPECT_GE(kept, ConsoleFrame::kLogLines - ConsoleFrame::kLogLinesDropped);
    EXPECT_TRUE(text.StartsWith(wxString::Format("line %ld\n", total - kept)));
    EXPECT_EQ(ColourOf(wxString::Format("line %ld\n", total - 2)), ConsoleFrame::LevelColour(1, Dark()));
}

TEST_F(ConsoleTest, ALineFromAWorkerThreadArrivesInOrderWithItsColour)
{
    std::thread worker([] {
        platform_logText(3, "worker warning ü");
        platform_logText(2, "worker device line");
        platform_logText(0, "worker plain");
    });
    worker.join();
    EXPECT_EQ(Text(), "") << "queued, not appended on the worker";
    ASSERT_TRUE(PumpUntil([&] { return Text().Contains("worker plain"); }));
    EXPECT_EQ(Text(), wxString::FromUTF8("worker warning ü\nworker device line\nworker plain\n"));
    EXPECT_EQ(ColourOf("worker warning"), ConsoleFrame::LevelColour(3, Dark()));
    EXPECT_EQ(ColourOf("worker device"), ConsoleFrame::LevelColour(2, Dark()));
}

TEST_F(ConsoleTest, AnErrorLineOpensTheConsoleAPlainLineDoesNot)
{
    console->Hide();
    for (int level : {0, 1, 2, 3}) {
        platform_logText(level, "not an error");
        EXPECT_FALSE(console->IsShown()) << level;
    }
    platform_log(4, "Update error: %s", "main.lua:3: boom");
    EXPECT_TRUE(console->IsShown());
    EXPECT_EQ(ColourOf("Update error: main.lua:3: boom"), ConsoleFrame::LevelColour(4, Dark()));
    // Also from another thread (the audio thread logs out of memory there).
    console->Hide();
    std::thread([] { platform_logError("out of memory"); }).join();
    ASSERT_TRUE(PumpUntil([&] { return console->IsShown(); }));
    EXPECT_TRUE(Text().Contains("out of memory\n"));
}

TEST_F(ConsoleTest, TheToolkitLogReachesTheConsoleAndIsGivenBackAfterwards)
{
    wxLog* chain = wxLog::GetActiveTarget();
    wxLogWarning("toolkit warning");
    wxLog::FlushActive();
    EXPECT_TRUE(Text().Contains("toolkit warning\n"));
    EXPECT_EQ(ColourOf("toolkit warning"), ConsoleFrame::LevelColour(3, Dark()));
    console->Destroy();
    console = nullptr;
    EXPECT_EQ(wxLog::GetActiveTarget(), gOuterLog) << "the chain is gone, the previous target is back";
    EXPECT_NE(wxLog::GetActiveTarget(), chain);
}

TEST_F(ConsoleTest, ANewFontRestylesAllTextInTheDefaultColour)
{
    platform_logText(4, "red before");
    wxFont font(14, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    console->SetLogFont(font);
    EXPECT_EQ(ColourOf("red before"), wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT));
    wxTextAttr style;
    console->GetLogControl()->GetStyle(1, style);
    EXPECT_EQ(style.GetFont().GetPointSize(), 14);
    platform_logText(3, "after");
    EXPECT_EQ(ColourOf("after"), ConsoleFrame::LevelColour(3, Dark()));
}

// ---- search ----

TEST_F(ConsoleTest, SearchIgnoresCaseWrapsAndRingsWhenNothingMatches)
{
    platform_logText(0, "alpha Beta");
    platform_logText(0, "gamma beta 日本");
    const wxString text = Text();
    console->GetSearchField()->SetValue("BETA");
    const long first = long(text.find("Beta")), second = long(text.find("beta"));
    // Caret at the very end: from the start.
    console->GetLogControl()->SetInsertionPointEnd();
    Menu(ConsoleFrame::ID_FindNext);
    EXPECT_EQ(Selection(), std::make_pair(first, first + 4));
    Menu(ConsoleFrame::ID_FindNext);
    EXPECT_EQ(Selection(), std::make_pair(second, second + 4));
    // Past the last match: a bell, then the wrapped search finds the first.
    Menu(ConsoleFrame::ID_FindNext);
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(Selection(), std::make_pair(first, first + 4));
    // Backwards from the caret at 0: the whole log from the end.
    Select(0, 0);
    Menu(ConsoleFrame::ID_FindPrevious);
    EXPECT_EQ(Selection(), std::make_pair(second, second + 4));
    // Positions count characters: a match after the kanji.
    console->GetSearchField()->SetValue(wxString::FromUTF8("日本"));
    Select(0, 0);
    Menu(ConsoleFrame::ID_FindNext);
    const long kanji = long(text.find(wxString::FromUTF8("日本")));
    EXPECT_EQ(Selection(), std::make_pair(kanji, kanji + 2));
    EXPECT_EQ(console->GetLogControl()->GetStringSelection(), wxString::FromUTF8("日本"));
    // No match anywhere: two bells, the selection stays.
    bells = 0;
    console->GetSearchField()->SetValue("delta");
    Menu(ConsoleFrame::ID_FindNext);
    EXPECT_EQ(bells, 2);
    EXPECT_EQ(Selection(), std::make_pair(kanji, kanji + 2));
    bells = 0;
    console->GetSearchField()->SetValue("");
    Menu(ConsoleFrame::ID_FindPrevious);
    EXPECT_EQ(bells, 1);
}

TEST_F(ConsoleTest, TheFindBarOpensFromTheMenuAndClosesOnEscape)
{
    console->Hide();
    EXPECT_FALSE(console->IsFindBarShown());
    Menu(ConsoleFrame::ID_FindInLog);
    EXPECT_TRUE(console->IsShown());
    EXPECT_TRUE(console->IsFindBarShown());
    platform_logText(0, "some text");
    console->GetSearchField()->SetValue("text");
    Menu(ConsoleFrame::ID_FindNext);
    EXPECT_NE(Selection().first, Selection().second);
    // Closing clears the search text and collapses the selection to its start.
    const long start = Selection().first;
    Menu(ConsoleFrame::ID_CloseFind);
    EXPECT_FALSE(console->IsFindBarShown());
    EXPECT_EQ(console->GetSearchField()->GetValue(), "");
    EXPECT_EQ(Selection(), std::make_pair(start, start));
    // With the bar already closed Escape is passed on.
    wxCommandEvent escape(wxEVT_MENU, ConsoleFrame::ID_CloseFind);
    EXPECT_FALSE(console->ProcessWindowEvent(escape));
}

// ---- history ----

TEST_F(ConsoleTest, HistoryKeepsDistinctCommandsAndStepsWithUpAndDown)
{
    // Enter on an empty entry with an empty history does nothing.
    Type("");
    EXPECT_TRUE(console->GetHistory().Entries().empty());
    EXPECT_EQ(Text(), "");
    Type("one");
    Type("one");
    Type("two");
    ASSERT_EQ(console->GetHistory().Entries(), (std::vector<wxString>{"one", "two"}));
    Key(WXK_UP);
    EXPECT_EQ(Entry(), "two");
    Key(WXK_UP);
    EXPECT_EQ(Entry(), "one");
    Key(WXK_UP);
    EXPECT_EQ(Entry(), "one") << "the oldest stays";
    Key(WXK_DOWN);
    EXPECT_EQ(Entry(), "two");
    Key(WXK_DOWN);
    EXPECT_EQ(Entry(), "") << "down from the newest clears";
    EXPECT_EQ(console->GetHistory().Index(), -1);
    // Escape and Ctrl+U clear the entry and end the walk.
    Key(WXK_UP);
    Char(WXK_ESCAPE);
    EXPECT_EQ(Entry(), "");
    EXPECT_EQ(console->GetHistory().Index(), -1);
    Key(WXK_UP);
    Char(21);
    EXPECT_EQ(Entry(), "");
    // Enter on an empty entry runs the newest again (no game: a warning each).
    const size_t warnings = Text().Freq('\n');
    Type("");
    EXPECT_EQ(Text().Freq('\n'), warnings + 1);
    EXPECT_TRUE(Text().EndsWith("Lua is not available\n"));
    // The 51st distinct command drops the oldest.
    for (int i = 0; i < 50; ++i)
        Type(wxString::Format("c%d", i));
    ASSERT_EQ(console->GetHistory().Entries().size(), 50u);
    EXPECT_EQ(console->GetHistory().Entries().front(), "c0");
    EXPECT_EQ(console->GetHistory().Entries().back(), "c49");
}

// ---- commands ----

TEST_F(ConsoleTest, CommandsGoToTheDeviceAsLinesOrCompiledChunks)
{
    vxtest::ScriptedDevice device;
    ASSERT_TRUE(device.IsOpen());
    // Without a port.
    Type(">print(1)");
    EXPECT_TRUE(Text().EndsWith("Device is not available\n"));
    EXPECT_EQ(ColourOf("Device is not available"), ConsoleFrame::LevelColour(1, Dark()));
    Type("!reset");
    EXPECT_EQ(bells, 1);

    ASSERT_TRUE(VantorixSerialOpen(wxString::FromUTF8(device.Path())));
    device.ClearCommands();
    Type(wxString::FromUTF8("!echo ü"));
    Type("!msg hello");
    const wxString code = wxString::FromUTF8("print(\"grüße\")");
    Type(">" + code);
    Type("p 1+1"); // target Simulator: no device
    // The target button sends plain commands to the device, "p " printing.
    wxCommandEvent toggle(wxEVT_BUTTON, ConsoleFrame::ID_ToggleTarget);
    console->ProcessWindowEvent(toggle);
    EXPECT_EQ(console->GetCommandTarget(), ConsoleFrame::Device);
    Type("p 1+1");
    // A compile error sends nothing; after ">" the "p " rule does not apply.
    Type(">p 1+1");
    ASSERT_TRUE(device.WaitForCommands(4));
    device.Settle();
    const auto commands = device.Commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].line, "echo \xC3\xBC");
    EXPECT_EQ(commands[1].line, "msg hello");
    std::vector<unsigned char> chunk;
    std::string error;
    ASSERT_TRUE(CompileConsoleChunk(code, &chunk, &error));
    EXPECT_EQ(commands[2].line, "eval " + std::to_string(chunk.size()));
    EXPECT_EQ(commands[2].payload, std::string(chunk.begin(), chunk.end()));
    EXPECT_NE(commands[2].payload.find("gr\xC3\xBC\xC3\x9F" "e"), std::string::npos) << "UTF-8 in the chunk";
    ASSERT_TRUE(CompileConsoleChunk("print(1+1)", &chunk, &error));
    EXPECT_EQ(commands[3].line, "eval " + std::to_string(chunk.size()));
    EXPECT_EQ(commands[3].payload, std::string(chunk.begin(), chunk.end()));
    // Echoes at level 1 for what was sent, level 4 for the compile error.
    EXPECT_TRUE(Text().Contains(wxString::FromUTF8("> print(\"grüße\")\n")));
    EXPECT_EQ(ColourOf(wxString::FromUTF8("> print(\"grüße\")")), ConsoleFrame::LevelColour(1, Dark()));
    EXPECT_TRUE(Text().Contains("> print(1+1)\n"));
    EXPECT_TRUE(Text().Contains("Lua is not available\n"));
    const long compileError = long(Text().find("[string \"console\"]:1:"));
    ASSERT_GE(compileError, 0) << Text();
    wxTextAttr style;
    console->GetLogControl()->GetStyle(compileError, style);
    EXPECT_EQ(style.GetTextColour(), ConsoleFrame::LevelColour(4, Dark()));
    VantorixSerialClose();
}

TEST_F(ConsoleTest, CommandsRunInTheGameAndTheirErrorsAreErrorLines)
{
    vxh::RuntimeOptions options;
    options.loadGame = false;
    vxh::Runtime runtime(options);
    // The runtime's harness installed its own sink; the console takes it back.
    platform_setConsoleSink(&ConsoleFrame::Log);
    const std::string bundle = runtime.diskRoot() + "/Games/ConsoleGame.vxx";
    std::filesystem::copy(VX_CONSOLE_GAME, bundle, std::filesystem::copy_options::recursive);
    ASSERT_EQ(sim_loadGame(bundle.c_str()), 0);
    ASSERT_NE(gameLuaState, nullptr);
    system_setHostMessageCallback([](const char* text, void* console) {
        static_cast<ConsoleFrame*>(console)->AppendText(wxString::FromUTF8(text)); }, console);
    ASSERT_EQ(runtime.runFrames(2), 2);

    const int top = lua_gettop(gameLuaState);
    Type("p 40 + 2");
    EXPECT_TRUE(Text().Contains("> print(40 + 2)\n42\n")) << Text();
    EXPECT_EQ(ColourOf("> print(40 + 2)"), ConsoleFrame::LevelColour(1, Dark()));
    Type(wxString::FromUTF8("p \"naïve ☃\""));
    EXPECT_TRUE(Text().Contains(wxString::FromUTF8("naïve ☃\n"))) << Text();
    // A runtime error: level 4, the console opens, the stack is as before.
    console->Hide();
    Type("error('console boom')");
    EXPECT_TRUE(Text().Contains("[string \"console\"]:1: console boom\n")) << Text();
    EXPECT_EQ(ColourOf("[string \"console\"]:1: console boom"), ConsoleFrame::LevelColour(4, Dark()));
    EXPECT_TRUE(console->IsShown());
    Type("local x = ");
    EXPECT_TRUE(Text().Contains("[string \"console\"]:1: unexpected symbol near <eof>")) << Text();
    Type("error({})"); // not a string: nothing more than the echo
    EXPECT_TRUE(Text().EndsWith("> error({})\n"));
    EXPECT_EQ(lua_gettop(gameLuaState), top);

    // "!msg " without a device: the game's handler gets the text.
    Type(wxString::FromUTF8("!msg héllo"));
    lua_getglobal(gameLuaState, "received");
    EXPECT_STREQ(lua_tostring(gameLuaState, -1), "h\xC3\xA9llo");
    lua_settop(gameLuaState, top);

    // A failed update reaches the console as an error line and opens it.
    console->Hide();
    Type("failNow = true");
    EXPECT_EQ(runtime.runFrames(1), 0);
    EXPECT_TRUE(Text().Contains("Update error: ")) << Text();
    EXPECT_TRUE(Text().Contains("update asked to fail")) << Text();
    EXPECT_EQ(ColourOf("Update error: "), ConsoleFrame::LevelColour(4, Dark()));
    EXPECT_TRUE(console->IsShown());

    system_setHostMessageCallback(nullptr, nullptr);
    runtime.shutdown();
    Type("p 1");
    EXPECT_TRUE(Text().EndsWith("Lua is not available\n"));
    EXPECT_EQ(ColourOf("Lua is not available"), ConsoleFrame::LevelColour(3, Dark()));
}

// ---- font setting ----

TEST(ConsoleFont, DefaultSavedAndUnusableSettings)
{
    wxConfigBase* config = wxConfigBase::Get();
    config->DeleteEntry("/Console/Font");
    wxFont font = LoadConsoleFont();
    ASSERT_TRUE(font.IsOk());
    EXPECT_EQ(font.GetFaceName(), "Monospace");
    EXPECT_EQ(font.GetPointSize(), 10);

    wxFont chosen(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, "Sans");
    SaveConsoleFont(chosen);
    wxString stored;
    ASSERT_TRUE(config->Read("/Console/Font", &stored));
    EXPECT_EQ(stored, chosen.GetNativeFontInfoDesc());
    EXPECT_EQ(LoadConsoleFont().GetNativeFontInfoDesc(), chosen.GetNativeFontInfoDesc());

    SaveConsoleFont(wxNullFont);
    EXPECT_FALSE(config->HasEntry("/Console/Font"));
    EXPECT_FALSE(config->HasGroup("/Console"));
    EXPECT_EQ(LoadConsoleFont().GetFaceName(), "Monospace");

    config->Write("/Console/Font", "\x01 not a font \x02");
    EXPECT_TRUE(LoadConsoleFont().IsOk());
    config->DeleteEntry("/Console/Font");
}

// ---- threads ----

// Lines keep coming from a worker while consoles are made and destroyed: no
// line may reach a window that is gone (ASan sees a freed one).
TEST(ConsoleThreads, WorkerLinesWhileConsolesComeAndGo)
{
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread worker([&] {
        while (!stop) {
            platform_logText(sent % 4, "from the worker");
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto* parent = new wxFrame(nullptr, wxID_ANY, "parent");
    for (int round = 0; round < 20; ++round) {
        auto* console = new ConsoleFrame(parent);
        console->bell = [] {};
        const int before = sent;
        ASSERT_TRUE(PumpUntil([&] { return sent > before + 20; })) << "round " << round;
        if (round % 2)
            console->Destroy();  // deleted at idle, after lines were queued to it
        else
            delete console;      // at once, as a parent deletes its children
        const int after = sent;
        ASSERT_TRUE(PumpUntil([&] { return sent > after + 10; })) << "round " << round;
    }
    stop = true;
    worker.join();
    Pump();
    parent->Destroy();
    Pump();
    EXPECT_GT(sent.load(), 400) << "lines kept coming while consoles went";
}

// A thread that logs faster than the console appends must not keep the GUI
// thread: every echoed line makes another thread log the next one before the
// append returns, a producer that never pauses. Each pass of the loop takes
// the lines it found and comes back.
TEST(ConsoleThreads, LinesThatNeverStopComingLeaveEachPassOfTheLoop)
{
    struct Relay : std::streambuf {
        int relayed = 0;
        int cap = 1000;  // ends the chain where a pass would chase it
        int overflow(int c) override
        {
            if (c == '\n' && relayed < cap) {
                ++relayed;
                std::thread([] { platform_logText(0, "again"); }).join();
            }
            return c;
        }
    } relay;
    auto* parent = new wxFrame(nullptr, wxID_ANY, "parent");
    auto* console = new ConsoleFrame(parent);
    std::streambuf* out = std::cout.rdbuf(&relay);
    std::thread([] { platform_logText(0, "again"); }).join();
    for (int pass = 1, before = 0; pass <= 3; ++pass, before = relay.relayed) {
        Pump();
        EXPECT_GT(relay.relayed, before) << "pass " << pass << " took the waiting line";
        EXPECT_LT(relay.relayed, relay.cap) << "pass " << pass << " came back";
    }
    std::cout.rdbuf(out);
    std::string expected;
    for (int i = 0; i < relay.relayed; ++i)
        expected += "again\n";
    EXPECT_EQ(console->GetLogControl()->GetValue().ToStdString(), expected);
    console->Destroy();  // the next line is still waiting: dropped with the window
    parent->Destroy();
    Pump();
}

int main(int argc, char** argv)
{
    // The settings hold the font setting and the window geometry.
    return RunGuiTests(argc, argv, "vxconsolegui", [] {
        wxInitAllImageHandlers();
        wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);  // as the application runs
        // Standard error rather than message boxes for the toolkit's log.
        gOuterLog = new wxLogStderr;
        delete wxLog::SetActiveTarget(gOuterLog);
    });
}
