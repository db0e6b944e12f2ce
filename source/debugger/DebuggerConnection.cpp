// The debug session's lifecycle, its lists, its events and the stop hand-off.
// The stop is an atomic flag with a condition variable: the game thread sets
// the flag and waits; the server thread (or the session closing) clears it and
// wakes the game. The flag is set before "stopped" goes out, so a "continue"
// that answers the event at once always finds the game stopped.
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionHandler.h"
#include "debugger/DebuggerConnectionThread.h"
#include "debugger/DebuggerValues.h"
#include "debugger/DebuggerRequestEvent.h"
#include "RuntimeSeam.h"
#include "minilua/lua.h"
#include <climits>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

std::atomic<int32_t> nextBreakpointId{0};

int32_t TakeBreakpointId() { return nextBreakpointId.fetch_add(1) + 1; }

StepCommand MakeStepCommand(StepKind kind, int32_t reason)
{
    const int32_t base = nextBreakpointId.fetch_add(2);
    StepCommand step;
    step.kind = kind;
    step.id = base + 1;
    step.hitId = base + 2;
    step.reason = reason;
    return step;
}

const char* StopReasonText(int reason)
{
    static const char* const texts[] = {"step",     "breakpoint",          "exception",
                                        "pause",    "entry",               "goto",
                                        "function breakpoint", "data breakpoint", "instruction breakpoint"};
    return reason >= 0 && reason <= 8 ? texts[reason] : nullptr;
}

namespace {
std::atomic<DebuggerConnection*> activeConnection{nullptr};
// Held while the session comes and goes, so that an ending from another
// thread reaches a live one.
std::mutex activeMutex;
std::atomic<bool> processEnding{false};
}

DebuggerConnection* DebuggerConnection::Active() { return activeConnection.load(); }

DebuggerConnection::DebuggerConnection(DebuggerConnectionHandler* handler, int port) : handler(handler)
{
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        activeConnection.store(this);
    }
    Bind(EVT_DEBUGGER_DISCONNECT, &DebuggerConnection::OnDisconnect, this);
    Bind(EVT_DEBUGGER_LAUNCH, &DebuggerConnection::OnLaunch, this);
    Bind(EVT_DEBUGGER_ATTACH, &DebuggerConnection::OnLaunch, this);
    Bind(EVT_DEBUGGER_RESTART, &DebuggerConnection::OnRestart, this);
    Bind(EVT_DEBUGGER_PAUSE, &DebuggerConnection::OnPause, this);
    Bind(EVT_DEBUGGER_CONTINUED, &DebuggerConnection::OnContinued, this);
    Bind(EVT_DEBUGGER_CONFIGURATION_DONE, &DebuggerConnection::OnConfigurationDone, this);
    Bind(EVT_DEBUGGER_NEXT, &DebuggerConnection::OnStep, this);
    Bind(EVT_DEBUGGER_STEP_IN, &DebuggerConnection::OnStep, this);
    Bind(EVT_DEBUGGER_STEP_OUT, &DebuggerConnection::OnStep, this);
    auto* server = new DebuggerConnectionThread(this, port);
    thread.store(server);
    if (server->Run() != wxTHREAD_NO_ERROR) {
        wxLogMessage("Could not start debug service on port %d.", port);
        thread.store(nullptr);
        delete server;
    }
}

DebuggerConnection::~DebuggerConnection()
{
    {
        std::lock_guard<std::mutex> lock(activeMutex);
        activeConnection.store(nullptr);
    }
    bool wasAttached;
    {
        std::lock_guard<std::recursive_mutex> lock(sessionMutex);
        exceptionFilters.clear();
        functionBreakpoints.clear();
        lineBreakpoints.clear();
        wasAttached = attached;
    }
    if (DebuggerConnectionThread* server = thread.load()) {
        if (wasAttached) {
            SetHooksEnabled(false);
            server->DiscardQueuedMessages();
            server->SendEvent(Json::Value(), "terminated");
        }
        // It writes out the queue and ends. Joined, not just seen to clear
        // a field: the thread still runs toolkit code (and frees its
        // thread-local slots) after its object is gone, and the toolkit may
        // be cleaned up as soon as this returns.
        server->RequestStop();
        server->Wait(wxTHREAD_WAIT_BLOCK);
        delete server;  // clears the field
    }
    handler = nullptr;
    ReleaseStop();
}

int DebuggerConnection::PortFromEnvironment()
{
    wxString value;
    long port = 0;
    if (wxGetEnv("VANTORIX_DEBUG_PORT", &value) && value.ToLong(&port) && port >= 0 && port <= 65535)
        return int(port);
    return kDefaultPort;
}

int DebuggerConnection::GetPort() const
{
    DebuggerConnectionThread* server = thread.load();
    return server ? server->GetPort() : 0;
}

void DebuggerConnection::SetHooksEnabled(bool enabled)
{
    {
        std::lock_guard<std::recursive_mutex> lock(sessionMutex);
        attached = enabled;
        UpdateHookDemand();
    }
    // The Lua state belongs to the game thread; elsewhere only the flag changes
    // and the callbacks left in place do nothing until this thread re-arms them.
    if (!wxThread::IsMain())
        return;
    lua_State* L = gameLuaState;
    if (!L)
        return;
    const int mask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;
    if (enabled) {
        lua_sethook(L, DebuggerHookCallback, mask, 0);
        lua_setwarnf(L, DebuggerWarnCallback, nullptr);
        lua_setErrorHandler(DebuggerUncaughtErrorCallback);
    } else {
        lua_sethook(L, nullptr, mask, 0);
        lua_setwarnf(L, platform_logWarningText, nullptr);
        lua_setErrorHandler(nullptr);
    }
}

bool DebuggerConnection::IsAttached()
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    return attached;
}

void DebuggerConnection::ResetState(bool clearAll)
{
    {
        std::lock_guard<std::recursive_mutex> lock(sessionMutex);
        stepDepth = 0;
    }
    if (!clearAll)
        return;
    SetHooksEnabled(false);
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    exceptionFilters.clear();
    functionBreakpoints.clear();
    lineBreakpoints.clear();
    stepQueue.clear();
    UpdateHookFlags();
}

// ---- lists ----

namespace {

// The interpreter's line filter: which chunk lines hold breakpoints. Its own
// mutex, so the filter (called under the Lua lock) never waits for
// sessionMutex, which is held while the hook takes the Lua lock.
std::mutex lineFilterMutex;
std::unordered_map<std::string, std::vector<int>> lineFilterLines;

int LineFilter(const char* source, int linedefined, int lastlinedefined)
{
    if (!source || source[0] != '@')
        return 0;
    std::lock_guard<std::mutex> lock(lineFilterMutex);
    auto it = lineFilterLines.find(source + 1);
    if (it == lineFilterLines.end())
        return 0;
    if (linedefined <= 0 || lastlinedefined <= 0)
        return 1;
    for (int line : it->second)
        if (line >= linedefined && line <= lastlinedefined)
            return 1;
    return 0;
}

} // namespace

void PublishLineFilter(const std::unordered_map<std::string, std::shared_ptr<const std::vector<LineBreakpoint>>>& lists)
{
    {
        std::lock_guard<std::mutex> lock(lineFilterMutex);
        lineFilterLines.clear();
        for (const auto& [chunk, list] : lists)
            for (const LineBreakpoint& b : *list)
                lineFilterLines[chunk].push_back(b.line);
    }
    lua_setlinefilter(LineFilter);
}

void DebuggerConnection::UpdateHookFlags()
{
    stepsQueued.store(!stepQueue.empty(), std::memory_order_relaxed);
    functionBreakpointsSet.store(!functionBreakpoints.empty(), std::memory_order_relaxed);
    uint64_t bits[kLineFilterBits / 64] = {};
    for (const auto& [chunk, list] : lineBreakpoints)
        for (const LineBreakpoint& b : *list) {
            const unsigned bit = unsigned(b.line) & (kLineFilterBits - 1);
            bits[bit / 64] |= uint64_t(1) << (bit % 64);
        }
    for (unsigned i = 0; i < kLineFilterBits / 64; ++i)
        lineFilter[i].store(bits[i], std::memory_order_relaxed);
    PublishLineFilter(lineBreakpoints);
    UpdateHookDemand();
    // Frames already running without line events get them again.
    lua_lock_global();
    if (lua_State* L = gameLuaState; L && attached.load() && lua_gethook(L))
        lua_sethook(L, lua_gethook(L), lua_gethookmask(L), lua_gethookcount(L));
    lua_unlock_global();
}

void DebuggerConnection::UpdateStepFlag()
{
    const bool queued = !stepQueue.empty();
    if (stepsQueued.exchange(queued, std::memory_order_relaxed) != queued)
        UpdateHookDemand();
}

void DebuggerConnection::UpdateHookDemand()
{
    if (!attached.load(std::memory_order_relaxed) || stepsQueued.load(std::memory_order_relaxed)) {
        lua_sethookdemand(~0);
        return;
    }
    int demand = 0;
    if (functionBreakpointsSet.load(std::memory_order_relaxed))
        demand |= LUA_MASKCALL;
    if (!lineBreakpoints.empty())
        demand |= LUA_MASKLINEFILTERED;
    lua_sethookdemand(demand);
}

void DebuggerConnection::PushStep(const StepCommand& step)
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    stepQueue.push_back(step);
    UpdateHookFlags();
}

void DebuggerConnection::InsertStep(size_t position, const StepCommand& step)
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    stepQueue.insert(stepQueue.begin() + std::min(position, stepQueue.size()), step);
    UpdateHookFlags();
}

void DebuggerConnection::PopStep(size_t position)
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    if (position < stepQueue.size())
        stepQueue.erase(stepQueue.begin() + position);
    UpdateHookFlags();
}

void DebuggerConnection::ClearSteps()
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    stepQueue.clear();
    UpdateHookFlags();
}

std::vector<StepCommand> DebuggerConnection::GetSteps()
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    return {stepQueue.begin(), stepQueue.end()};
}

void DebuggerConnection::ReplaceFunctionBreakpoints(std::vector<FunctionBreakpoint> list)
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    functionBreakpoints = std::move(list);
    UpdateHookFlags();
}

void DebuggerConnection::ClearFunctionBreakpoints()
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    functionBreakpoints.clear();
    UpdateHookFlags();
}

void DebuggerConnection::ReplaceExceptionFilters(std::map<std::string, ExceptionFilter> filters)
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    exceptionFilters = std::move(filters);
}

void DebuggerConnection::ClearExceptionFilters()
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    exceptionFilters.clear();
}

void DebuggerConnection::SetLineBreakpoints(const std::string& chunkPath, std::vector<LineBreakpoint> list)
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    if (list.empty())
        lineBreakpoints.erase(chunkPath);
    else
        lineBreakpoints[chunkPath] = std::make_shared<const std::vector<LineBreakpoint>>(std::move(list));
    UpdateHookFlags();
}

void DebuggerConnection::ClearLineBreakpoints()
{
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    lineBreakpoints.clear();
    UpdateHookFlags();
}

// ---- the stop ----

void DebuggerConnection::ReleaseStop()
{
    {
        std::lock_guard<std::mutex> lock(stopMutex);
        if (!stopped.load())
            return;
        stopped.store(false, std::memory_order_release);
    }
    stopCondition.notify_all();
}

void DebuggerConnection::EndStopsForExit()
{
    std::lock_guard<std::mutex> lock(activeMutex);
    processEnding.store(true);
    if (DebuggerConnection* active = activeConnection.load())
        active->ReleaseStop();
}

void DebuggerConnection::StopAndWait(int reason, const std::string& text, int32_t hitId)
{
    if (stopped.load())
        return; // a stop inside a stop is ignored
    if (!IsAttached())
        return;
    if (handler)
        handler->SetDebuggerPaused(true);
    bool ending;
    {
        // Under the lock an ending from another thread comes either before
        // (seen here) or after the stop is set (and releases it).
        std::lock_guard<std::mutex> lock(stopMutex);
        ending = processEnding.load();
        if (!ending)
            stopped.store(true, std::memory_order_release);
    }
    if (ending) { // the process ends: the game runs on to the close
        if (handler)
            handler->SetDebuggerPaused(false);
        return;
    }
    SendStoppedEvent(reason, hitId, text, "");
    // Time at a stop is not the game's: the watchdog does not count it.
    sim_holdWatchdog(1);
    {
        std::unique_lock<std::mutex> lock(stopMutex);
        stopCondition.wait(lock, [this] { return !stopped.load(std::memory_order_acquire); });
    }
    sim_holdWatchdog(0);
    if (handler)
        handler->SetDebuggerPaused(false);
}

// ---- events ----

void DebuggerConnection::SendStoppedEvent(int reason, int32_t hitId, const std::string& description,
                                          const std::string& text)
{
    DebuggerConnectionThread* server = thread.load();
    if (!server)
        return;
    Json::Value body(Json::objectValue);
    if (const char* name = StopReasonText(reason))
        body["reason"] = name;
    body["threadId"] = 0;
    body["preserveFocusHint"] = false;
    body["text"] = text;
    body["description"] = description;
    body["allThreadsStopped"] = true;
    if (hitId >= 0)
        body["hitBreakpointIds"].append(hitId);
    server->SendEvent(std::move(body), "stopped");
}

void DebuggerConnection::SendProcessEvent()
{
    DebuggerConnectionThread* server = thread.load();
    if (!server)
        return;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    Json::Value body(Json::objectValue);
    body["name"] = exe;
    body["systemProcessId"] = Json::Int64(getpid());
    body["isLocalProcess"] = true;
    body["startMethod"] = attachMode ? "attach" : "launch";
    server->SendEvent(std::move(body), "process");
}

void DebuggerConnection::SendOutput(const std::string& text, OutputCategory category)
{
    if (!IsAttached())
        return;
    if (DebuggerConnectionThread* server = thread.load())
        server->SendOutput(text, category);
}

// ---- the main window's calls ----

namespace {
// The folder part of a path, resolved so that two spellings of one folder match.
std::string FolderOf(const std::string& path)
{
    if (path.empty())
        return path;
    const wxString text = wxString::FromUTF8(path);
    wxFileName name = wxFileName::DirExists(text) ? wxFileName::DirName(text) : wxFileName(text);
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_TILDE);
    return name.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR).utf8_string();
}
} // namespace

void DebuggerConnection::OnGameLoad(const wxString& path)
{
    DebuggerConnectionThread* server = thread.load();
    if (!server || !IsAttached())
        return;
    if (FolderOf(path.utf8_string()) == FolderOf(server->GetGamePath()))
        return; // the session's own game: nothing changes
    SetHooksEnabled(false);
    server->SetSessionPaths("", "", "");
    Json::Value body(Json::objectValue);
    body["exitCode"] = 0;
    server->SendEvent(std::move(body), "exited");
}

void DebuggerConnection::OnGameDidLoad(const wxString&)
{
    // A fresh Lua state has no callbacks unless the launch carried them over
    // (it carries them only when the previous game was a Lua game).
    if (IsAttached()) {
        SetHooksEnabled(true);
        GameDidLoad();
    }
}
