// The debug session: whether a client is attached, the step queue, the
// breakpoint lists and exception filters, and the stop that parks the game
// thread until the client resumes it. It lives on the GUI thread, owns the
// server thread, receives the requests that must run on the GUI thread as
// posted events, and drives the main window only through its handler.
#pragma once
#include "debugger/DebugAdapterMessage.h"
#include "debugger/DebuggerSessionTypes.h"
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <wx/event.h>

class DebuggerConnectionThread;
class DebuggerConnectionHandler;
class DebuggerRequestEvent;
struct lua_State;
struct lua_Debug;

class DebuggerConnection : public wxEvtHandler {
public:
    static constexpr int kDefaultPort = 55934;
    // port 0 listens on a free port (tests); GetPort tells which.
    explicit DebuggerConnection(DebuggerConnectionHandler* handler, int port = kDefaultPort);
    ~DebuggerConnection() override;
    // The one session the Lua callbacks reach; null while none exists.
    static DebuggerConnection* Active();
    // VANTORIX_DEBUG_PORT when it holds a port number (0: any free port), else
    // the default; parallel test runs use it to keep off each other's port.
    static int PortFromEnvironment();

    // The bound loopback port, 0 until the server listens or when it could not.
    int GetPort() const;
    DebuggerConnectionThread* GetThread() const { return thread.load(); }
    DebuggerConnectionHandler* GetHandler() const { return handler; }

    void SetHooksEnabled(bool enabled);
    bool IsAttached();
    void ResetState(bool clearAll);

    // ---- session lists (all under sessionMutex) ----
    void PushStep(const StepCommand& step);
    void InsertStep(size_t position, const StepCommand& step); // past the end appends
    void PopStep(size_t position);
    void ClearSteps();
    std::vector<StepCommand> GetSteps();
    void ReplaceFunctionBreakpoints(std::vector<FunctionBreakpoint> list);
    void ClearFunctionBreakpoints();
    void ReplaceExceptionFilters(std::map<std::string, ExceptionFilter> filters);
    void ClearExceptionFilters();
    void SetLineBreakpoints(const std::string& chunkPath, std::vector<LineBreakpoint> list);
    void ClearLineBreakpoints();

    // ---- the stop ----
    bool IsStopped() const { return stopped.load(std::memory_order_acquire); }
    void ReleaseStop();
    // Any thread, once, as the process ends: the stop under way ends and no
    // later one waits.
    static void EndStopsForExit();
    // Game thread: parks until the client resumes; returns at once when
    // already stopped or no client is attached. hitId -1: none.
    void StopAndWait(int reason, const std::string& text, int32_t hitId);

    // ---- events ----
    void SendStoppedEvent(int reason, int32_t hitId, const std::string& description, const std::string& text);
    void SendProcessEvent();
    void SendOutput(const std::string& text, OutputCategory category); // only while attached

    // ---- the main window's calls ----
    void OnGameLoad(const wxString& path);
    void OnGameDidLoad(const wxString& path);

    // ---- the GUI-thread halves of the session requests ----
    void OnDisconnect(DebuggerRequestEvent& event);
    void OnLaunch(DebuggerRequestEvent& event);
    void OnRestart(DebuggerRequestEvent& event);
    void OnPause(DebuggerRequestEvent& event);
    void OnContinued(DebuggerRequestEvent& event);
    void OnConfigurationDone(DebuggerRequestEvent& event);
    void OnStep(DebuggerRequestEvent& event);

    // ---- the Lua side (game thread) ----
    void HandleHook(lua_State* L, lua_Debug* ar);
    void HandleWarning(const char* message);
    int HandleUncaughtError(lua_State* L);
    bool EvaluateCondition(lua_State* L, int level, const std::string& condition, const std::string& logMessage);

    // Guards attached and the lists below; recursive because the Lua hook
    // holds it while conditions call back into the session.
    std::recursive_mutex sessionMutex;
    int32_t stepDepth = 0; // call nesting while a step runs
    std::deque<StepCommand> stepQueue;
    std::map<std::string, ExceptionFilter> exceptionFilters;
    // A set request replaces a chunk's list whole, so the hook holds on to
    // the list it is checking without copying it.
    std::unordered_map<std::string, std::shared_ptr<const std::vector<LineBreakpoint>>> lineBreakpoints;
    std::vector<FunctionBreakpoint> functionBreakpoints;
    // The hook's quick test, read without the mutex on every Lua line: may a
    // breakpoint sit on this line (in any chunk)? False positives only.
    bool MayBreakOnLine(int line) const
    {
        const unsigned bit = unsigned(line) & (kLineFilterBits - 1);
        return (lineFilter[bit / 64].load(std::memory_order_relaxed) >> (bit % 64)) & 1;
    }

private:
    friend class DebuggerConnectionThread;
    std::atomic<DebuggerConnectionThread*> thread{nullptr};
    bool attachMode = false;
    DebuggerConnectionHandler* handler = nullptr;
    std::unique_ptr<DebugAdapterRequest> pendingLaunch;
    std::atomic<bool> attached{false};
    // Mirrors of the lists for the hook's quick tests; written under sessionMutex.
    static constexpr unsigned kLineFilterBits = 4096;
    std::atomic<uint64_t> lineFilter[kLineFilterBits / 64] = {};
    std::atomic<bool> stepsQueued{false}, functionBreakpointsSet{false};
    void UpdateHookFlags(); // under sessionMutex
    void UpdateStepFlag(); // under sessionMutex
    // Tells the interpreter which events the hook needs now (none while
    // nothing can stop the game) and which functions need line events.
    void UpdateHookDemand();
    // The stop: set by the parking game thread, cleared by whoever resumes it,
    // waited for on the condition (never a lock held across threads).
    std::atomic<bool> stopped{false};
    std::mutex stopMutex;
    std::condition_variable stopCondition;
};

void PublishLineFilter(const std::unordered_map<std::string, std::shared_ptr<const std::vector<LineBreakpoint>>>& lists);

// Installed on the game's Lua state while a client is attached; each reaches
// the session through DebuggerConnection::Active and does nothing without one.
void DebuggerHookCallback(lua_State* L, lua_Debug* ar);
void DebuggerWarnCallback(void* userdata, const char* message, int continued);
int DebuggerUncaughtErrorCallback(lua_State* L);
