// The serial reader: a joinable thread that waits on the device's port with
// poll() (no CPU while the device is quiet), queues what arrives, and tells
// its owner with one wxThreadEvent per arming when a complete line waits. The
// GUI thread takes lines and raw bytes off the queue and re-arms it. The lock
// guards the queue, its line arrival times and both flags; the thread never
// touches the owner. Before the port is closed the owner parks the reader
// (PauseReading), which returns only once the reader has stopped using it.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>
#include <wx/string.h>
#include <wx/thread.h>

class wxEvtHandler;

class SerialReadThread : public wxThread {
public:
    // The queue never holds more than this; the next byte empties it.
    static constexpr size_t QueueLimit = 0xFFFFF;

    SerialReadThread(wxEvtHandler* owner, int eventId);
    ~SerialReadThread() override;

    void ArmNotification();
    // One line without its "\r" and "\n" bytes; false when none is complete.
    // arrivalMs (optional): the steady-clock time its "\n" arrived.
    bool ReadLine(wxString& target, int64_t* arrivalMs = nullptr);
    int ReadBytes(std::vector<uint8_t>& target, int count);

    // Parks the thread away from the port (returns once it is parked) and lets
    // it go again. Safe to call before the thread runs.
    void PauseReading();
    void ResumeReading();
    bool IsReadingPaused() const;
    // Ends Entry at once; the owner then joins the thread (Wait) and deletes it.
    void RequestStop();

    // Appends bytes as if they had been read (tests of the queue).
    void QueueBytes(const uint8_t* bytes, size_t count);
    size_t QueuedBytes() const;

    // How the thread's passes round its loop ended, counted (tests): each one
    // that neither waited nor read is CPU spent for nothing.
    struct Passes {
        unsigned timedOut = 0, woken = 0, reads = 0, retries = 0, naps = 0;
    };
    Passes PassCounts() const;

    // The clock that stamps arriving lines, in milliseconds.
    static int64_t NowMs();
    // Replaces that clock (tests); null restores the steady clock.
    static void SetClock(int64_t (*now)());

protected:
    ExitCode Entry() override;
    void OnExit() override {}

private:
    void NotifyLineReady();
    void CountPass(unsigned Passes::*which);
    bool ShouldStop();
    // Sleeps up to the time, woken early by a pause or stop.
    void Nap(int milliseconds);
    void ParkIfAsked();

    wxEvtHandler* owner;
    int eventId;
    mutable std::recursive_mutex lock;
    std::deque<uint8_t> queue;
    std::deque<int64_t> lineTimes; // one per "\n" in the queue, oldest first
    bool lineReady = false;
    bool armed = true;

    // Pause and stop hand-shake (its own mutex: never held while reading).
    mutable std::mutex controlMutex;
    std::condition_variable controlChanged;
    bool pauseWanted = false, parked = false, stopWanted = false, running = false;
    Passes passes; // under controlMutex
    int wakeFd = -1; // eventfd that wakes the port wait
};
