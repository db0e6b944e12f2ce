// The serial reader thread's body and its queue. See SerialReadThread.h.
#include "device/SerialReadThread.h"
#include "kit/linux/VantorixSerial.h"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wx/event.h>
#include <wx/log.h>

// Moves serial input from a worker thread to whoever drains the queue. Each pass of Entry looks
// for a stop or pause, waits on the port, reads a block, queues it and then posts an event if a
// line is complete and the notification is armed. Two mutexes split the state: lock covers the
// queue, line times, lineReady and armed, while controlMutex covers the pause and stop flags and
// the pass counters. Pause and stop requests write to wakeFd as well as signalling controlChanged,
// since the thread may be blocked in either wait.
SerialReadThread::SerialReadThread(wxEvtHandler* o, int id)
    : wxThread(wxTHREAD_JOINABLE), owner(o), eventId(id)
{
    // Non-blocking, so the read in Entry that empties the counter cannot hang. Several wake-ups
    // add up in the one counter and a single read clears them all.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SerialReadThread::~SerialReadThread()
{
    if (wakeFd >= 0)
        close(wakeFd);
}

namespace {
std::atomic<int64_t (*)()> clockSource{nullptr};
}

int64_t SerialReadThread::NowMs()
{
    if (int64_t (*now)() = clockSource.load(std::memory_order_relaxed))
        return now();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SerialReadThread::SetClock(int64_t (*now)())
{
    clockSource.store(now);
}

wxThread::ExitCode SerialReadThread::Entry()
{
    if (TestDestroy())
        return 0;
    {
        // Until running is set, PauseReading returns without waiting. That holds because
        // ParkIfAsked comes before the first use of the port.
        std::lock_guard<std::mutex> guard(controlMutex);
        running = true;
    }
    while (!ShouldStop()) {
        ParkIfAsked();
        // A stop can end the parking, so it is tested again before the port is touched.
        if (ShouldStop())
            break;
        // The time-out only bounds how late the toolkit's destroy test runs.
        const SerialWait wait = VantorixSerialWaitReadable(wakeFd, 250);
        if (wait == SerialWait::Woken) {
            uint64_t count;
            // Empties the counter; left unread, wakeFd would stay readable and the next waits
            // would return at once. The request itself is handled at the top of the next pass.
            [[maybe_unused]] ssize_t n = read(wakeFd, &count, sizeof count);
            CountPass(&Passes::woken);
            continue;
        }
        if (wait == SerialWait::TimedOut) {
            CountPass(&Passes::timedOut);
            continue;
        }
        if (wait == SerialWait::Failed) {
            Nap(1000); // no port, or it hung up: the connection notices on its scan
            continue;
        }
        uint8_t bytes[512];
        const ssize_t n = VantorixSerialRead(bytes, sizeof bytes);
        // No data yet or an interrupting signal says nothing about the port's health, so these go
        // round again without a nap.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            CountPass(&Passes::retries);
            continue;
        }
        if (n <= 0) {
            Nap(1000);
            continue;
        }
        CountPass(&Passes::reads);
        QueueBytes(bytes, size_t(n));
        NotifyLineReady();
    }
    // Waiters in PauseReading must learn that the thread has ended, or they would wait for a
    // parking that never comes.
    std::lock_guard<std::mutex> guard(controlMutex);
    running = false;
    controlChanged.notify_all();
    return 0;
}

bool SerialReadThread::ShouldStop()
{
    {
        std::lock_guard<std::mutex> guard(controlMutex);
        if (stopWanted)
            return true;
    }
    return TestDestroy();
}

void SerialReadThread::CountPass(unsigned Passes::*which)
{
    std::lock_guard<std::mutex> guard(controlMutex);
    ++(passes.*which);
}

SerialReadThread::Passes SerialReadThread::PassCounts() const
{
    std::lock_guard<std::mutex> guard(controlMutex);
    return passes;
}

void SerialReadThread::Nap(int milliseconds)
{
    std::unique_lock<std::mutex> guard(controlMutex);
    // Counted directly: the mutex is already held and is not recursive, so CountPass would lock it
    // twice.
    ++passes.naps;
    controlChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                            [this] { return pauseWanted || stopWanted; });
}

void SerialReadThread::ParkIfAsked()
{
    std::unique_lock<std::mutex> guard(controlMutex);
    if (!pauseWanted || stopWanted)
        return;
    parked = true;
    controlChanged.notify_all();
    // The wait releases controlMutex while parked, which lets ResumeReading and RequestStop get in
    // to change the flags.
    controlChanged.wait(guard, [this] { return !pauseWanted || stopWanted; });
    parked = false;
}

void SerialReadThread::PauseReading()
{
    std::unique_lock<std::mutex> guard(controlMutex);
    pauseWanted = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
    controlChanged.notify_all();
    // After a quick resume and new pause, parked may still be true from before. That is correct,
    // because the thread clears it under this mutex when it leaves its wait.
    controlChanged.wait(guard, [this] { return parked || !running || stopWanted; });
}

void SerialReadThread::ResumeReading()
{
    std::lock_guard<std::mutex> guard(controlMutex);
    pauseWanted = false;
    controlChanged.notify_all();
}

bool SerialReadThread::IsReadingPaused() const
{
    std::lock_guard<std::mutex> guard(controlMutex);
    return pauseWanted;
}

void SerialReadThread::RequestStop()
{
    std::lock_guard<std::mutex> guard(controlMutex);
    stopWanted = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
    controlChanged.notify_all();
}

void SerialReadThread::QueueBytes(const uint8_t* bytes, size_t count)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // One stamp serves the whole block, so lines that arrive in one read share their time.
    const int64_t now = NowMs();
    for (size_t i = 0; i < count; i++) {
        if (queue.size() > QueueLimit) {
            // Nobody drains: drop everything rather than grow without end.
            wxLogMessage("Serial buffer full (%zu bytes)", queue.size());
            queue.clear();
            lineTimes.clear();
            continue;
        }
        queue.push_back(bytes[i]);
        if (bytes[i] == '\n') {
            lineTimes.push_back(now);
            lineReady = true;
        }
    }
}

size_t SerialReadThread::QueuedBytes() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return queue.size();
}

void SerialReadThread::NotifyLineReady()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (lineReady && armed) {
        // wxQueueEvent takes ownership of the event and may be called from any thread. Clearing
        // armed holds back further events until ArmNotification.
        wxQueueEvent(owner, new wxThreadEvent(wxEVT_THREAD, eventId));
        armed = false;
    }
}

void SerialReadThread::ArmNotification()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    armed = true;
}

bool SerialReadThread::ReadLine(wxString& target, int64_t* arrivalMs)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Only a line whose "\n" is queued is complete: a line cut short by raw
    // screen bytes taken before it is not handed out half-received.
    if (!lineReady || lineTimes.empty()) {
        // The flag can outlast its lines, after an overflow or when ReadBytes took the last "\n",
        // so it is corrected here.
        lineReady = false;
        return false;
    }
    std::string kept;
    while (!queue.empty()) {
        const uint8_t byte = queue.front();
        queue.pop_front();
        if (byte == '\n')
            break;
        if (byte != '\r')
            kept.push_back(char(byte));
    }
    if (arrivalMs)
        *arrivalMs = lineTimes.front();
    lineTimes.pop_front();
    target = wxString::FromUTF8(kept.data(), kept.size());
    // FromUTF8 gives an empty string for invalid input, which is told apart from a truly empty
    // line by kept. The bytes 41 FF become "<UTF8ERR>A.".
    if (target.empty() && !kept.empty()) {
        for (char& c : kept)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                c = '.';
        target = "<UTF8ERR>" + wxString::FromAscii(kept.c_str());
    }
    lineReady = !lineTimes.empty();
    return true;
}

int SerialReadThread::ReadBytes(std::vector<uint8_t>& target, int count)
{
    if (count <= 0)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(lock);
    int moved = 0;
    while (moved < count && !queue.empty()) {
        const uint8_t byte = queue.front();
        queue.pop_front();
        // Keeps lineTimes at one entry per queued "\n"; otherwise later lines would get the times
        // of lines already taken.
        if (byte == '\n' && !lineTimes.empty())
            lineTimes.pop_front();
        target.push_back(byte);
        moved++;
    }
    return moved;
}
