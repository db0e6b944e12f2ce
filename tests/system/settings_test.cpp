// The global settings file: a round trip with every key in the fixed order,
// the first start without a file, the older file name, long lines read and
// written whole, the owner-only replacement by rename (and its failure),
// and the rules of the setters (dirty flag, known networks, season time).
#include "foundation/platform.h"
#include "system/localization.h"
#include "system/settings.h"
#include "system/system_services.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using systest::SystemFixture;

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string readHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SettingsFixture : SystemFixture {
    std::string settingsPath() const { return rt.diskRoot() + "/System/Data/global.settings"; }
    // Writes into the same folder that settingsPath names, so a test can prepare a file here and
    // compare the saved one there.
    void writeSettings(const std::string& text, const char* name = "global.settings")
    {
        rt.temp().writeFile(std::string("Disk/System/Data/") + name, text);
    }
    // Stands in for a restart. The language is set to 2, unset, before the load, so any other
    // value seen afterwards was chosen by the load itself.
    void reload()
    {
        settings_reset();
        system_setLanguage(2);
        settings_load();
    }
    // Marks the settings dirty first so that there is something to save, then returns the file's
    // text for comparison.
    std::string saved()
    {
        settings_markDirty();
        EXPECT_EQ(settings_save(), 1);
        return readHost(settingsPath());
    }
    // Counts what a save left in the temporary folder. Skipping names that start with a dot leaves
    // out the "." and ".." entries, and a missing folder counts as empty.
    int tempFiles() const
    {
        int n = 0;
        if (DIR* d = opendir((rt.diskRoot() + "/System/tmp").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') ++n;
            closedir(d);
        }
        return n;
    }
};

TEST(GlobalSettings, EveryKeyRoundTripsInTheFixedOrder)
{
    SettingsFixture f;
    std::string longCity(300, 'c');  // longer than any fixed line buffer
    // Several values are deliberately outside their normal form, such as reduceFlashing=5, and the
    // last two lines are not settings at all, so the saved text shows what the reader makes of
    // them.
    f.writeSettings("volume=77\n"
                    "username=ann\n"
                    "token=tok123\n"
                    "firstLaunchStatus=35\n"
                    "reduceFlashing=5\n"
                    "syncGames=0\n"
                    "language=jp\n"
                    "permissions=6\n"
                    "timezoneOffset=-8\n"
                    "daylightSavings=1\n"
                    "24HourTime=1\n"
                    "updateTimeAutomatically=1\n"
                    "timezoneCountry=Japan\n"
                    "timezoneRegion=Kanto\n"
                    "timezoneCity=" + longCity + "\n"
                    "lastGameDownloadPath=/Games/A.vxx\n"
                    "lockscreenstyle=wordClock\n"
                    "flipdevice=1\n"
                    "apssid=home\n"
                    "appass=secret1\n"
                    "apssid=cafe\n"
                    "autolock=onBattery\n"
                    "suppressNewGameNotificationLight=4\n"
                    "suppressCatalogUpdateNotificationLight=1\n"
                    "metricsOptOut=2\n"
                    "seasonGameTime=4000000000\n"
                    "unknownKey=ignored\n"
                    "no equals sign here\n");
    f.reload();
    EXPECT_EQ(settings_getVolume(), 77);
    EXPECT_EQ(platform_getSystemVolume(), 77) << "the volume goes to the audio output";
    EXPECT_EQ(system_getLanguage(), 1);
    // The file gives -8 and then daylightSavings=1, so -8 + 1 = -7.
    EXPECT_EQ(settings_getTimezoneOffset(), -7) << "daylightSavings after the offset adds one";
    EXPECT_EQ(settings_getFlipped(), 1);
    EXPECT_TRUE(settings_isDirty()) << "a flip read from the file marks the settings dirty";
    EXPECT_STREQ(settings_getTimezoneCity(), longCity.c_str()) << "a long value is read whole";
    EXPECT_EQ(settings_getLastGameDownloadPending(), 0) << "a path from the file is not pending";
    ASSERT_EQ(settings_getKnownSSIDCount(), 2);
    // The caller owns the returned copy and frees it; a network without a password gives null
    // instead.
    char* pass = settings_copyWifiPassword("home");
    EXPECT_STREQ(pass, "secret1");
    free(pass);
    EXPECT_EQ(settings_copyWifiPassword("cafe"), nullptr) << "the password went to the first network only";

    // Flags come back as 0 or 1, so the 5, 4 and 2 above are written as 1. The offset is saved as
    // -7 and the daylightSavings line is gone, so loading this file again cannot add the hour
    // twice. seasonGameTime=4000000000 is above the signed 32-bit range and must survive
    // unchanged.
    EXPECT_EQ(f.saved(), "volume=77\n"
                         "username=ann\n"
                         "token=tok123\n"
                         "firstLaunchStatus=65535\n"
                         "reduceFlashing=1\n"
                         "syncGames=0\n"
                         "language=jp\n"
                         "permissions=6\n"
                         "timezoneOffset=-7\n"
                         "24HourTime=1\n"
                         "updateTimeAutomatically=1\n"
                         "timezoneCountry=Japan\n"
                         "timezoneRegion=Kanto\n"
                         "timezoneCity=" + longCity + "\n"
                         "lastGameDownloadPath=/Games/A.vxx\n"
                         "lockscreenstyle=wordClock\n"
                         "flipdevice=1\n"
                         "apssid=home\n"
                         "appass=secret1\n"
                         "apssid=cafe\n"
                         "autolock=onBattery\n"
                         "suppressNewGameNotificationLight=1\n"
                         "suppressCatalogUpdateNotificationLight=1\n"
                         "metricsOptOut=1\n"
                         "seasonGameTime=4000000000\n");
    // Undoes the flip taken from the file, so that it does not stay on after this test.
    settings_setFlipped(0);
}

TEST(GlobalSettings, LineRulesOfTheReader)
{
    SettingsFixture f;
    // The text contains a NUL, so the case below passes its length, sizeof less the final
    // terminator; without a length the string would end at "timezone".
    static const char kWithNul[] = "lockscreenstyle=bogus\ntimezone\0Offset=3\n";  // NUL bytes are skipped
    // In the first case the hour is added to 0 and then replaced by -8, the reverse of the order
    // in the round trip above. "+12abc" gives 12, since reading stops at the first character that
    // is not a digit, and an unknown clock style falls back to analogClock.
    struct Case {
        std::string file;
        int offset;
        int language;
        const char* clock;
    } cases[] = {
        {"daylightSavings=1\ntimezoneOffset=-8\n", -8, 0, "analogClock"},  // the later offset wins
        {"timezoneOffset=+12abc\nlanguage=english\n", 12, 0, "analogClock"},
        {"language=jpn\nlockscreenstyle=digitalClock\n", 0, 1, "digitalClock"},
        {std::string(kWithNul, sizeof kWithNul - 1), 3, 0, "analogClock"},
        {"timezoneOffset=1", 1, 0, "analogClock"},  // no final line feed
    };
    for (const Case& c : cases) {
        // Adds the case's file text to any failure message, since the checks in the loop look the
        // same for each case.
        SCOPED_TRACE(c.file);
        f.writeSettings(c.file);
        f.reload();
        EXPECT_EQ(settings_getTimezoneOffset(), c.offset);
        EXPECT_EQ(system_getLanguage(), c.language) << "English unless named, never unset after a read";
        // The clock style is checked through the saved file, which also proves that the fallback
        // is what gets written.
        EXPECT_NE(f.saved().find(std::string("lockscreenstyle=") + c.clock + "\n"), std::string::npos);
    }
}

TEST(GlobalSettings, FirstStartWithoutAFileWritesAComplete0600File)
{
    SettingsFixture f;
    EXPECT_EQ(settings_getVolume(), 162);
    // Dirty from the start, so the first save creates the file although no setter was called.
    EXPECT_TRUE(settings_isDirty());
    EXPECT_EQ(system_getLanguage(), 2) << "no file: still unset";
    ASSERT_EQ(settings_save(), 1);
    EXPECT_FALSE(settings_isDirty());
    std::string text = readHost(f.settingsPath());
    // The user name and the token have no value and get no line, while the unset language is
    // written as en.
    EXPECT_EQ(text.rfind("volume=162\nfirstLaunchStatus=0\nreduceFlashing=0\nsyncGames=1\nlanguage=en\n", 0), 0u)
        << text;
    struct stat st;
    ASSERT_EQ(stat(f.settingsPath().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds passwords and the token";
    EXPECT_EQ(f.tempFiles(), 0) << "the temporary file was renamed into place";
}

TEST(GlobalSettings, TheOlderFileNameIsReadAndTheNewOneWritten)
{
    SettingsFixture f;
    f.writeSettings("volume=9\n", "settings.cfg");
    f.reload();
    EXPECT_EQ(settings_getVolume(), 9);
    // Reading the older name does not by itself cause a save, so the new file appears only once
    // something marks the settings dirty, as saved() does.
    EXPECT_FALSE(settings_isDirty());
    f.saved();
    EXPECT_EQ(readHost(f.settingsPath()).rfind("volume=9\n", 0), 0u);
}

TEST(GlobalSettings, AFailedReplaceKeepsTheOldFileAndStaysDirty)
{
    SettingsFixture f;
    f.writeSettings("volume=5\n");
    f.reload();
    // Renaming a file into a folder needs write permission on that folder, so 0500 makes the
    // replacement fail while the old file stays readable.
    ASSERT_EQ(chmod((f.rt.diskRoot() + "/System/Data").c_str(), 0500), 0);
    // Root is not held back by the permission bits, so this half of the test is skipped when the
    // folder is still writable.
    bool root = access((f.rt.diskRoot() + "/System/Data").c_str(), W_OK) == 0;
    settings_setVolume(6);
    if (!root) {
        EXPECT_EQ(settings_save(), 0);
        EXPECT_TRUE(settings_isDirty()) << "retried at the next save";
        EXPECT_EQ(readHost(f.settingsPath()), "volume=5\n");
        EXPECT_EQ(f.tempFiles(), 0) << "the temporary file is removed";
    }
    // Write permission has to return before the old file can be removed and a folder put in its
    // place.
    chmod((f.rt.diskRoot() + "/System/Data").c_str(), 0755);
    // A folder in the file's place makes the rename itself fail, even for root.
    std::string sub = f.rt.diskRoot() + "/System/Data/global.settings";
    ASSERT_EQ(remove(sub.c_str()), 0);
    f.rt.temp().mkdirs("Disk/System/Data/global.settings/x");
    // The volume change is still unsaved on both paths, because the earlier save either failed or
    // was skipped, so this one really tries to write.
    EXPECT_EQ(settings_save(), 0);
    EXPECT_TRUE(settings_isDirty());
    EXPECT_EQ(f.tempFiles(), 0);
}

TEST(GlobalSettings, SettersMarkDirtyByTheirRules)
{
    SettingsFixture f;
    f.writeSettings("volume=40\n");
    f.reload();
    ASSERT_FALSE(settings_isDirty());
    // 40 + 256 = 296, and 296 & 255 is 40 again.
    settings_setVolume(40 + 256);  // the low 8 bits are the same value
    EXPECT_FALSE(settings_isDirty()) << "an unchanged volume is not a change";
    EXPECT_EQ(platform_getSystemVolume(), 40);
    settings_setVolume(41);
    EXPECT_TRUE(settings_isDirty());
    EXPECT_EQ(platform_getSystemVolume(), 41);
    // Each save clears the dirty flag, so the next check sees only the effect of its own setter.
    settings_save();

    settings_setGameSync(settings_getGameSync());
    EXPECT_TRUE(settings_isDirty()) << "game sync marks dirty always";
    settings_save();
    settings_setReduceFlashing(0);
    EXPECT_FALSE(settings_isDirty());
    settings_setLastGameDownloadPath(nullptr);
    EXPECT_FALSE(settings_isDirty()) << "clearing an absent path is no change";
    // The pending mark belongs to a download path and the path was just cleared, so the call has
    // no effect.
    settings_setLastGameDownloadPending(1);
    EXPECT_EQ(settings_getLastGameDownloadPending(), 0) << "no record, nothing to set";
    // A path set at run time is pending straight away, unlike a path read from the file.
    settings_setLastGameDownloadPath("/Games/B.vxx");
    EXPECT_EQ(settings_getLastGameDownloadPending(), 1);
    EXPECT_TRUE(settings_isDirty());

    uint32_t now = 0;
    platform_getSecondsSinceEpoch(&now, nullptr);
    settings_setSeasonGameTime(now - 10);
    EXPECT_EQ(settings_getSeasonGameTime(), 0u) << "a time in the past is dropped";
    // 946684800 is the number of seconds from 1970 to 2000. Taking it off leaves now + 100, which
    // is in the future and therefore kept.
    settings_setSeasonGameTime(now + 946684800u + 100);
    EXPECT_EQ(settings_getSeasonGameTime(), now + 100) << "Unix seconds become device seconds";
    EXPECT_EQ(settings_getFirstLaunchStatus(), 65535);
}

TEST(GlobalSettings, KnownNetworksKeepTheirOrder)
{
    SettingsFixture f;
    // Each appass belongs to the apssid before it, so b starts without a password.
    f.writeSettings("apssid=a\nappass=pa\napssid=b\napssid=c\nappass=pc\n");
    f.reload();
    // The return value is the network's index: b stays at 1, and d goes to 3 behind a, b and c.
    EXPECT_EQ(settings_setWifiPassword("b", "pb"), 1) << "a known network keeps its place";
    EXPECT_EQ(settings_setWifiPassword("d", nullptr), 3) << "a new one is appended";
    settings_save();
    std::string before = readHost(f.settingsPath());

    // Index 0 is already in front and 4 is past the last index, 3, so neither call may change or
    // save anything.
    settings_moveSSIDToFront(0);
    settings_moveSSIDToFront(4);
    EXPECT_FALSE(settings_isDirty());
    EXPECT_EQ(readHost(f.settingsPath()), before) << "no move, no save";

    // Moving index 2 turns a, b, c, d into c, a, b, d: the others keep their order and shift back
    // by one.
    settings_moveSSIDToFront(2);
    EXPECT_FALSE(settings_isDirty()) << "a move saves at once";
    EXPECT_STREQ(settings_getKnownSSID(0), "c");
    EXPECT_STREQ(settings_getKnownSSID(1), "a");
    EXPECT_STREQ(settings_getKnownSSID(2), "b");
    settings_removeSSID("a");
    EXPECT_FALSE(settings_isDirty());
    EXPECT_EQ(settings_isUnknownNetwork("a"), 1);
    EXPECT_EQ(settings_isUnknownNetwork("b"), 0);
    // With a removed, c, b and d remain, each still with its own password; d was added with null
    // and has no appass line. The volume is 0 and not 162, because the loaded file had no volume
    // line and the first-start value applies only without a file.
    EXPECT_EQ(readHost(f.settingsPath()), "volume=0\nfirstLaunchStatus=0\nreduceFlashing=0\nsyncGames=1\n"
                                          "language=en\npermissions=0\ntimezoneOffset=0\n24HourTime=0\n"
                                          "updateTimeAutomatically=0\nlockscreenstyle=analogClock\n"
                                          "apssid=c\nappass=pc\napssid=b\nappass=pb\napssid=d\n");
    // Three networks are left at 0 to 2, so index 3 is now past the end and gives null.
    EXPECT_EQ(settings_getKnownSSID(3), nullptr);
}

TEST(GlobalSettings, AValueCannotAddALine)
{
    SettingsFixture f;
    // Written whole, this city would put a token line of its own into the file; the value is cut
    // at the line feed and only Paris is saved.
    settings_setTimezoneCity("Paris\ntoken=forged");
    std::string text = f.saved();
    EXPECT_NE(text.find("timezoneCity=Paris\n"), std::string::npos);
    EXPECT_EQ(text.find("token="), std::string::npos);
}

TEST(GlobalSettings, SecretsStayOutOfTheLog)
{
    SettingsFixture f;
    // The token and the password share the word SECRET, so one search per log line covers both.
    f.writeSettings("token=SECRET-TOKEN\napssid=n\nappass=SECRET-PASS\n");
    f.reload();
    // Saving after loading brings the messages of both the reader and the writer into the captured
    // log.
    f.saved();
    for (const vxh::LogLine& l : f.rt.log().lines()) {
        EXPECT_EQ(l.text.find("SECRET"), std::string::npos) << l.text;
    }
}

}  // namespace
