// The serial reader thread on a pseudo-terminal: lines and their one event
// per arming, raw bytes, undecodable text, the queue limit, the pause
// hand-shake, and no pass of the thread that does not wait while the device
// is quiet or gone.
#include "device/SerialReadThread.h"
#include "device_test_support.h"
#include <pty.h>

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

    // Not re-armed: more lines, no more events. The reader parks only after
    // the pass that queued them, so any event of that pass is queued by then.
    device.Send("one\ntwo\n");
    ASSERT_TRUE(WaitQueued(8));
    reader->PauseReading();
    PumpEvents();
    EXPECT_EQ(events, 1);
    reader->ResumeReading();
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
    reader->PauseReading();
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
    // Parked on return: no pass runs until the resume.
    reader->PauseReading();
    EXPECT_TRUE(reader->IsReadingPaused());
    const unsigned readsAtPause = reader->PassCounts().reads;
    device.Send("while paused\n");
    ASSERT_TRUE(device.WaitSent());
    EXPECT_EQ(reader->QueuedBytes(), 0u);
    EXPECT_EQ(reader->PassCounts().reads, readsAtPause);
    // Closing and reopening under a parked reader is what the connection does.
    VantorixSerialClose();
    ASSERT_TRUE(VantorixSerialOpen(device.Path()));
    reader->ResumeReading();
    ASSERT_TRUE(RunUntil(owner, [&] { return events == 1; }));
    wxString line;
    EXPECT_TRUE(reader->ReadLine(line));
    EXPECT_EQ(line, "while paused");
}

// The reader waits in poll(): on a quiet device each pass ends in the wait's
// time-out, and on a closed port or a hung-up line in a nap; no pass goes
// round without waiting (it used to spin on "try again").
TEST_F(SerialReaderThreads, AQuietOrLostDeviceCostsNoCpu)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    ASSERT_TRUE(VantorixSerialOpen(name));
    StartReader();
    ASSERT_TRUE(RunUntil(owner, [&] { return reader->PassCounts().timedOut >= 2; }, 30000));
    const SerialReadThread::Passes quiet = reader->PassCounts();
    EXPECT_EQ(quiet.reads + quiet.retries + quiet.naps + quiet.woken, 0u) << "passes of a quiet device";

    close(master); // the device went away: the line hangs up
    ASSERT_TRUE(RunUntil(owner, [&] { return reader->PassCounts().naps >= 1; }, 30000));
    const SerialReadThread::Passes gone = reader->PassCounts();
    EXPECT_EQ(gone.retries, 0u) << "passes that went round at once after a hang-up";
    EXPECT_EQ(gone.reads, 0u);

    StopReader();  // and it still stops, out of the nap
}
