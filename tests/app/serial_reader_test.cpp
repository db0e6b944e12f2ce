// The serial reader thread on a pseudo-terminal: lines and their one event
// per arming, raw bytes, undecodable text, the queue limit, the pause
// hand-shake, and no CPU spent while the device is quiet or gone.
#include "device/SerialReadThread.h"
#include "device_test_support.h"
#include <pthread.h>
#include <pty.h>
#include <time.h>

using namespace vxtest;

namespace {

class SerialReaderThreads : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        owner.Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
            if (e.GetId() == 2)
                events++;
        });
    }
    void TearDown() override
    {
        StopReader();
        DeviceTest::TearDown();
    }
    void StartReader()
    {
        reader = new SerialReadThread(&owner, 2);
        ASSERT_EQ(reader->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(reader->Run(), wxTHREAD_NO_ERROR);
    }
    void StopReader()
    {
        if (!reader)
            return;
        reader->RequestStop();
        reader->Wait();
        delete reader;
        reader = nullptr;
    }
    // Waits for the reader to have queued this many bytes.
    bool WaitQueued(size_t bytes)
    {
        return RunUntil(owner, [&] { return reader->QueuedBytes() >= bytes; });
    }
    double ReaderCpuSeconds()
    {
        clockid_t clock;
        if (pthread_getcpuclockid(pthread_t(reader->GetId()), &clock) != 0)
            return -1;
        timespec t;
        clock_gettime(clock, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }

    wxEvtHandler owner;
    int events = 0;
    SerialReadThread* reader = nullptr;
};

} // namespace

TEST_F(SerialReaderThreads, OneEventPerArmingAndLinesInOrder)
{
    ScriptedDevice device;
    ASSERT_TRUE(VantorixSerialOpen(device.Path()));
    StartReader();
    device.Send("abc\r\n");
    ASSERT_TRUE(RunUntil(owner, [&] { return events == 1; }));
    wxString line;
    EXPECT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "abc");
    EXPECT_FALSE(reader->ReadLine(line));

    // Not re-armed: more lines, no more events.
    device.Send("one\ntwo\n");
    ASSERT_TRUE(WaitQueued(8));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PumpEvents();
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "one");
    EXPECT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(reader->ReadLine(line));

    // Re-armed: the next line is told once however many follow.
    reader->ArmNotification();
    device.Send("three\nfour\nfive\n");
    ASSERT_TRUE(WaitQueued(16));
    ASSERT_TRUE(RunUntil(owner, [&] { return events == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PumpEvents();
    EXPECT_EQ(events, 2);
}

TEST_F(SerialReaderThreads, BytesWithoutALineEnd)
{
    ScriptedDevice device;
    ASSERT_TRUE(VantorixSerialOpen(device.Path()));
    StartReader();
    device.Send("xyz");
    ASSERT_TRUE(WaitQueued(3));
    PumpEvents();
    EXPECT_EQ(events, 0);
    wxString line;
    EXPECT_FALSE(reader->ReadLine(line));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(reader->ReadBytes(bytes, 0), 0);
    EXPECT_EQ(reader->ReadBytes(bytes, -5), 0);
    EXPECT_EQ(reader->ReadBytes(bytes, 2), 2);
    EXPECT_EQ(reader->ReadBytes(bytes, 10), 1);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "xyz");

    // Raw bytes holding "\n" taken before a half-arrived line: that line is
    // handed out only when its own end comes.
    device.Send("a\nb\nhal");
    ASSERT_TRUE(WaitQueued(7));
    bytes.clear();
    EXPECT_EQ(reader->ReadBytes(bytes, 4), 4);
    EXPECT_FALSE(reader->ReadLine(line));
    device.Send("f\n");
    ASSERT_TRUE(WaitQueued(5));
    EXPECT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "half");
}

TEST_F(SerialReaderThreads, UndecodableTextIsMarked)
{
    ScriptedDevice device;
    ASSERT_TRUE(VantorixSerialOpen(device.Path()));
    StartReader();
    device.Send("\xFF" "A\x01\n");
    ASSERT_TRUE(RunUntil(owner, [&] { return events == 1; }));
    wxString line;
    ASSERT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "<UTF8ERR>.A.");
}

TEST_F(SerialReaderThreads, AFullQueueIsEmptied)
{
    SerialReadThread queue(&owner, 2); // never run: bytes go in by hand
    const std::vector<uint8_t> bytes(SerialReadThread::QueueLimit + 2, '\n');
    queue.QueueBytes(bytes.data(), bytes.size());
    EXPECT_TRUE(log.Has("Serial buffer full (1048576 bytes)"));
    EXPECT_EQ(queue.QueuedBytes(), 0u);
    wxString line;
    EXPECT_FALSE(queue.ReadLine(line));
    queue.QueueBytes(reinterpret_cast<const uint8_t*>("ok\n"), 3);
    EXPECT_TRUE(queue.ReadLine(line));
    EXPECT_EQ(line, "ok");
}

TEST_F(SerialReaderThreads, APausedReaderLeavesThePortAlone)
{
    ScriptedDevice device;
    ASSERT_TRUE(VantorixSerialOpen(device.Path()));
    StartReader();
    reader->PauseReading();
    EXPECT_TRUE(reader->IsReadingPaused());
    device.Send("while paused\n");
    ASSERT_TRUE(device.WaitSent());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reader->QueuedBytes(), 0u);
    // Closing and reopening under a parked reader is what the connection does.
    VantorixSerialClose();
    ASSERT_TRUE(VantorixSerialOpen(device.Path()));
    reader->ResumeReading();
    ASSERT_TRUE(RunUntil(owner, [&] { return events == 1; }));
    wxString line;
    EXPECT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "while paused");
}

// The reader waits in poll(): a quiet device, a closed port or a hung-up
// line costs next to no CPU (it used to spin on "try again").
TEST_F(SerialReaderThreads, AQuietOrLostDeviceCostsNoCpu)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    ASSERT_TRUE(VantorixSerialOpen(name));
    StartReader();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double quietStart = ReaderCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const double quiet = ReaderCpuSeconds() - quietStart;
    EXPECT_LT(quiet, 0.05) << "seconds of CPU in 0.7 s of silence";

    close(master); // the device went away: the line hangs up
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double goneStart = ReaderCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_LT(ReaderCpuSeconds() - goneStart, 0.05) << "seconds of CPU in 0.7 s after a hang-up";

    StopReader();  // and it still stops
}
