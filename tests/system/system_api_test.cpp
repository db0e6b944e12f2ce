// The system apps' Lua API: present only for games under "/System/"; the
// system apps list, game switching, settings wrappers (auto-lock stored
// inverted, the access bits), asynchronous calls delivered on a later frame
// (one pending join at a time, the scan walk, the server's result tables),
// and the global data store (".." refused, checked rename, image blocks
// checked against their size).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "luahost/host_runtime.h"
#include "foundation/allocator.h"
#include "system/web/network_host.h"
#include "system/system_api_services.h"

namespace {

class SystemAPI : public lht::HostRuntime {
protected:
    // Launches a game at the device path with main source; one frame runs it.
    void start(const std::string& devicePath, const std::string& source)
    {
        std::string host = rt->addBundle(devicePath, "vxxversion=30101\n");
        lht::writeFile(host + "/main.vxz", lht::Archive().lua("main", source + "\nfunction vantorix.update() end").file());
        ASSERT_EQ(sim_loadGame(host.c_str()), 0) << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
    }
    void startSystemApp(const std::string& source = "") { start("/System/Settings.vxx", source); }
    // Runs frames until the expression is true (answers may come from another
    // thread after a while); false when it never is.
    bool runUntil(const std::string& expression)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (eval(expression) == "true") return true;
            rt->runFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::string data() const { return rt->dataRoot(); }
};

TEST_F(SystemAPI, OnlySystemGamesGetTheTables)
{
    start("/Games/Plain.vxx", "");
    EXPECT_EQ(eval("vantorix.system"), "nil");
    EXPECT_EQ(eval("vantorix.server"), "nil");
    EXPECT_EQ(eval("vantorix.datastore.globalRead"), "nil");
    EXPECT_EQ(eval("type(vantorix.datastore.read)"), "function");
    startSystemApp();
    EXPECT_EQ(eval("type(vantorix.system.switchToGame)"), "function");
    EXPECT_EQ(eval("type(vantorix.system.wifi.scan)"), "function");
    EXPECT_EQ(eval("type(vantorix.server.getDeviceInfo)"), "function");
    EXPECT_EQ(eval("type(vantorix.datastore.globalWrite)"), "function");
    EXPECT_EQ(eval("vantorix.system.kVXFirstLaunchFinished"), "65535");
    EXPECT_EQ(eval("vantorix.system.kAccessAllow"), "2");
}

TEST_F(SystemAPI, AppsSwitchingAndSettings)
{
    startSystemApp();
    EXPECT_EQ(eval("(function() local t, n = vantorix.system.getSystemApps(), 0 for _ in pairs(t) do n = n + 1 end "
                   "return n .. ' ' .. t[0] .. ' ' .. t[4] end)()"),
              "5 /System/Launcher.vxx /System/Settings.vxx");
    EXPECT_EQ(eval("vantorix.system.getPreviousApp()"), "/System/Settings.vxx");
    // Auto-lock is stored inverted.
    run("vantorix.system.setAutoLock(true)");
    EXPECT_EQ(eval("vantorix.system.getAutoLock()"), "true");
    EXPECT_EQ(settings_getAutoLock(), 0);
    run("vantorix.system.setAutoLock(false)");
    EXPECT_EQ(eval("vantorix.system.getAutoLock()"), "false");
    // One word, two bits per kind: network 0-1 (HTTP is network access), microphone 2-3.
    run("vantorix.system.setDefaultNetworkAccess(1) vantorix.system.setDefaultMicAccess(1)");
    EXPECT_EQ(permissions_getDefaults(), 1 | 1 << 2);
    run("vantorix.system.setDefaultHTTPAccess(2)");
    EXPECT_EQ(permissions_getDefaults(), 2 | 1 << 2);
    EXPECT_EQ(eval("vantorix.system.getDefaultNetworkAccess()"), "2");
    run("vantorix.system.setDefaultMicAccess(7) vantorix.system.setDefaultHTTPAccess(0)");
    EXPECT_EQ(permissions_getDefaults(), 3 << 2) << "each value masked to its two bits";
    // Time zone, lock screen, notifications.
    run("vantorix.system.setTimezoneLocation('JP', 'Kanto', 'Tokyo') vantorix.system.setLockScreenStyle(2)");
    EXPECT_EQ(eval("select('#', vantorix.system.getTimezoneLocation())"), "3");
    EXPECT_EQ(eval("select(3, vantorix.system.getTimezoneLocation())"), "Tokyo");
    EXPECT_EQ(eval("vantorix.system.getLockScreenStyle()"), "2");
    EXPECT_NE(eval("vantorix.system.setTimezoneLocation(5)").find("bad argument"), std::string::npos);
    run("vantorix.system.pushNotification(4) vantorix.system.pushNotification(9)");
    EXPECT_EQ(eval("vantorix.system.popNotification() .. ',' .. vantorix.system.popNotification() .. ',' .. "
                   "tostring(vantorix.system.popNotification())"),
              "9,4,nil");
    EXPECT_EQ(eval("select('#', vantorix.system.getFreeDiskSpace())"), "2");
    // Deprecated names print the new name and still work.
    testing::internal::CaptureStdout();
    EXPECT_EQ(eval("vantorix.system.getMACAddress()"), "00:00:00:00:00:00");
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "vantorix.system.getMACAddress has been deprecated, please use vantorix.system.wifi.getMACAddress instead"),
              std::string::npos);
    // A switch happens at the next frame.
    std::string other = rt->addBundle("/Games/Next.vxx", "vxxversion=30101\n");
    lht::writeFile(other + "/main.vxz", lht::Archive().lua("main", "arrived = true function vantorix.update() end").file());
    run("vantorix.system.switchToGame('/Games/Next.vxx')");
    rt->runFrames(2);
    EXPECT_EQ(global("arrived"), "true");
}

// A headless network layer: the three simulated networks found at once, a
// join that succeeds for "test3" without a password.
int scanAtOnce(int, network_ScanCallback callback, void* userdata)
{
    const char* names[] = {"test1", "test2", "test3"};
    WifiScanResult* list = (WifiScanResult*)vx_calloc(4, sizeof(WifiScanResult));
    for (int i = 0; i < 3; ++i) list[i].ssid = vx_strdup(names[i]);
    callback(list, userdata);
    return 0;
}

int joinAtOnce(const char* ssid, const char* password, network_JoinCallback callback)
{
    callback(strcmp(ssid, "test3") == 0 && password[0] == '\0');
    return 0;
}

TEST_F(SystemAPI, AsynchronousCallsAnswerOnTheGameLoop)
{
    NetworkHost host = {};
    host.scanWifi = scanAtOnce;
    host.connectToSSID = joinAtOnce;
    network_setHost(&host);
    struct Remove {
        ~Remove() { network_setHost(nullptr); }
    } remove;
    startSystemApp(R"(
        joins, seen = {}, {}
        vantorix.system.wifi.scan(20, function(n) seen[#seen + 1] = n and n.ssid or "end" end)
        vantorix.system.wifi.connectToSSID("test3", "", function(ok) joins[#joins + 1] = "first " .. tostring(ok) end)
        vantorix.system.wifi.connectToSSID("test1", "x", function(ok) joins[#joins + 1] = "second" end)
    )");
    ASSERT_TRUE(runUntil("#joins > 0 and seen[#seen] == 'end'"));
    rt->runFrames(2);
    EXPECT_EQ(eval("table.concat(joins, ',')"), "first true");
    EXPECT_EQ(eval("table.concat(seen, ',')"), "test1,test2,test3,end");
    // The crash-report request shares the scan's slot.
    run("vantorix.system.collectCrashReport(function(v) crash = v end)");
    ASSERT_TRUE(runUntil("crash ~= nil"));
    EXPECT_EQ(eval("crash"), "true");
    // A callback's error stops the walk and becomes the runtime's error.
    run("vantorix.system.wifi.scan(1, function(n) count = (count or 0) + 1 error('stop here') end)");
    ASSERT_TRUE(runUntil("count ~= nil"));
    EXPECT_EQ(eval("count"), "1");
    EXPECT_NE(errorText().find("stop here"), std::string::npos);
}

TEST_F(SystemAPI, ServerCallsBuildTheirResultTables)
{
    startSystemApp();
    EXPECT_NE(eval("vantorix.server.verifyRegistration(1)").find("callback function expected"), std::string::npos);
    EXPECT_EQ(eval("vantorix.server.isDeviceRegistered()"), "false");
    run("vantorix.server.getPlayerInfo('someone', function(r, d) player = r.code .. ':' .. tostring(d) end)");
    ASSERT_TRUE(runUntil("player ~= nil"));
    EXPECT_EQ(eval("player"), "ERROR:nil");
    // Without a network layer the request is refused at once with its code.
    run("vantorix.server.getDeviceInfo(function(r, d) info = r.code .. ':' .. r.message .. ':' .. tostring(d) end)");
    ASSERT_TRUE(runUntil("info ~= nil"));
    EXPECT_EQ(eval("info"), "ERROR:Internal Error: -1:nil");
    run("vantorix.server.updateFirmware(function(s, a, b, e) firmware = s .. ':' .. a .. ':' .. b .. ':' .. tostring(e) end)");
    ASSERT_TRUE(runUntil("firmware ~= nil"));
    EXPECT_EQ(eval("firmware"), "noupdate:0:0:nil");
    EXPECT_EQ(eval("vantorix.server.availableFirmware().available"), "false");
}

TEST_F(SystemAPI, GlobalDataStore)
{
    startSystemApp();
    EXPECT_EQ(eval("vantorix.datastore.globalWrite({a = 1})"), "true");
    EXPECT_EQ(lht::readFile(data() + "/global.json"), "{\"a\":1}");
    EXPECT_EQ(eval("vantorix.datastore.globalWrite({b = 2}, 'com.example.game/settings')"), "true");
    EXPECT_EQ(eval("vantorix.datastore.globalRead('com.example.game/settings').b"), "2");
    EXPECT_EQ(eval("vantorix.datastore.globalRead().a"), "1");
    EXPECT_EQ(eval("vantorix.datastore.globalRead('missing')"), "nil");
    for (const char* name : {"'..'", "'../System/access_token'", "'a/../../x'", "'x/..'"}) {
        EXPECT_NE(eval(std::string("vantorix.datastore.globalWrite({}, ") + name + ")").find("not allowed"),
                  std::string::npos)
            << name;
        EXPECT_NE(eval(std::string("vantorix.datastore.globalRead(") + name + ")").find("not allowed"),
                  std::string::npos)
            << name;
    }
    EXPECT_NE(eval("vantorix.datastore.readImageGlobal('a', '..')").find("not allowed"), std::string::npos);
    // The old value stays when the rename cannot replace it.
    std::filesystem::create_directories(data() + "/blocked.json/inside");
    EXPECT_EQ(eval("vantorix.datastore.globalWrite({1}, 'blocked')"), "false");
    EXPECT_FALSE(std::filesystem::exists(data() + "/blocked.tmp"));
    // Image blocks round-trip; a block that does not match its size is refused.
    run("img = vantorix.graphics.image.new(10, 3, vantorix.graphics.kColorWhite)");
    EXPECT_EQ(eval("vantorix.datastore.writeImageGlobal(img, 'pic')"), "true");
    EXPECT_EQ(eval("vantorix.datastore.writeImageGlobal(img, 'pic', 'com.example.game')"), "true");
    EXPECT_TRUE(std::filesystem::exists(data() + "/images/pic"));
    EXPECT_EQ(eval("(function() local i = vantorix.datastore.readImageGlobal('pic', 'com.example.game') "
                   "local w, h = i:getSize() return w .. 'x' .. h .. ':' .. i:sample(2, 2) end)()"),
              "10x3:1");
    std::string block = lht::readFile(data() + "/images/pic");
    lht::writeFile(data() + "/images/cut", block.substr(0, block.size() - 3));
    lht::writeFile(data() + "/images/tiny", block.substr(0, 10));
    std::string huge = block;
    huge[2] = (char)0xFF;  // 255+ rows claimed
    lht::writeFile(data() + "/images/huge", huge);
    for (const char* name : {"cut", "tiny", "huge", "none"})
        EXPECT_EQ(eval(std::string("select('#', vantorix.datastore.readImageGlobal('") + name + "'))"), "0") << name;
}

}  // namespace

#include "system/lua/lua_system_async.h"

namespace {

using SystemAPIThreads = SystemAPI;

int pushCount(lua_State* L, void* data)
{
    lua_pushinteger(L, (lua_Integer)(intptr_t)data);
    return 1;
}

// Completions from another thread queue their deliveries while the game
// loop drains them; each runs once, in order, and none after a reset.
TEST_F(SystemAPIThreads, DeliveriesFromAnotherThreadReachTheCallback)
{
    startSystemApp("got = {} function collect(n) got[#got + 1] = n end");
    lua_getglobal(L(), "collect");
    uint32_t ticket = luaAsync_start(L(), kSlotFirmware, lua_gettop(L()));
    lua_pop(L(), 1);
    std::thread network([ticket] {
        for (int i = 1; i <= 200; ++i) luaAsync_deliver(kSlotFirmware, ticket, pushCount, nullptr, (void*)(intptr_t)i, true);
    });
    for (int frames = 0; frames < 100000 && eval("#got") != "200" && rt->runFrames(1) == 1; ++frames) {
    }
    network.join();
    rt->runFrames(1);
    EXPECT_EQ(eval("#got .. ':' .. got[1] .. ':' .. got[200]"), "200:1:200");
    luaAsync_reset(L(), kSlotFirmware);
    luaAsync_deliver(kSlotFirmware, ticket, pushCount, nullptr, (void*)1, true);
    rt->runFrames(1);
    EXPECT_EQ(eval("#got"), "200");
}

}  // namespace
