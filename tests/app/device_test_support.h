// Shared pieces of the device-link tests: the toolkit started without a
// display, the toolkit log and the console recorded, a recording listener of
// every kind, and a wait that runs the connection's queued events.
#pragma once
#include "console/ConsoleLog.h"
#include "device/DeviceConnection.h"
#include "memory/MemoryBlockList.h"
#include "app/ByteBuffer.h"
#include "serial_peer.h"
#include "foundation/platform.h"
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace vxtest {

// Another process that holds a write lock on a file (a terminal program that
// locks the port); released when this goes.
class LockingProcess {
public:
    explicit LockingProcess(const std::string& path)
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            return;
        child = fork();
        if (child == 0) {
            // Only async-signal-safe calls here.
            close(hold[1]);
            close(ready[0]);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            flock lock{};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char ok = (fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0) ? '1' : '0';
            [[maybe_unused]] ssize_t w = write(ready[1], &ok, 1);
            char c;
            [[maybe_unused]] ssize_t r = read(hold[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char ok = '0';
        locked = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    ~LockingProcess()
    {
        if (release >= 0)
            close(release);
        if (child > 0)
            waitpid(child, nullptr, 0);
    }
    bool locked = false;

private:
    pid_t child = -1;
    int release = -1;
};

class RecordingLog : public wxLog {
public:
    std::vector<std::string> messages;
    bool Has(const std::string& text) const
    {
        for (const std::string& m : messages)
            if (m == text)
                return true;
        return false;
    }
    bool HasPrefix(const std::string& prefix) const
    {
        for (const std::string& m : messages)
            if (m.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

protected:
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override
    {
        messages.push_back(text.utf8_string());
    }
};

struct ConsoleLine {
    int kind;
    std::string text;
    bool operator==(const ConsoleLine& o) const { return kind == o.kind && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const ConsoleLine& l) { return os << l.kind << ":" << l.text; }

// Every listener interface, recording what it is told.
class RecordingListener : public DeviceInterface,
                          public MemoryInterface,
                          public StatsInterface,
                          public TraceInterface {
public:
    ~RecordingListener()
    {
        for (MemoryBlockList* list : memory)
            delete list;
    }
    void ConnectionChanged(bool connected) override { changes.push_back(connected); }
    void ReceiveScreenshot(ByteBuffer* screen) override
    {
        screenshots.push_back(screen ? std::string(reinterpret_cast<const char*>(screen->GetData()),
                                                   size_t(screen->GetSize()))
                                     : std::string("<null>"));
    }
    void ReceiveCrankDock(bool docked) override { events.push_back(docked ? "dock 1" : "dock 0"); }
    void ReceiveCrankAngle(double degrees) override { events.push_back("crank " + std::to_string(degrees)); }
    void ReceiveAccelerometer(double x, double y, double z) override
    {
        events.push_back("accel " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
    }
    void ReceiveButton(int mask, bool pressed) override
    {
        events.push_back("button " + std::to_string(mask) + (pressed ? " down" : " up"));
    }
    void ReceiveMemoryStats(MemoryBlockList* list) override { memory.push_back(list); }
    void ReceiveStats(DeviceStats s) override { stats.push_back(s); }
    void ReceiveLuaTrace(wxString trace) override { luaTraces.push_back(trace.utf8_string()); }
    void ReceiveCTrace(wxString trace) override { cTraces.push_back(trace.utf8_string()); }

    // Registers as the connection's device, memory, stats and trace listener.
    void Attach(DeviceConnection& c)
    {
        c.deviceListener = this;
        c.memoryListener = this;
        c.statsListener = this;
        c.traceListener = this;
    }

    std::vector<bool> changes;
    std::vector<std::string> screenshots, events, luaTraces, cTraces;
    std::vector<MemoryBlockList*> memory;
    std::vector<DeviceStats> stats;
};

// The toolkit without a display, the log and console recorded.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = wxLog::SetActiveTarget(&log);
        recording = this;
        platform_setConsoleSink(RecordLine);
    }
    void TearDown() override
    {
        if (VantorixSerialIsOpen())
            VantorixSerialClose();
        platform_setConsoleSink(nullptr);
        recording = nullptr;
        wxLog::FlushActive();
        wxLog::SetActiveTarget(previous);
    }

    // Runs the handlers' queued events (the reader's thread events).
    static void PumpEvents()
    {
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->ProcessPendingEvents();
    }

    // Runs queued events until the test holds or time is up: a guard, long
    // enough for a loaded machine, never a measure.
    bool RunUntil(wxEvtHandler& /*handler*/, const std::function<bool()>& done, int timeoutMs = 60000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            PumpEvents();
            wxLog::FlushActive();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    wxInitializer toolkit;
    RecordingLog log;
    wxLog* previous = nullptr;
    std::vector<ConsoleLine> console;

private:
    // The runtime's sink is a plain function: it records into the test that runs.
    static inline DeviceTest* recording = nullptr;
    static void RecordLine(int level, const char* text)
    {
        if (recording)
            recording->console.push_back({level, text ? text : ""});
    }
};

} // namespace vxtest
