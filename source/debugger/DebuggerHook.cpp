// The Lua side of the debugger, on the game thread inside the interpreter: the
// hook that runs the step queue and the function and line breakpoints, the
// warning function and the uncaught-error handler behind the "warnings" and
// "uncaught" filters. A due stop is taken only after sessionMutex is released.
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionThread.h"
#include "debugger/DebuggerEvaluate.h"
#include "debugger/DebuggerValues.h"
#include "RuntimeSeam.h"
#include "minilua/lua.h"

// Connects the interpreter's hook, warning and error callbacks to the active debugger connection.
// HandleHook turns each event into nothing, a change of the step queue, or a stop.
// EvaluateCondition serves all three handlers by running the client's text as Lua in a chosen
// frame. HandleWarning does not stop by itself: it queues a WarningStop that HandleHook takes at a
// later event. The queue, breakpoints and filters are used under sessionMutex, while the quick
// checks ahead of it read atomic flags.
void DebuggerHookCallback(lua_State* L, lua_Debug* ar)
{
    if (DebuggerConnection* connection = DebuggerConnection::Active())
        connection->HandleHook(L, ar);
}

void DebuggerWarnCallback(void*, const char* message, int)
{
    if (DebuggerConnection* connection = DebuggerConnection::Active())
        connection->HandleWarning(message);
}

int DebuggerUncaughtErrorCallback(lua_State* L)
{
    DebuggerConnection* connection = DebuggerConnection::Active();
    return connection ? connection->HandleUncaughtError(L) : 0;
}

void DebuggerConnection::HandleHook(lua_State* L, lua_Debug* ar)
{
    // The quick way out, taken on nearly every event while the game runs:
    // nothing queued and no breakpoint that could concern this event.
    if (!attached.load(std::memory_order_relaxed))
        return;
    const int event = ar->event;
    // With no step queued, return and tail call events end here, so the flag has to be set
    // whenever the queue holds something, or steps would be missed.
    if (!stepsQueued.load(std::memory_order_relaxed)) {
        if (event == LUA_HOOKLINE ? !MayBreakOnLine(ar->currentline)
                                  : event != LUA_HOOKCALL || !functionBreakpointsSet.load(std::memory_order_relaxed))
            return;
    }
    if (event == LUA_HOOKCALL)
        lua_getinfo(L, "n", ar);
    else if (event == LUA_HOOKLINE)
        lua_getinfo(L, "Sl", ar);
    bool stop = false;
    int reason = StopPause;
    // -1 means that no breakpoint or filter id belongs to the stop.
    int32_t hit = -1;
    {
        // The mutex is recursive because conditions run Lua code while it is held, and a warn
        // called there may enter HandleWarning on this same thread.
        std::lock_guard<std::recursive_mutex> lock(sessionMutex);
        const bool empty = stepQueue.empty();
        // A copy, because the cases below pop the entry and then still read its hitId, reason and
        // id.
        const StepCommand front = empty ? StepCommand() : stepQueue.front();
        auto pop = [this] { stepQueue.pop_front(); };
        auto stopAtNextLine = [this] { stepQueue.push_front(MakeStepCommand(StopAtNextLine, 0)); };
        if (event == LUA_HOOKCALL) {
            if (!empty) {
                // stepDepth counts calls entered since the step began. With Next at depth 0,
                // calling f makes it 1, the lines of f pass by, its return makes it 0, and the
                // caller's next line stops.
                switch (front.kind) {
                case Pause: pop(); stop = true; break;
                case Next: ++stepDepth; break;
                case StepIn: pop(); stopAtNextLine(); break;
                case StepOut: ++stepDepth; break;
                case WarningStop: pop(); stop = true; hit = front.hitId; break;
                default: break;
                }
            }
            if (ar->name) {
                // The stop comes at the first line of the called function.
                for (const FunctionBreakpoint& b : functionBreakpoints) {
                    // Level 0 is the function being entered. The first breakpoint whose name and
                    // condition match wins.
                    if (b.name != ar->name || !EvaluateCondition(L, 0, b.condition, std::string()))
                        continue;
                    StepCommand step = MakeStepCommand(StopAtNextLine, 2);
                    // Replaces the command's own id with the breakpoint's, which the line event
                    // reports. For breakpoint 7, reason 2 becomes StopFunctionBreakpoint with hit
                    // 7.
                    step.id = b.id;
                    stepQueue.push_front(step);
                    break;
                }
            }
        } else if (event == LUA_HOOKRET && !empty) {
            switch (front.kind) {
            case Pause: pop(); stop = true; break;
            case Next:
                // At depth 0 the function being stepped through is itself returning, so Next stops
                // right here, while StepOut below waits for the next line.
                if (stepDepth > 0) --stepDepth;
                else { pop(); stop = true; }
                break;
            case StepOut:
                if (stepDepth > 0) --stepDepth;
                else { pop(); stopAtNextLine(); }
                break;
            case StopAtNextLine: pop(); break;
            case WarningStop: pop(); stop = true; hit = front.hitId; break;
            default: break;
            }
        } else if (event == LUA_HOOKTAILCALL && !empty) {
            if (front.kind == Pause) { pop(); stop = true; }
            else if (front.kind == WarningStop) { pop(); stop = true; hit = front.hitId; }
        } else if (event == LUA_HOOKLINE) {
            if (!empty) {
                switch (front.kind) {
                case Pause: case StepIn: pop(); stop = true; break;
                case Next:
                    if (stepDepth == 0) { pop(); stop = true; }
                    break;
                case StopAtNextLine:
                    pop();
                    stop = true;
                    reason = front.reason == 1 ? StopBreakpoint : front.reason == 2 ? StopFunctionBreakpoint : StopPause;
                    hit = front.reason == 0 ? -1 : front.id;
                    break;
                case WarningStop: pop(); stop = true; hit = front.hitId; break;
                default: break;
                }
            }
            // A source starting with "@" is a file name, the key of the breakpoint map without
            // that sign. The line is tested again because a queued step may have let the event
            // past the quick check.
            if (ar->source && ar->source[0] == '@' && MayBreakOnLine(ar->currentline)) {
                auto it = lineBreakpoints.find(ar->source + 1);
                // Held, not copied: a replacement during the check leaves this list alive.
                const std::shared_ptr<const std::vector<LineBreakpoint>> list =
                    it == lineBreakpoints.end() ? nullptr : it->second;
                // An empty list to loop over when the file has no breakpoints, so that the loop
                // binds a reference and copies nothing.
                static const std::vector<LineBreakpoint> none;
                for (const LineBreakpoint& b : list ? *list : none) {
                    // The main chunk has linedefined 0, so the range test applies to functions
                    // alone.
                    if (ar->linedefined > 0 && ar->lastlinedefined > 0 &&
                        (b.line < ar->linedefined || b.line > ar->lastlinedefined))
                        continue;
                    // A log point prints and yields false, so it does not stop. The loop runs on
                    // after a match: log points further down still print, and the last match gives
                    // the id.
                    if (b.line != ar->currentline || !EvaluateCondition(L, 0, b.condition, b.logMessage))
                        continue;
                    stop = true;
                    reason = StopBreakpoint;
                    hit = b.id;
                }
            }
        }
        // Has to follow the queue changes while the lock is held, since the quick way out relies
        // on the flag.
        UpdateStepFlag();
    }
    if (stop)
        StopAndWait(reason, std::string(), hit);
}

void DebuggerConnection::HandleWarning(const char* message)
{
    // The warning callback receives no Lua state, so the connection's own is used.
    lua_State* L = gameLuaState;
    if (!L || !IsAttached())
        return;
    if (message) {
        SendOutput(std::string(message) + "\n", Stdout);
        platform_logText(3, message);
    }
    std::lock_guard<std::recursive_mutex> lock(sessionMutex);
    auto it = exceptionFilters.find("warnings");
    if (it == exceptionFilters.end())
        return;
    // Only a direct call of warn stops the game, not a warning of the interpreter's own.
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar))
        return;
    lua_getinfo(L, "f", &ar);
    lua_getglobal(L, "warn");
    // Compares the running function with the global warn by identity, so a call through a local
    // alias counts as direct too.
    const bool direct = lua_rawequal(L, -1, -2);
    lua_settop(L, -3);
    // Level 1 is the caller of warn, so the condition sees that function's variables.
    if (!direct || !EvaluateCondition(L, 1, it->second.condition, std::string()))
        return;
    // Goes behind steps already queued. If it is at the front, the return from warn is enough for
    // HandleHook to take it.
    StepCommand step = MakeStepCommand(WarningStop, 0);
    step.hitId = it->second.id;
    stepQueue.push_back(step);
    UpdateStepFlag();
}

int DebuggerConnection::HandleUncaughtError(lua_State* L)
{
    if (!L)
        return 0;
    const int results = lua_defaultErrorHandler(L);
    if (!IsAttached())
        return results;
    system_captureLuaError();
    if (const char* message = system_getErrorMessage()) {
        if (DebuggerConnectionThread* server = thread.load())
            server->SendOutput(std::string(message) + "\n", Stderr);
        platform_logError("%s", message);
    }
    bool stop = false;
    int32_t id = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(sessionMutex);
        auto it = exceptionFilters.find("uncaught");
        if (it != exceptionFilters.end()) {
            id = it->second.id;
            stop = EvaluateCondition(L, 2, it->second.condition, std::string());
        }
    }
    // The results go back to the interpreter only after the wait, so the error runs its course
    // once the client resumes.
    if (stop)
        StopAndWait(StopException, std::string(), id);
    return results;
}

// True means stop. Without a log message, an empty condition holds; one that fails to run is
// reported and does not hold. With a log message the answer is false.
bool DebuggerConnection::EvaluateCondition(lua_State* L, int level, const std::string& condition,
                                           const std::string& logMessage)
{
    if (logMessage.empty()) {
        if (condition.empty())
            return true;
        const int top = lua_gettop(L);
        std::string error;
        bool holds = false;
        // Lua truth applies: nil and false fail, while 0 holds.
        if (EvaluateInFrame(L, "return " + condition, 1, error, CopyEnvironment, level) == 0)
            holds = lua_toboolean(L, -1) == 1;
        else
            SendOutput(error + "\n", Stderr);
        lua_settop(L, top);
        return holds;
    }
    // A log point: "{expression}" pieces are filled in; an unclosed "{" is dropped.
    std::string rest = logMessage, line;
    for (;;) {
        const size_t open = rest.find('{');
        if (open == std::string::npos)
            break;
        line += rest.substr(0, open);
        // The brace goes before its partner is looked for, so "a {b" prints "a b".
        rest.erase(0, open + 1);
        // The first "}" ends the expression, so the expression itself cannot contain one.
        const size_t close = rest.find('}');
        if (close == std::string::npos)
            break;
        const int top = lua_gettop(L);
        std::string error;
        // One failing piece drops the whole line; the client gets the error instead.
        if (EvaluateInFrame(L, "return " + rest.substr(0, close), 1, error, CopyEnvironment, level) != 0) {
            SendOutput(error + "\n", Stderr);
            lua_settop(L, top);
            return false;
        }
        line += LuaValueToString(L, -1, true);
        lua_settop(L, top);
        rest.erase(0, close + 1);
    }
    line += rest;
    CapEvaluationText(line);
    SendOutput(line + "\n", Console);
    return false;
}
