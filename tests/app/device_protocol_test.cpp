// The device line protocol's parsers, fed through the reader's queue with no
// port open: blocks, tags, traces, controller reports, the backlog limit,
// manual reading, screen bytes, and blocks cut short by a new tag or silence.
#include "device/RuntimeSeam.h"
#include "device/SerialReadThread.h"
#include "device_test_support.h"

using namespace vxtest;

namespace {

// Line arrival times come from this clock: silence is a step of it, not a sleep.
std::atomic<int64_t> fakeNowMs{1000};

// Runs the connection without a device: bytes go straight into the reader's queue, and the test
// thread drains them itself, so the results are there as soon as the drain returns.
class DeviceProtocol : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // The clock is set before the reader starts, so that no line is stamped with another time.
        SerialReadThread::SetClock([] { return fakeNowMs.load(); });
        connection = std::make_unique<DeviceConnection>(nullptr);
        listener.Attach(*connection);
        connection->StartReaderThread(); // no port: it waits and reads nothing
        ASSERT_NE(connection->GetReaderThread(), nullptr);
    }
    void TearDown() override
    {
        // The connection goes before the clock is withdrawn, the reverse of the order in SetUp.
        connection.reset();
        SerialReadThread::SetClock(nullptr);
        DeviceTest::TearDown();
    }
    void Feed(const std::string& bytes)
    {
        // Passes the length explicitly, because screen data may hold zero bytes.
        connection->GetReaderThread()->QueueBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Feeds and drains once; returns what the drain returned.
    std::string Drain(const std::string& bytes)
    {
        Feed(bytes);
        // The result is the last line handled, not all of the drained text.
        return connection->HandleSerialInput().utf8_string();
    }
    std::vector<ConsoleLine> Console(int kind)
    {
        std::vector<ConsoleLine> lines;
        for (const ConsoleLine& l : console)
            if (l.kind == kind)
                lines.push_back(l);
        return lines;
    }

    // Declared before the connection so that it is destroyed after it: the connection is attached
    // to this listener.
    RecordingListener listener;
    std::unique_ptr<DeviceConnection> connection;
};

} // namespace

TEST_F(DeviceProtocol, StatsBlockEndsAtAnEmptyLineOrAnUnknownLine)
{
    Drain("~stats:\nframe count: 10\ncurrent time: 5000\nmem alloced: 100\nmem reserved: 200\naudio: 2.5\n\n");
    ASSERT_EQ(listener.stats.size(), 1u);
    const DeviceStats& s = listener.stats[0];
    EXPECT_EQ(s.frameCount, 10);
    EXPECT_EQ(s.currentTime, 5000);
    EXPECT_EQ(s.memAlloced, 100);
    EXPECT_EQ(s.memReserved, 200);
    EXPECT_DOUBLE_EQ(s.audio, 2.5);
    // Keys the block did not name read as 0, and they do not keep it from being handed on.
    EXPECT_EQ(s.kernel + s.game + s.gc + s.frameTime + s.dispTime, 0);
    // Mode 0 means outside any block. The memory block shows as 3 and the version block as 4.
    EXPECT_EQ(connection->GetInputMode(), 0);
    EXPECT_TRUE(console.empty()) << "block lines are not device output";

    // Every key, with the number forms the parsers take.
    Drain("~stats:\nframe count:  -7x\nframe time: 33.9\ngc time: 1.5e1\ndisp time: +12\ncurrent time: 4294967297\n"
          "mem alloced: 5\nmem reserved: 6\nmem total: 99\nkernel: 1.25\nserial: .5\ngame: 40\nGC: 3\nwifi: 0x10\n"
          "trace: inf\naudio: 7,5\n\n");
    ASSERT_EQ(listener.stats.size(), 2u);
    const DeviceStats& t = listener.stats[1];
    // Parsing skips leading spaces and stops at the first character that does not fit, so "-7x"
    // gives -7, "7,5" gives 7 and "0x10" gives 0.
    EXPECT_EQ(t.frameCount, -7);
    EXPECT_DOUBLE_EQ(t.frameTime, 33) << "read as an integer";
    EXPECT_DOUBLE_EQ(t.gcTime, 15);
    EXPECT_EQ(t.dispTime, 12);
    EXPECT_EQ(t.currentTime, 1) << "truncated to 32 bits";
    // This key follows "mem total", which has no check of its own here but does not end the block
    // either.
    EXPECT_DOUBLE_EQ(t.kernel, 1.25);
    EXPECT_DOUBLE_EQ(t.serial, 0.5);
    EXPECT_DOUBLE_EQ(t.game, 40);
    EXPECT_DOUBLE_EQ(t.gc, 3);
    EXPECT_DOUBLE_EQ(t.wifi, 0) << "no hexadecimal";
    EXPECT_DOUBLE_EQ(t.trace, 0) << "no infinity";
    EXPECT_DOUBLE_EQ(t.audio, 7) << "a point, whatever the locale";

    // Incomplete, then ordinary text: no sample, and the text is device output.
    Drain("~stats:\nframe count: 3\nhello there\n");
    // A frame count alone does not make a sample. The current time and the two memory values are
    // enough, as the block in ABlockEndsAtTheNextTag shows.
    EXPECT_EQ(listener.stats.size(), 2u);
    EXPECT_EQ(connection->GetInputMode(), 0);
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{2, "hello there"}}));
}

TEST_F(DeviceProtocol, MemoryBlockListsFreeBlocksUpToTheEndAddress)
{
    // The first lone address is the base and the next lone address the end: 0x9800 - 0x9000 = 2048
    // bytes. Lines with two numbers are free blocks, stored as offsets from the base, with sizes
    // in decimal or hexadecimal. Empty and blank lines are skipped here, unlike in a statistics
    // block.
    Drain("~memstats:\n0x9000\n0x9100 64\n\n0x9200 0x80\n   \n0x9800\n");
    ASSERT_EQ(listener.memory.size(), 1u);
    MemoryBlockList* list = listener.memory[0];
    EXPECT_EQ(list->base, 0x9000u);
    EXPECT_EQ(list->size, 2048);
    const std::vector<MemoryBlock> blocks = list->GetSortedBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].offset, 256);
    EXPECT_EQ(blocks[0].size, 64);
    EXPECT_EQ(blocks[1].offset, 512);
    EXPECT_EQ(blocks[1].size, 128);
    EXPECT_EQ(connection->GetInputMode(), 0);

    // Text where the base address belongs: logged, the block goes on.
    Drain("~memstats:\nnot a pointer\n");
    EXPECT_TRUE(log.Has("ReadFreeBlocks parse error: not a pointer"));
    // The block stays open between drains, so the next call can still supply the base address.
    EXPECT_EQ(connection->GetInputMode(), 3);
    // Base and end are equal, so the size is 0. The block closes, but the listener gets no list.
    Drain("0xA000\n0xA000\n"); // an empty heap: nothing handed on
    EXPECT_EQ(listener.memory.size(), 1u);
    EXPECT_EQ(connection->GetInputMode(), 0);
}

TEST_F(DeviceProtocol, VersionBlockEndsWhenAllFiveValuesAreKnown)
{
    // Four of the five values are known here, so the block waits for the serial number.
    Drain("~version:\ntarget=VX1\nSDK=2.6.0\nboot_build=b100\nbuild=r200\n");
    EXPECT_EQ(connection->GetInputMode(), 4);
    // The serial number closes the block, so the line after it is ordinary output and the boot
    // build stays b100.
    Drain("serial#=VX-000123\nboot_commit=later\n");
    EXPECT_EQ(connection->GetInputMode(), 0);
    EXPECT_EQ(connection->target, "VX1");
    EXPECT_EQ(connection->sdkVersion, "2.6.0");
    EXPECT_EQ(connection->bootBuild, "b100");
    EXPECT_EQ(connection->build, "r200");
    EXPECT_EQ(connection->serialNumber, "VX-000123");
    // Version lines also appear as device output, unlike the lines of a statistics block.
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{2, "target=VX1"}, {2, "SDK=2.6.0"}, {2, "boot_build=b100"},
                                                 {2, "build=r200"}, {2, "serial#=VX-000123"},
                                                 {2, "boot_commit=later"}}));
    // The other spellings, and values that are not emptied by a new report.
    Drain("~version:\nboot_commit=bc8\n~version:\ncommit=c9\n");
    EXPECT_EQ(connection->build, "c9");
    EXPECT_EQ(connection->bootBuild, "bc8");
    // The value is stored first and the five are checked afterwards, so a single line both updates
    // the build and closes the block.
    EXPECT_EQ(connection->GetInputMode(), 0) << "the other values are still known";
}

TEST_F(DeviceProtocol, ControllerReports)
{
    platform_startAccelerometer();
    struct Case { const char* line; bool controller; std::vector<std::string> events; const char* logged; };
    // A button needs exactly one capital letter. Missing or unreadable numbers read as 0 and the
    // event is still sent, as with "crank x" and the third accelerometer axis. Unknown reports are
    // only logged.
    const Case cases[] = {
        {"~ctl: btn A 1", true, {"button 32 down"}, nullptr},
        {"~ctl: btn M 0", true, {"button 64 up"}, nullptr},
        {"~ctl: btn A 1", false, {}, nullptr},
        {"~ctl: btn a 1", true, {}, nullptr},
        {"~ctl: btn AB 1", true, {}, nullptr},
        {"~ctl: btn", true, {}, nullptr},
        {"~ctl: \tcrank  45.5\r", true, {"crank 45.500000"}, nullptr},
        {"~ctl: crank x", true, {"crank 0.000000"}, nullptr},
        {"~ctl: crankdock 1", true, {"dock 1"}, nullptr},
        {"~ctl: crankdock 0", true, {"dock 0"}, nullptr},
        {"~ctl: accel 0.5 -0.25", true, {"accel 0.500000 -0.250000 0.000000"}, nullptr},
        {"~ctl: wiggle 3", true, {}, "CTL?: wiggle 3"},
    };
    for (const Case& c : cases) {
        // Events pile up in the listener, so each case starts from an empty list.
        listener.events.clear();
        connection->controllerMode = c.controller;
        Drain(std::string(c.line) + "\n");
        EXPECT_EQ(listener.events, c.events) << c.line;
        if (c.logged) {
            EXPECT_TRUE(log.Has(c.logged)) << c.line;
        }
    }
    platform_stopAccelerometer();
    listener.events.clear();
    // The last case left controller mode on, so the stopped accelerometer is the one reason this
    // report is dropped.
    Drain("~ctl: accel 1 2 3\n");
    EXPECT_TRUE(listener.events.empty()) << "the game has the accelerometer off";
    EXPECT_TRUE(console.empty());
}

TEST_F(DeviceProtocol, TracesReachTheTraceListener)
{
    // Trailing spaces are cut from a valid trace. A trace that does not start with an address is
    // reported on the console and does not reach the listener.
    Drain("~tr: 0x08001234 0x08005678  \n~tr: zz top\n~stoptrace: OK\n~lt:nolua\n");
    EXPECT_EQ(listener.cTraces, std::vector<std::string>{"0x08001234 0x08005678"});
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{3, "Invalid trace: zz top"}}));
    EXPECT_TRUE(log.Has("Trace no Lua"));

    // The empty line ends the block, and the lines are handed on as one text, each with its
    // newline.
    Drain("~lt:\nmain.lua:12 update\n~stats:\n\n");
    EXPECT_EQ(listener.luaTraces, std::vector<std::string>{"main.lua:12 update\n~stats:\n"})
        << "inside a trace block only the screen tag is a tag";

    console.clear();
    // Each line counts 301 bytes with its newline, and the second brings the block to 602, over
    // the limit. The block is dropped at once, so the next line is ordinary output. The message
    // quotes just the first 101 characters.
    Drain("~lt:\n" + std::string(300, 'a') + "\n" + std::string(300, 'b') + "\nleft over\n");
    EXPECT_EQ(listener.luaTraces.size(), 1u);
    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(console[0], (ConsoleLine{3, "Trace too big (602 bytes): " + std::string(101, 'a') + "..."}));
    EXPECT_EQ(console[1], (ConsoleLine{2, "left over"}));

    connection->traceListener = nullptr;
    Drain("~lt:\nx\n\n~tr: 0x1\n"); // nobody listens: nothing breaks
    EXPECT_EQ(listener.luaTraces.size(), 1u);
}

TEST_F(DeviceProtocol, OneDrainHandlesAtMost101Lines)
{
    std::string lines;
    for (int i = 0; i < 150; i++)
        lines += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(Drain(lines), "line 100");
    ASSERT_EQ(console.size(), 102u);
    EXPECT_EQ(console[100], (ConsoleLine{2, "line 100"}));
    EXPECT_EQ(console[101], (ConsoleLine{3, "Serial backlog, continuing..."}));
    console.clear();
    EXPECT_EQ(connection->HandleSerialInput(), "line 149");
    EXPECT_EQ(console.size(), 49u);
    EXPECT_EQ(connection->HandleSerialInput(), "") << "nothing left";
}

TEST_F(DeviceProtocol, ManualReadTakesOneLineAtATime)
{
    // In automatic mode a manual read takes nothing and says so on the console.
    EXPECT_EQ(connection->ReadLine(), "");
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{3, "Attempted to manually read serial connection in automatic mode."}}));
    console.clear();
    connection->SetManualRead(true);
    Feed("fwup: 10%\nfwup: 20%\n");
    EXPECT_EQ(connection->ReadLine(), "fwup: 10%");
    EXPECT_EQ(connection->ReadLine(), "fwup: 20%");
    // An empty queue gives an empty line and, in manual mode, no console message.
    EXPECT_EQ(connection->ReadLine(), "");
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{2, "fwup: 10%"}, {2, "fwup: 20%"}}));
    Feed("flash complete\n");
    connection->SetManualRead(false); // handles what came meanwhile
    EXPECT_EQ(console.back(), (ConsoleLine{2, "flash complete"}));
}

TEST_F(DeviceProtocol, ScreenBytesAreNotLines)
{
    const std::string screen = ScreenPattern();
    // The dump must contain a newline byte, or the test would not show that line splitting is off
    // while a screen is read.
    ASSERT_NE(screen.find('\n'), std::string::npos);
    Feed("~screen\n" + screen + "after\n");
    connection->SetScreenshotPolls(3, 1);
    connection->RequestScreenshot(); // port closed: nothing is sent, the queued dump is read
    // The dump is handed on before RequestScreenshot returns, with no separate drain. The line
    // behind it stays queued until the next one.
    ASSERT_EQ(listener.screenshots.size(), 1u);
    EXPECT_EQ(listener.screenshots[0], screen);
    EXPECT_TRUE(log.Has("Screenshot begin..."));
    EXPECT_TRUE(log.Has("Screenshot received."));
    connection->HandleSerialInput();
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{2, "after"}})) << "lines go on after the dump";
}

TEST_F(DeviceProtocol, InvalidUtf8BecomesAMarkedLine)
{
    // The literal is split after \xFF because a hexadecimal escape would take the A as another
    // digit. In the result the bad byte becomes a point after the marker, while valid UTF-8 passes
    // unchanged.
    Drain("\xFF" "A\nplain \xC3\xA9t\xC3\xA9\n");
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{2, "<UTF8ERR>.A"}, {2, "plain \xC3\xA9t\xC3\xA9"}}));
}

// A reply cut short must not swallow what follows it.
TEST_F(DeviceProtocol, ABlockEndsAtTheNextTag)
{
    // Each tag closes the block before it and opens its own. Only the statistics block reaches its
    // empty line, so only it is handed on whole.
    Drain("~memstats:\n0x9000\n0x9100 64\n~version:\ntarget=a\nSDK=b\n~stats:\ncurrent time: 1\nmem alloced: 2\n"
          "mem reserved: 3\n\nhello\n");
    EXPECT_TRUE(listener.memory.empty()) << "the cut memory block is dropped";
    EXPECT_EQ(listener.stats.size(), 1u) << "the statistics after a cut version block are read";
    // Version values are stored line by line, so those read before the cut remain.
    EXPECT_EQ(connection->target, "a");
    EXPECT_EQ(console.back(), (ConsoleLine{2, "hello"}));
    EXPECT_EQ(connection->GetInputMode(), 0);
}

TEST_F(DeviceProtocol, ABlockEndsAfterSilence)
{
    connection->SetBlockTimeout(40);
    Drain("~memstats:\n0x9000\n");
    EXPECT_EQ(connection->GetInputMode(), 3);
    // 80 ms is past the 40 ms limit, so the next line finds the block expired. It is then plain
    // output and not a bad base address.
    fakeNowMs += 80;
    Drain("device says hello\n");
    EXPECT_EQ(connection->GetInputMode(), 0);
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{2, "device says hello"}}));
    EXPECT_TRUE(listener.memory.empty());

    Drain("~version:\ntarget=x\n");
    fakeNowMs += 80;
    // Looks like the base address of a memory block, but with no block open it is only text.
    Drain("0x9000\n");
    EXPECT_EQ(console.back(), (ConsoleLine{2, "0x9000"}));
}
