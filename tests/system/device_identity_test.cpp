// Device identity and the data folders made at start: serial numbers and
// their ranks, the owner-only token file and its cached copy, the account
// name cache, the folders of a fresh disk and the move of legacy files.
#include "foundation/allocator.h"
#include "system/device_identity.h"
#include "system/settings.h"
#include "system_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using systest::SystemFixture;

// True for files and folders alike; a path that can't be examined counts as missing.
bool hostExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A missing file reads as empty, so hostExists is needed to tell the two apart.
std::string readHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DeviceIdentity, SerialNumbersAndTheirRanks)
{
    SystemFixture f;
    EXPECT_STREQ(system_getSerialNumber(), "<not set>");
    system_setSerialNumber("VXE1-0000123Z");
    EXPECT_STREQ(system_getSerialNumber(), "VXE1-0000123") << "12 characters kept";
    // Null leaves the number set before in place and doesn't clear it.
    system_setSerialNumber(nullptr);
    EXPECT_STREQ(system_getSerialNumber(), "VXE1-0000123");

    // A rank is the letter's place times 1000000, plus the digit after it times 100000, plus the
    // number behind the dash. The letters E, D, U and K count 1 to 4, so VXD2-0000007 ranks
    // 2200007.
    EXPECT_EQ(system_serialNumberRank("VXE1-0000123"), 1 * 1000000 + 1 * 100000 + 123);
    EXPECT_EQ(system_serialNumberRank("VXD2-0000007"), 2 * 1000000 + 2 * 100000 + 7);
    EXPECT_EQ(system_serialNumberRank("VXU0-0000001"), 3 * 1000000 + 1);
    EXPECT_EQ(system_serialNumberRank("VXK0-0000001"), 4 * 1000000 + 1);
    EXPECT_EQ(system_compareSerialNumbers("VXE1-0000500", "VXD1-0000500"), -1) << "E ranks lower than D";
    EXPECT_EQ(system_compareSerialNumbers("VXD1-0000500", "VXE1-0000500"), 1);
    EXPECT_EQ(system_compareSerialNumbers("VXD1-0000500", "VXD1-0000500"), 0);
    // Each of these breaks the pattern in its own way: the dash, the letter, the digit, the
    // length, or nothing matching at all. The answer is -1 although the first number is a high
    // one.
    for (const char* other : {"VXD1_0000500", "VX11-0000500", "VXDA-0000500", "VXD1-00005000", "", "hello"})
        EXPECT_EQ(system_compareSerialNumbers("VXT9-0099999", other), -1) << other;
}

TEST(DeviceIdentity, TheTokenIsAnOwnerOnlyFileWithACachedCopy)
{
    SystemFixture f;
    std::string file = f.rt.diskRoot() + "/System/access_token";
    EXPECT_FALSE(system_hasAccessToken());
    EXPECT_EQ(system_copyAccessToken(), nullptr);

    system_setAccessToken("abc-token");
    EXPECT_TRUE(system_hasAccessToken());
    EXPECT_EQ(readHost(file), "abc-token") << "no line end";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type from st_mode and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Writes to the file directly, past system_setAccessToken, so the file and the cached copy now
    // differ and the next call shows which one answers.
    f.rt.temp().writeFile("Disk/System/access_token", "changed-elsewhere");
    char* copy = system_copyAccessToken();
    EXPECT_STREQ(copy, "abc-token") << "the cached copy answers";
    // Each copy belongs to the caller, who frees it with vx_free.
    vx_free(copy);

    // Null removes the file and the cached copy together; a cache left behind would still answer
    // with the old token.
    system_setAccessToken(nullptr);
    EXPECT_FALSE(hostExists(file));
    EXPECT_FALSE(system_hasAccessToken());
    EXPECT_EQ(system_copyAccessToken(), nullptr);

    f.rt.temp().writeFile("Disk/System/access_token", "");
    EXPECT_FALSE(system_hasAccessToken()) << "an empty file is no token";
    EXPECT_EQ(system_copyAccessToken(), nullptr);
}

TEST(DeviceIdentity, ClearingTheTokenTellsTheGameAtTheNextFrame)
{
    SystemFixture f;
    // The game counts the callbacks and prints the count at every update, so the captured output
    // shows by which frame the call had come.
    f.addLuaGame("/Games/L.vxx", "vxxversion=20000\n",
                 "changes = 0\n"
                 "function vantorix.deviceRegistrationChanged() changes = changes + 1 end\n"
                 "function vantorix.update() print('registration ' .. changes) end\n");
    ASSERT_EQ(f.launch("/Games/L.vxx"), 0);
    testing::internal::CaptureStdout();
    // Two frames, because the first one runs the main chunk and only the second reaches update.
    f.rt.runFrames(2);
    system_setAccessToken(nullptr);  // no file exists: still an event
    std::string before = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    f.rt.runFrames(1);
    std::string after = testing::internal::GetCapturedStdout();
    // The output is split at the change: the count of 1 must be missing before it and present in
    // the single frame after it.
    EXPECT_EQ(before.find("registration 1"), std::string::npos) << before;
    EXPECT_NE(after.find("registration 1"), std::string::npos) << after;
}

TEST(DeviceIdentity, AFreshDiskGetsItsFoldersAtStart)
{
    SystemFixture f;
    std::string disk = f.rt.diskRoot();
    EXPECT_TRUE(hostExists(f.rt.dataRoot()));
    for (const char* d : {"/Games", "/Screenshots", "/Shared"}) EXPECT_TRUE(hostExists(disk + d)) << d;
    EXPECT_FALSE(hostExists(disk + "/System/tmp"));

    // Remove the folders and leave a temporary file: the next start mends both.
    f.rt.temp().writeFile("Disk/System/tmp/leftover", "x");
    // rmdir removes only empty folders, so its success also shows that nothing had been put in
    // them.
    ASSERT_EQ(rmdir((disk + "/Screenshots").c_str()), 0);
    ASSERT_EQ(rmdir((disk + "/Shared").c_str()), 0);
    system_initDataFolders();
    EXPECT_TRUE(hostExists(disk + "/Screenshots"));
    EXPECT_TRUE(hostExists(disk + "/Shared"));
    EXPECT_FALSE(hostExists(disk + "/System/tmp"));
}

TEST(DeviceIdentity, LegacyFilesMoveIntoSystemData)
{
    SystemFixture f;
    std::string disk = f.rt.diskRoot();
    std::string data = f.rt.dataRoot();  // "/Data" on the device
    // Two settings in one file, so that the values read back below prove the moved file was loaded
    // as well as moved.
    f.rt.temp().writeFile("Data/global.settings", "volume=33\napssid=old\n");
    f.rt.temp().writeFile("Data/com.ormel.launcher/prefs.json", "{}");
    f.rt.temp().writeFile("Data/com.ormel.launcher/other", "x");
    f.rt.temp().writeFile("Data/com.ormel.settings/cachedAccountInfo.json",
                          "{\"profile\": {\"username\": \"first\", \"inner\": {\"username\": \"kim\"}}, \"n\": 1}");
    // No games.json: that move changes nothing, its folder is not there either.
    system_initDataFolders();
    EXPECT_EQ(settings_getVolume(), 33) << "read from its new place";
    EXPECT_STREQ(settings_getKnownSSID(0), "old");
    EXPECT_TRUE(hostExists(disk + "/System/Data/global.settings"));
    EXPECT_FALSE(hostExists(data + "/global.settings"));
    // The file changes its name as well as its place, from prefs.json to launcherprefs.json.
    EXPECT_EQ(readHost(disk + "/System/Data/launcherprefs.json"), "{}");
    // The old folder goes as a whole, even though it also held a file that has no new place.
    EXPECT_FALSE(hostExists(data + "/com.ormel.launcher"));
    // A legacy file that doesn't exist must not leave an empty one at the new place.
    EXPECT_FALSE(hostExists(disk + "/System/Data/games.json"));
    EXPECT_TRUE(hostExists(disk + "/System/Data/cachedAccountInfo.json"));
    EXPECT_FALSE(hostExists(data + "/com.ormel.settings"));
    char* name = system_copyAccountInfo();
    // The text holds two usernames, "first" in the profile and "kim" one level further in; the
    // later one wins.
    EXPECT_STREQ(name, "kim") << "the last username at any depth";
    vx_free(name);
}

}  // namespace
