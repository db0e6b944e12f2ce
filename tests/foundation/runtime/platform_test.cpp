// Host services: log formatting and sink, null-argument reports, clocks,
// crank, accelerometer, volume and the fixed answers.
#include "foundation/platform.h"
#include "harness/foundation_harness.h"
#include "system/system.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Calls the platform layer through its public functions and checks what comes back: log lines and
// error hook calls through a capture object, the rest through getters and out parameters. The log
// level, hook, clock, crank, accelerometer and volume calls act on state that outlives a single
// test. Several tests therefore put a setting back before they end, such as the display hook, the
// docked crank and the service host override. Out parameters start with odd values, so an
// untouched one shows up.
TEST(PlatformLog, LevelsReachTheSink)
{
    vxh::LogCapture log;
    platform_log(0, "plain %d", 1);
    platform_logWarning("warn %s", "x");
    platform_logError("error %c", 'e');
    platform_logWarningText(nullptr, "piece", 1);
    platform_log(0, nullptr);
    auto lines = log.lines();
    // Five calls give four lines, since a null format logs nothing.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[0].text, "plain 1");
    EXPECT_EQ(lines[1].level, 3);
    EXPECT_EQ(lines[1].text, "warn x");
    EXPECT_EQ(lines[2].level, 4);
    EXPECT_EQ(lines[2].text, "error e");
    EXPECT_EQ(lines[3].text, "piece");
    EXPECT_EQ(log.errorHookCalls(), 0) << "plain error lines do not call the error hook";
}

TEST(PlatformLog, LongLinesArriveWhole)
{
    vxh::LogCapture log;
    // The lengths straddle 1024, where a fixed buffer would cut the text, and then go well past
    // it.
    for (size_t len : {1023u, 1024u, 5000u}) {
        std::string text(len, 'x');
        // A different last character makes a lost or shifted tail visible.
        text[len - 1] = 'y';
        platform_log(0, "%s", text.c_str());
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back().text, text) << len;
    }
}

TEST(PlatformLog, InvalidUTF8ArrivesEmpty)
{
    vxh::LogCapture log;
    platform_log(0, "%s", "ok \xC3\xA9");
    platform_log(0, "%s", "bad \xC3");
    // ED A0 80 would decode to the surrogate U+D800, which UTF-8 forbids. The line is still
    // delivered, but with empty text.
    platform_log(0, "%s", "bad \xED\xA0\x80");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "ok \xC3\xA9");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[2].text, "");
}

TEST(PlatformLog, NullArgumentReport)
{
    vxh::LogCapture log;
    platform_reportNullArgument("LCD_clear", "frame");
    EXPECT_TRUE(log.contains(4, "LCD_clear: non-NULL value required for argument 'frame'"));
    EXPECT_EQ(log.errorHookCalls(), 1);
    std::string longName(2000, 'f');
    // Unlike the plain log lines above, a report is cut: a 2000-character name leaves 1023
    // characters of text.
    platform_reportNullArgument(longName.c_str(), "a");
    EXPECT_EQ(log.lines().back().text.size(), 1023u);
    platform_logErrorText("boom");
    EXPECT_TRUE(log.contains(4, "boom"));
    // Two null-argument reports and one platform_logErrorText make three hook calls.
    // platform_logError does not count as one.
    EXPECT_EQ(log.errorHookCalls(), 3);
}

int displayHookValue = 0;
void displayHook(int v) { displayHookValue = v; }

TEST(PlatformHooks, DisplayHookAndUnsetHooks)
{
    platform_setDisplayHook(displayHook);
    platform_display();
    // The value starts at 0, so 1 shows both that the hook ran and what it was passed.
    EXPECT_EQ(displayHookValue, 1);
    platform_setDisplayHook(nullptr);
    platform_callDisplayHook(1);  // uninstalled: nothing happens
    platform_callErrorHook(1);
}

TEST(PlatformClock, MillisecondClock)
{
    platform_setCurrentTimeMilliseconds(5000);
    uint32_t ms = platform_getCurrentTimeMilliseconds();
    EXPECT_GE(ms, 5000u);
    // The clock runs on from the value set, so the check allows a second of delay instead of
    // asking for exactly 5000.
    EXPECT_LT(ms, 6000u);
    uint64_t a = platform_getSteadyMicroseconds();
    platform_sleepMilliseconds(2);
    EXPECT_GE(platform_getSteadyMicroseconds() - a, 2000u);
}

TEST(PlatformClock, ElapsedResetKeepsFrameDuration)
{
    platform_resetElapsedTime(100.0f);
    system_frameStartTime = platform_getElapsedTime();
    // The reset has to move system_frameStartTime along with the clock. If it stayed near 100, the
    // difference below would be about -100 instead of a small positive duration.
    platform_resetElapsedTime(0.0f);
    float e = platform_getElapsedTime();
    EXPECT_GE(e, 0.0f);
    EXPECT_LT(e, 0.5f);
    float sinceStart = platform_getElapsedTime() - system_frameStartTime;
    EXPECT_GE(sinceStart, 0.0f);
    EXPECT_LT(sinceStart, 0.5f);
}

TEST(PlatformClock, DeviceEpoch)
{
    uint32_t unix1, us, dev, us2, unix2;
    platform_getUnixTime(&unix1, &us);
    platform_getSecondsSinceEpoch(&dev, &us2);
    // Unix time is read on both sides of the device clock, so a second that ticks over between the
    // calls cannot fail the test. 946684800 is the number of seconds from 1970 to the start of
    // 2000 in UTC.
    platform_getUnixTime(&unix2, &us);
    EXPECT_GE(dev, unix1 - 946684800u);
    EXPECT_LE(dev, unix2 - 946684800u);
    EXPECT_LT(us2, 1000000u);
}

TEST(PlatformDevice, CrankAccelerometerVolume)
{
    platform_setCrankDocked(1);
    platform_setCrankAngle(90.0f);
    EXPECT_EQ(platform_getCrankAngle(), 0.0f) << "docked reads 0";
    platform_setCrankDocked(0);
    // The angle set while docked was kept and only hidden.
    EXPECT_EQ(platform_getCrankAngle(), 90.0f);
    platform_setCrankDocked(1);

    float x = 9, y = 9, z = 9;
    // Values set while the sensor is stopped are stored, and they appear once it is started.
    platform_setAccelerometer(0.5f, 0.25f, -1.0f);
    platform_readAccelerometer(&x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 1.0f) << "stopped reads (0, 0, 1)";
    platform_startAccelerometer();
    EXPECT_EQ(platform_isAccelerometerEnabled(), 1);
    // A null pointer skips that axis.
    platform_readAccelerometer(&x, nullptr, &z);
    EXPECT_EQ(x, 0.5f);
    EXPECT_EQ(z, -1.0f);
    platform_stopAccelerometer();

    platform_setSystemVolume(300);
    // 300 - 256 = 44.
    EXPECT_EQ(platform_getSystemVolume(), 44) << "low 8 bits";
    EXPECT_EQ(settings_getVolume(), 44) << "stored in the settings";
    platform_setSystemVolume(255);
    EXPECT_EQ(platform_getSystemVolume(), 255);
}

int firmwareState = -1;
int firmwareCallback(int state, void*)
{
    firmwareState = state;
    // An unusual value, so the caller can tell that the callback's own result is handed back.
    return 5;
}

TEST(PlatformDevice, FixedAnswers)
{
    EXPECT_FLOAT_EQ(platform_getBatteryVoltage(), 4.2f);
    EXPECT_FLOAT_EQ(platform_getBatteryPercentage(), 100.0f);
    EXPECT_EQ(platform_getPowerFlags(), 0);
    int h = 0, m = 0;
    platform_getHeadphoneState(&h, &m);
    // Both out parameters must be written, each with 0 when neither value is negative.
    EXPECT_EQ(h + m, 0);
    int done = 7, total = 7;
    platform_getFirmwareUpdateStatus(&done, &total);
    EXPECT_EQ(done + total, 0);
    EXPECT_EQ(platform_downloadFirmwareUpdate(firmwareCallback, nullptr), 5);
    EXPECT_EQ(firmwareState, 1);
    EXPECT_EQ(platform_downloadFirmwareUpdate(nullptr, nullptr), 0);
    EXPECT_EQ(platform_isFirmwareUpdateAvailable(), 0);
    EXPECT_EQ(platform_getPendingFirmwareUpdate(), nullptr);
    EXPECT_EQ(sim_platformStoresWifiPasswords(), 0);
    EXPECT_EQ(sim_getWifiPassword("net"), nullptr);

    platform_setServiceHostOverride("example.test");
    EXPECT_STREQ(platform_getServiceHostOverride(), "example.test");
    platform_setServiceHostOverride(nullptr);
    EXPECT_EQ(platform_getServiceHostOverride(), nullptr);
}

TEST(PlatformGameLibrary, MissingLibraryIsNotAnError)
{
    vxh::LogCapture log;
    const char* err = nullptr;
    EXPECT_EQ(platform_loadGameLibrary("id", "vxex", &err), nullptr);
    // A missing library is reported by the null result alone, with no error text and no log line.
    EXPECT_EQ(err, nullptr);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
