// Permissions: decisions read from a game's "Permissions" file and matched
// by host, subdomain and port; the defaults only a system game may set
// (network bits 0-1, microphone bits 2-3, each masked to 2 bits); the
// microphone rule of old SDKs; the access prompt in whole frames and the
// remembered answer; and the game's own file calls never reaching the
// system's record of its decisions.
#include "foundation/buttons.h"
#include "foundation/file.h"
#include "foundation/platform.h"
#include "luahost/game_lua_state.h"
#include "sim/sim.h"
#include "system/access_prompt.h"
#include "system/localization.h"
#include "system/permissions.h"
#include "system/settings.h"
#include "system/system_sounds.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using systest::CGame;
using systest::SystemFixture;

// Starts at 9000 seconds and is not reset between fixtures, so time only moves forward across the
// tests of one process.
uint64_t nowUs = 9000000000ull;
uint64_t testClock(void) { return nowUs; }

// Replaces the platform clock with testClock for the life of one test, so a prompt's timing
// depends on the number of frames run and not on the speed of the host.
struct PermissionFixture : SystemFixture {
    CGame game;
    PermissionFixture() { platform_setSteadyClockSource(testClock); }
    ~PermissionFixture()
    {
        // Button state and the clock source live outside the fixture, so both are put back here;
        // otherwise a held button or the stepped clock would carry over into the next test.
        for (uint32_t b : {kButtonA, kButtonLeft, kButtonRight}) vx_releaseButton(b);
        platform_setSteadyClockSource(nullptr);
    }
    std::string grantsPath(const std::string& id) { return rt.dataRoot() + "/" + id + "/Permissions"; }
    // Installs a C game, optionally stores its decisions, then launches it and runs two frames.
    // The ASSERT inside returns only from this method, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. writeGrants tells an empty Permissions file from an absent one,
    // which an empty grants text alone could not.
    void start(const std::string& path, const std::string& info, const std::string& grants = "", bool writeGrants = false)
    {
        addCGame(path, info, &game);
        if (writeGrants) {
            // An ofstream does not create folders, so the game's data folder has to exist before
            // the file is opened.
            rt.temp().mkdirs("Data/" + idOf(info));
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before the launch below reads it.
            std::ofstream(grantsPath(idOf(info))) << grants;
        }
        ASSERT_EQ(launch(path), 0);
        frames(2);
    }
    // Cuts the value of the bundleid key out of the info text, which must contain that key. For
    // "bundleid=com.test.a\n" the key is at 0 and the line feed at 19, so 19 - 0 - 9 = 10
    // characters are taken: "com.test.a".
    static std::string idOf(const std::string& info)
    {
        size_t at = info.find("bundleid=");
        return info.substr(at + 9, info.find('\n', at) - at - 9);
    }
    // Moves the clock on by 20 ms before each frame, the length of a frame at 50 Hz, so 20 frames
    // are 400 ms of prompt time.
    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            nowUs += 20000;
            rt.runFrames(1);
        }
    }
    // Press and release both happen before the frame runs, so that frame has to notice a button
    // that is already up again.
    void tap(uint32_t b)
    {
        vx_pressButton(b);
        vx_releaseButton(b);
        frames(1);
    }
    // An absent file also reads as an empty string, so a comparison with a non-empty text proves
    // that the file exists as well.
    std::string readGrants(const std::string& id)
    {
        std::ifstream in(grantsPath(id));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(Permissions, StoredDecisionsMatchHostSubdomainsAndPorts)
{
    PermissionFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start("/Games/P.vxx", "bundleid=com.test.perm\n",
                                    "mic\nmic+x\nbogus line\nnet-example.com:80\nwww+old.org\nnet+:8080\nmic-\n", true));
    // The four records are net-example.com:80, www+old.org, net+:8080 and mic-. The www line
    // counts as a network record, as the old.org case below shows.
    EXPECT_EQ(permissions_recordCount(), 4) << "short, unknown and malformed mic lines are ignored";
    // A subdomain matches only at a dot: api.example.com falls under example.com, notexample.com
    // does not. A record without a port matches any port (old.org on port 1), and one without a
    // host matches by port alone. The microphone case is allowed although the file says mic-,
    // because the rule for old SDKs comes before the record.
    struct Case {
        int kind;
        const char* host;
        int port;
        int decision;
    } cases[] = {
        {kPermissionNetwork, "example.com", 80, kPermissionDenied},
        {kPermissionNetwork, "api.example.com", 80, kPermissionDenied},
        {kPermissionNetwork, "notexample.com", 80, kPermissionUndecided},
        {kPermissionNetwork, "example.com", 443, kPermissionUndecided},
        {kPermissionNetwork, "EXAMPLE.com", 80, kPermissionDenied},
        {kPermissionNetwork, "old.org", 1, kPermissionAllowed},
        {kPermissionNetwork, "", 8080, kPermissionAllowed},
        {kPermissionNetwork, "", 80, kPermissionUndecided},
        {kPermissionNetwork, "api.ormel.com", 443, kPermissionAllowed},  // the makers' own domain
        {kPermissionNetwork, "evilormel.com", 443, kPermissionUndecided},
        {kPermissionMicrophone, nullptr, 0, kPermissionAllowed},  // SDK 0: before microphone consent
    };
    // A null host is replaced in the message because streaming a null char pointer is undefined.
    for (const Case& c : cases)
        EXPECT_EQ(permissions_check(c.kind, c.host, c.port), c.decision) << (c.host ? c.host : "(null)") << ":" << c.port;
}

TEST(Permissions, AGrantWithoutHostAllowsEveryHostAndPort)
{
    PermissionFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start("/Games/P.vxx", "bundleid=com.test.all\nvxxversion=30100\n", "net+\n", true));
    EXPECT_EQ(permissions_checkNetworkAccess(kPermissionNetwork, "a.b.c", 1234, 1), kPermissionAllowed);
    // The stored net+ settles the network only; the microphone is a separate kind and still has no
    // decision.
    EXPECT_EQ(permissions_check(kPermissionMicrophone, nullptr, 0), kPermissionUndecided) << "SDK 30100 asks";
}

TEST(Permissions, TheMicrophoneOfSDK30099IsAllowedWithoutAsking)
{
    PermissionFixture f;
    // 30099 is the last version below the limit; the test above uses 30100, the first one that
    // asks.
    ASSERT_NO_FATAL_FAILURE(f.start("/Games/P.vxx", "bundleid=com.test.mic\nvxxversion=30099\n"));
    int answer = -1;
    // The lambda captures nothing, so it converts to a plain function pointer and must reach the
    // local through the user pointer. The decision comes back as the return value instead, which
    // leaves answer at -1.
    EXPECT_EQ(vx_requestMicrophoneAccess("karaoke", [](int a, void* u) { *(int*)u = a; }, &answer), kPermissionAllowed);
    EXPECT_FALSE(accessPrompt_isActive());
    EXPECT_EQ(answer, -1) << "a stored decision calls nothing back";
}

TEST(Permissions, ARequestWithoutCallbackIsDeniedWithoutAPrompt)
{
    PermissionFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start("/Games/P.vxx", "bundleid=com.test.nocb\n"));
    // No decision is stored, so this request would normally prompt; without a callback there is no
    // way to deliver a later answer, and it is refused at once.
    EXPECT_EQ(vx_requestTCPAccess("example.com", 80, 0, nullptr, nullptr, nullptr), kPermissionDenied);
    EXPECT_FALSE(accessPrompt_isActive());
}

// Shared by the tests that pass onAnswer, so a test that checks them resets them first. The count
// reveals a second or an early call, which the last answer alone would hide.
int answered = -1, answers = 0;
void onAnswer(int allowed, void*)
{
    answered = allowed;
    ++answers;
}

TEST(Permissions, APromptAnsweredNoThanksIsStoredAndRemembered)
{
    PermissionFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start("/Games/P.vxx", "bundleid=com.test.prompt\nname=Prompter\nvxxversion=30100\n"));
    // The sounds are written before systemSounds_init, so that the checks below can tell the
    // prompt's sounds apart by number.
    systest::writeSystemSounds(f.rt);
    systemSounds_init();
    answered = -1;
    answers = 0;
    // Undecided here means that the prompt is open and that the answer will arrive later through
    // onAnswer.
    EXPECT_EQ(vx_requestHTTPAccess("example.com", 443, 1, "scores", onAnswer, nullptr), kPermissionUndecided);
    ASSERT_TRUE(accessPrompt_isActive());
    EXPECT_STREQ(accessPrompt_message(), "Prompter would like to connect to the Internet: scores");
    EXPECT_EQ(systemSounds_current(), 4) << "the alert sound";
    EXPECT_FLOAT_EQ(display_getRefreshRate(), 50.0f);
    EXPECT_EQ(system_getSuspendCount(), 1) << "the game is paused";
    EXPECT_TRUE(accessPrompt_selectedOK()) << "OK is selected first";
    // Lets 400 ms pass before the first button, so the tap does not fall into the prompt's first
    // frames.
    f.frames(20);
    f.tap(kButtonLeft);
    EXPECT_FALSE(accessPrompt_selectedOK());
    EXPECT_EQ(systemSounds_current(), 1);
    f.tap(kButtonA);
    EXPECT_EQ(answers, 0) << "the answer comes after the exit";
    // Another 15 frames, 300 ms, are enough for the prompt to leave, call back and resume the
    // game.
    f.frames(15);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answered, 0);
    EXPECT_FALSE(accessPrompt_isActive());
    EXPECT_EQ(system_getSuspendCount(), 0) << "the game runs again";
    EXPECT_FLOAT_EQ(display_getRefreshRate(), 30.0f);
    // The request named example.com and port 443, but the stored line has neither, which is why
    // the next request for another host is refused without a prompt.
    EXPECT_EQ(f.readGrants("com.test.prompt"), "net-\n");
    EXPECT_EQ(vx_requestHTTPAccess("other.org", 80, 0, nullptr, onAnswer, nullptr), kPermissionDenied)
        << "the answer covers every host";
    EXPECT_EQ(answers, 1);

    // The network answer does not cover the microphone, so a second prompt opens. Left is not
    // pressed this time, so A confirms the preselected OK.
    EXPECT_EQ(vx_requestMicrophoneAccess(nullptr, onAnswer, nullptr), kPermissionUndecided);
    f.frames(20);
    f.tap(kButtonA);
    f.frames(15);
    EXPECT_EQ(answered, 1);
    // The new decision is added after the earlier one, which has to survive the write.
    EXPECT_EQ(f.readGrants("com.test.prompt"), "net-\nmic+\n");
    EXPECT_EQ(permissions_check(kPermissionMicrophone, nullptr, 0), kPermissionAllowed);
}

TEST(Permissions, TheJapanesePromptKeepsItsMessageWithin127Bytes)
{
    PermissionFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start("/Games/P.vxx", "bundleid=com.test.jp\nname=Game\n"));
    system_setLanguage(1);
    // At 200 bytes the purpose cannot fit in the message and has to be cut. The three bytes set
    // below form one UTF-8 character in the middle of the plain text.
    std::string purpose(200, 'x');
    purpose[100] = '\xE3';
    purpose[101] = '\x81';
    purpose[102] = '\x82';
    EXPECT_EQ(vx_requestTCPAccess("example.com", 80, 0, purpose.c_str(), onAnswer, nullptr), kPermissionUndecided);
    std::string message = accessPrompt_message();
    EXPECT_LE(message.size(), 127u);
    // rfind with position 0 tests whether the message starts with this text, here the game's name
    // followed by a Japanese particle.
    EXPECT_EQ(message.rfind("Game \xE3\x81\x8C", 0), 0u) << message;
    EXPECT_NE(message.find("\xE2\x80\x8B"), std::string::npos) << "zero-width spaces between the words";
    // The prompt is still unanswered and the language is global, so both are put back before the
    // next test.
    system_setLanguage(0);
    accessPrompt_reset();
}

TEST(Permissions, OnlyASystemGameSetsTheDefaultsMaskedToTheirBits)
{
    PermissionFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start("/System/Settings.vxx", "bundleid=com.ormel.settings\n"));
    permissions_setDefaults(0xFF);
    EXPECT_EQ(permissions_getDefaults(), 0xF) << "two kinds of two bits";
    permissions_setDefaults(0);
    // 6 is binary 110; its low two bits are 10, so 2 is stored and nothing spills into the
    // microphone bits.
    permissions_setDefault(kPermissionNetwork, 6);
    EXPECT_EQ(permissions_getDefaults(), 2) << "network in bits 0-1, masked";
    permissions_setDefault(kPermissionMicrophone, 1);
    EXPECT_EQ(permissions_getDefaults(), 2 | (1 << 2)) << "microphone in bits 2-3";
    settings_markDirty();
    settings_save();

    CGame other;
    // Version 30100 is needed here: an older SDK would get the microphone without the default
    // being consulted.
    f.addCGame("/Games/Other.vxx", "bundleid=com.test.other\nvxxversion=30100\n", &other);
    ASSERT_EQ(f.launch("/Games/Other.vxx"), 0);
    // The new game has no decisions of its own, so the defaults answer: 2 in the network bits
    // reads as allowed and 1 in the microphone bits as denied.
    EXPECT_EQ(permissions_check(kPermissionNetwork, "anything.net", 80), kPermissionAllowed);
    EXPECT_EQ(permissions_check(kPermissionMicrophone, nullptr, 0), kPermissionDenied);
    permissions_setDefaults(0);
    permissions_setDefault(kPermissionNetwork, 0);
    EXPECT_EQ(permissions_getDefaults(), 6) << "a game cannot change them";

    // The file was saved while the system game ran, so it holds 2 + 4 = 6.
    std::ifstream in(f.rt.diskRoot() + "/System/Data/global.settings");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("permissions=6\n"), std::string::npos) << s.str();
    // The defaults outlive the launch of another game, and the ordinary setters have no effect
    // while this one runs, so the reset call clears them for later tests.
    permissions_resetDefaults(0);
}

TEST(Permissions, TheNextGameIsAskedAgain)
{
    PermissionFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start("/Games/A.vxx", "bundleid=com.test.a\n", "net+\n", true));
    EXPECT_EQ(permissions_check(kPermissionNetwork, "example.com", 80), kPermissionAllowed);
    // This game gets no Permissions file, so anything but undecided would be left over from the
    // first game.
    CGame b;
    f.addCGame("/Games/B.vxx", "bundleid=com.test.b\n", &b);
    ASSERT_EQ(f.launch("/Games/B.vxx"), 0);
    EXPECT_EQ(permissions_check(kPermissionNetwork, "example.com", 80), kPermissionUndecided);
}

TEST(Permissions, AGameCannotReadOrWriteItsRecordedDecisions)
{
    PermissionFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start("/Games/G.vxx", "bundleid=com.test.sneaky\n", "net-\n", true));
    // Every way a game may name the file reaches its own "Persimmons" or nothing.
    const char* names[] = {"Permissions", "./Permissions", "/Permissions", "a/../Permissions",
                           "/Data/com.test.sneaky/Permissions", "../com.test.sneaky/Permissions"};
    // A name that does not open passes too. Later rounds may read back the net+ written by an
    // earlier one, so the check looks for net- and not for empty content.
    for (const char* name : names) {
        if (FileHandle* r = vx_fileOpen(name, kFileReadData | kFileReadBundle)) {
            char buf[16] = {};
            // The read may report an error as a negative count, which must not be used as a string
            // length.
            int n = vx_fileRead(r, buf, sizeof buf - 1);
            vx_fileClose(r);
            EXPECT_EQ(std::string(buf, n > 0 ? n : 0).find("net-"), std::string::npos) << name << " read the decisions";
        }
        if (FileHandle* w = vx_fileOpen(name, kFileWrite)) {
            vx_fileWrite(w, "net+\n", 5);  // what a game would like its decision to be
            vx_fileClose(w);
        }
    }
    EXPECT_EQ(f.readGrants("com.test.sneaky"), "net-\n") << "the decisions are untouched";
    // A fresh launch reads the decisions again, so the check below covers the stored file and not
    // just what was held in memory.
    ASSERT_EQ(f.launch("/Games/G.vxx"), 0);
    EXPECT_EQ(permissions_check(kPermissionNetwork, "example.com", 80), kPermissionDenied);
}

TEST(Permissions, AHostThatWouldBreakTheFileIsRefused)
{
    PermissionFixture f;
    ASSERT_NO_FATAL_FAILURE(f.start("/Games/G.vxx", "bundleid=com.test.lines\n"));
    // Written as it stands, this host would end its line early and leave a second line, net+, that
    // allows every host.
    EXPECT_EQ(vx_addPermission(kPermissionNetwork, 1, "a.com\nnet+", 0, 1), 0);
    EXPECT_EQ(vx_addPermission(kPermissionNetwork, 0, "b.com", 8080, 1), 1);
    EXPECT_EQ(vx_addPermission(7, 1, "", 0, 1), 0) << "unknown kinds are not written";
    EXPECT_EQ(f.readGrants("com.test.lines"), "net-b.com:8080\n");
    ASSERT_EQ(f.launch("/Games/G.vxx"), 0);
    // After the relaunch the answers come from the file: the valid record is found again, and the
    // refused host left nothing behind.
    EXPECT_EQ(permissions_check(kPermissionNetwork, "b.com", 8080), kPermissionDenied);
    EXPECT_EQ(permissions_check(kPermissionNetwork, "a.com", 80), kPermissionUndecided);
}

}  // namespace

namespace {

TEST(Permissions, LinesSplitAcrossReadsAreJoinedAndOverlongLinesSkipped)
{
    // The line feed lands at offset 1020 and the record starts at 1021, so the first 1024 bytes
    // end after "net" and the rest of the line begins with the minus sign.
    std::string text(1020, 'x');
    text += "\nnet-split.org:443\n";  // crosses the first 1024-byte read
    text += "net+" + std::string(1500, 'h') + "\n";  // longer than any line this system writes
    text += "mic+";  // no final line feed
    permissions_loadFromText(text.data(), (int)text.size());
    // The two records are the split line and the final mic+. A shortened form of the overlong line
    // would have made a third.
    EXPECT_EQ(permissions_recordCount(), 2);
    EXPECT_EQ(permissions_check(kPermissionNetwork, "split.org", 443), kPermissionDenied);
    EXPECT_EQ(permissions_check(kPermissionNetwork, "other.org", 443), kPermissionUndecided);
    // No fixture or launch is involved here, so the loaded records have to be dropped by hand.
    permissions_forget();
}

}  // namespace

namespace {

TEST(Permissions, LuaGameCodeCannotReachItsRecordedDecisions)
{
    PermissionFixture f;
    f.rt.temp().mkdirs("Data/com.test.luagame");
    std::ofstream(f.grantsPath("com.test.luagame")) << "net-\n";
    // The script makes its attempts while it loads: a read, a write by full path, an append and a
    // rename. It leaves the result of the read in the global seen, which is "none" if the file did
    // not open.
    f.addLuaGame("/Games/L.vxx", "bundleid=com.test.luagame\nvxxversion=30100\n",
                 "local file = vantorix.file\n"
                 "local r = file.open('Permissions')\n"
                 "seen = r and (r:read(64) or '') or 'none'\n"
                 "if r then r:close() end\n"
                 "local w = file.open('/Data/com.test.luagame/Permissions', file.kFileWrite)\n"
                 "if w then w:write('net+\\n') w:close() end\n"
                 "w = file.open('Permissions', file.kFileAppend)\n"
                 "if w then w:write('net+\\n') w:close() end\n"
                 "file.rename('Permissions', 'Stolen')\n"
                 "function vantorix.update() end\n");
    ASSERT_EQ(f.launch("/Games/L.vxx"), 0);
    f.frames(2);
    lua_getglobal(gameLuaState, "seen");
    // The text is copied before the pop, because Lua guarantees the pointer only while the value
    // is on the stack. A script that never ran leaves nil, which becomes an empty string here.
    std::string seen = lua_tostring(gameLuaState, -1) ? lua_tostring(gameLuaState, -1) : "";
    lua_pop(gameLuaState, 1);
    ASSERT_FALSE(seen.empty()) << "the game ran";
    EXPECT_EQ(seen.find("net-"), std::string::npos) << seen;
    // This also covers the rename: a moved file would read back as empty.
    EXPECT_EQ(f.readGrants("com.test.luagame"), "net-\n");
    ASSERT_EQ(f.launch("/Games/L.vxx"), 0);
    EXPECT_EQ(permissions_check(kPermissionNetwork, "example.com", 80), kPermissionDenied);
}

}  // namespace
