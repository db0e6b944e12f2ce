// The game's Lua state and environment: the SDK-version gate, the vantorix
// namespace by SDK version, metadata, system information, launch
// arguments, and the host's print and load.
#include <gtest/gtest.h>

#include <string>

#include "host_runtime.h"
#include "luahost/lua_host.h"
#include "foundation/sdk_version.h"

namespace {

using GameState = lht::HostRuntime;

// Launches tiny games whose bundle information names an SDK version, then inspects the Lua
// environment that the host built for them. The version decides whether a game starts at all,
// which names the vantorix table holds and how some metadata is typed. Several tests launch more
// than once on the same runtime, and the checks that follow apply to the latest launch. Launch
// arguments and the host message callback are set outside the Lua state, so the tests that use
// them reset them to null. The version line built here ends in a newline, so it can be joined to
// other metadata lines.
std::string info(int version) { return "vxxversion=" + std::to_string(version) + "\n"; }

TEST_F(GameState, SdkGateRefusesVersionsOutsideTheRange)
{
    // A null printed text marks a version that must be accepted and selects the branch that runs
    // the game.
    struct Case {
        int version;
        int status;
        const char* error;
        const char* printed;
    };
    // The rows sit on both sides of each limit. The upper limit ignores the last two digits: 30199
    // still counts as 3.1 and starts, while 30200 is 3.2 and is refused.
    const Case cases[] = {
        {9999, 6, "<game_incompatible>", "(VXX version is 9999, but the OS is compatible with 10000 and up.)"},
        {10000, 0, "", nullptr},
        {30199, 0, "", nullptr},
        {30200, 6, "<os_incompatible>", "(OS version: 3.1, VXX version: 3.2.)"},
    };
    for (const Case& c : cases) {
        // The capture surrounds only the launch, because the long explanation goes to standard
        // output while errorText() holds just the short tag.
        testing::internal::CaptureStdout();
        int status = launchSource("started = true", info(c.version));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << c.version;
        EXPECT_EQ(errorText(), c.error) << c.version;
        if (c.printed) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
            // A refused launch leaves no Lua state. The 30200 row comes after two games that did
            // start, so their state must be gone as well.
            EXPECT_EQ(L(), nullptr);
        } else {
            ASSERT_NE(L(), nullptr);
            // Launching does not run the main chunk; the first frame does, so started is set only
            // after this call.
            EXPECT_EQ(rt->runFrames(1), 1);
            EXPECT_EQ(global("started"), "true");
        }
    }
}

TEST_F(GameState, NamespaceFollowsTheSdkVersion)
{
    // No frame is run in this test: the namespace is already filled when the launch returns. 30099
    // lies just below 30100, where the language constants appear.
    ASSERT_EQ(launchSource("", info(30099)), 0);
    EXPECT_EQ(eval("vantorix.kLanguageEnglish"), "nil");
    EXPECT_EQ(eval("vantorix.isSimulator"), "1");
    // Six single-bit masks add up to 63 only if they are 1, 2, 4, 8, 16 and 32, so no two buttons
    // share a bit. The sum does not tell which button has which bit.
    EXPECT_EQ(eval("vantorix.kButtonA + vantorix.kButtonB + vantorix.kButtonUp + vantorix.kButtonDown + "
                   "vantorix.kButtonLeft + vantorix.kButtonRight"),
              "63");
    EXPECT_EQ(eval("type(vantorix.wait)"), "function");
    EXPECT_EQ(eval("vantorix.exit"), "nil");  // not a system game
    EXPECT_EQ(eval("type(vantorix.inputHandlers.push)"), "function");

    ASSERT_EQ(launchSource("", info(30100)), 0);
    EXPECT_EQ(eval("vantorix.kLanguageEnglish"), "0");
    EXPECT_EQ(eval("vantorix.kLanguageJapanese"), "1");

    ASSERT_EQ(launchSource("", info(20300)), 0);
    EXPECT_EQ(eval("vantorix.setButtonQueueSize"), "nil");
    ASSERT_EQ(launchSource("", info(20400)), 0);
    EXPECT_EQ(eval("type(vantorix.setButtonQueueSize)"), "function");
}

TEST_F(GameState, SystemGamesGetExitAndReboot)
{
    // The bundle's place under /System makes it a system game; the name and version play no part
    // in this.
    ASSERT_EQ(launch("/System/Tool.vxx", info(30101), lht::Archive().lua("main", "").file()), 0);
    EXPECT_EQ(eval("type(vantorix.exit)"), "function");
    EXPECT_EQ(eval("type(vantorix.reboot)"), "function");
}

TEST_F(GameState, MetadataAndSystemInfo)
{
    // There is no name line here, so the name must come from the folder Foo.vxx. Version 11200
    // selects the older rule for buildNumber, which turns it into a number.
    std::string text =
        "author=Someone\ndescription=A game\nbundleID=com.example.foo\nversion=1.2\nbuildNumber=12a\n"
        "imagePath=images/card\ncontentWarning=loud\n" + info(11200);
    ASSERT_EQ(launch("/Games/Foo.vxx", text, lht::Archive().lua("main", "").file()), 0);
    EXPECT_EQ(eval("vantorix.metadata.name"), "Foo");  // from the bundle folder
    EXPECT_EQ(eval("vantorix.metadata.author"), "Someone");
    EXPECT_EQ(eval("vantorix.metadata.bundleID"), "com.example.foo");
    EXPECT_EQ(eval("vantorix.metadata.imagePath"), "images/card");
    EXPECT_EQ(eval("vantorix.metadata.contentWarning"), "loud");
    EXPECT_EQ(eval("vantorix.metadata.vxxversion"), "11200");
    EXPECT_EQ(eval("vantorix.metadata.buildNumber"), "0");  // "12a" is no number before 11300
    EXPECT_EQ(eval("vantorix.metadata.musicPath"), "nil");
    EXPECT_EQ(eval("vantorix.systemInfo.sdk"), "3.1.2");
    EXPECT_EQ(eval("vantorix.systemInfo.buildtime"), "260916");
    EXPECT_EQ(eval("vantorix.systemInfo.vxxversion"), "30101");
    EXPECT_EQ(eval("vantorix.systemInfo.vxxcompatversion"), "10000");
    // Replacing each hyphen with itself changes nothing, but gsub's second result is the number of
    // replacements, so this counts three hyphens in the commit text.
    EXPECT_EQ(eval("select(2, vantorix.systemInfo.commit:gsub('-', '-'))"), "3");

    // From 11300 on, buildNumber stays text, so "12a" survives. A name line takes precedence over
    // the folder's name.
    ASSERT_EQ(launch("/Games/Foo.vxx", "name=Named\nbuildNumber=12a\n" + info(11300),
                     lht::Archive().lua("main", "").file()),
              0);
    EXPECT_EQ(eval("vantorix.metadata.name"), "Named");
    EXPECT_EQ(eval("vantorix.metadata.buildNumber"), "12a");
    ASSERT_EQ(launch("/Games/Foo.vxx", "buildNumber=77\n" + info(11200), lht::Archive().lua("main", "").file()), 0);
    // math.type gives "integer" only for a real integer, so a build number kept as the text "77"
    // would fail here.
    EXPECT_EQ(eval("math.type(vantorix.metadata.buildNumber) .. vantorix.metadata.buildNumber"), "integer77");
}

TEST_F(GameState, LaunchArgumentsAreSplitIntoWords)
{
    struct Case {
        const char* args;
        const char* words;  // argv[2..] joined by "|"
    };
    // Each unquoted, unescaped space ends a word, so two in a row produce an empty one. An empty
    // remainder at the end is dropped: in "a  " the first space ends "a", the second ends an empty
    // word, and nothing follows.
    const Case cases[] = {
        {"a \"b c\" d\\ e", "a|b c|d e"},
        {"a  b", "a||b"},
        {"a ", "a"},
        {"a  ", "a|"},
        {"x\\", "x"},  // a trailing backslash escapes nothing
        {"", ""},
    };
    for (const Case& c : cases) {
        // The arguments must be set before the launch, which turns them into argv behind the
        // bundle path in argv[1].
        system_setLaunchArgs(c.args);
        ASSERT_EQ(launchSource(""), 0);
        EXPECT_EQ(eval("vantorix.argv[1]"), "/Games/Test.vxx");
        EXPECT_EQ(eval("table.concat(vantorix.argv, '|', 2)"), c.words) << c.args;
    }
    system_setLaunchArgs(nullptr);
}

std::string hostText;
// Appends rather than assigns, so the text is complete even if one print arrives in several calls.
// Callers clear hostText before each check.
void collectHost(const char* text, void*) { hostText += text; }

TEST_F(GameState, PrintWritesTabSeparatedTextToTheHostOrStandardOutput)
{
    ASSERT_EQ(launchSource(""), 0);
    testing::internal::CaptureStdout();
    // Without a callback the line goes to standard output and starts with an extra tab, which the
    // host's copy below does not have.
    run("print(1, nil)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\t1\tnil\n");

    hostText.clear();
    system_setHostMessageCallback(collectHost, nullptr);
    run("print(1, nil)");
    EXPECT_EQ(hostText, "1\tnil\n");
    hostText.clear();
    run("vantorix.setNewlinePrinted(false); print('x'); vantorix.setNewlinePrinted(true)");
    EXPECT_EQ(hostText, "x");
    system_setHostMessageCallback(nullptr, nullptr);
    // print looks up the global tostring when it is called, so a replacement that returns a table
    // makes it raise. pcall catches the error, which lets the same chunk put the real function
    // back.
    run("local t = tostring; tostring = function() return {} end; ok, err = pcall(print, 1); tostring = t");
    EXPECT_NE(global("err").find("'tostring' must return a string to 'print'"), std::string::npos) << global("err");
}

TEST_F(GameState, LoadCompilesTheGivenLengthAndSetsTheEnvironment)
{
    ASSERT_EQ(launchSource(""), 0);
    // "return " takes seven characters, so a length of 9 leaves room for just two digits: the
    // chunk is "return 12".
    EXPECT_EQ(eval("load('return 12345', 9)()"), "12");
    EXPECT_EQ(eval("load('return 1', 1000)()"), "1");  // never past the text
    EXPECT_EQ(eval("load('return x', 8, {x = 'env'})()"), "env");
    // On a syntax error the message is load's first result, where standard Lua would return nil
    // before it.
    EXPECT_EQ(eval("type(load('return +', 8))"), "string");
    EXPECT_NE(eval("load('return +', 8)").find("[loaded chunk]"), std::string::npos);
    // The length is required here; leaving it out raises an argument error.
    EXPECT_NE(eval("select(2, pcall(load, 'return 1'))").find("bad argument #2"), std::string::npos);
}

}  // namespace
