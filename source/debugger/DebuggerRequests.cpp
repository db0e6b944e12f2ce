// The request dispatcher and the session requests: "initialize", "launch",
// "attach", "configurationDone", "disconnect", "restart", "pause", "continue",
// the steps, "threads" and "source". Each request ends in exactly one
// response. Commands that touch the game or the main window are posted to the
// session on the GUI thread; the rest run here on the server thread.
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionHandler.h"
#include "debugger/DebuggerConnectionThread.h"
#include "debugger/DebuggerRequestEvent.h"
#include "debugger/DebuggerSourceFile.h"
#include "RuntimeSeam.h"
#include <wx/log.h>

// Routes client requests by command name and answers them. ReceivedRequest owns the request and
// moves it on, either to a handler on the server thread or, inside an event, to the connection's
// handler on the GUI thread, which takes it out, acts and responds. A stopped game holds up the
// GUI thread, so commands that let it go on call ResumeExecution before they post. Launch and
// attach stay unanswered in pendingLaunch until configurationDone shows whether the game could be
// loaded.
wxDEFINE_EVENT(EVT_DEBUGGER_DISCONNECT, DebuggerRequestEvent);
wxDEFINE_EVENT(EVT_DEBUGGER_LAUNCH, DebuggerRequestEvent);
wxDEFINE_EVENT(EVT_DEBUGGER_ATTACH, DebuggerRequestEvent);
wxDEFINE_EVENT(EVT_DEBUGGER_RESTART, DebuggerRequestEvent);
wxDEFINE_EVENT(EVT_DEBUGGER_PAUSE, DebuggerRequestEvent);
wxDEFINE_EVENT(EVT_DEBUGGER_CONTINUED, DebuggerRequestEvent);
wxDEFINE_EVENT(EVT_DEBUGGER_CONFIGURATION_DONE, DebuggerRequestEvent);
wxDEFINE_EVENT(EVT_DEBUGGER_NEXT, DebuggerRequestEvent);
wxDEFINE_EVENT(EVT_DEBUGGER_STEP_IN, DebuggerRequestEvent);
wxDEFINE_EVENT(EVT_DEBUGGER_STEP_OUT, DebuggerRequestEvent);

namespace {

Json::Value EmptyObject() { return Json::Value(Json::objectValue); }

// The client decides from this reply which requests and fields to send, so a key set to true needs
// working support behind it.
Json::Value Capabilities()
{
    Json::Value c(Json::objectValue);
    for (const char* key : {"supportsConfigurationDoneRequest", "supportsFunctionBreakpoints",
                            "supportsConditionalBreakpoints", "supportsEvaluateForHovers",
                            "supportsExceptionFilterOptions", "supportsSetVariable", "supportsCompletionsRequest",
                            "supportsValueFormattingOptions", "supportTerminateDebuggee", "supportsLogPoints",
                            "supportsClipboardContext"})
        c[key] = true;
    for (const char* key :
         {"supportsHitConditionalBreakpoints", "supportsStepBack", "supportsRestartFrame",
          "supportsGotoTargetsRequest", "supportsStepInTargetsRequest", "supportsModulesRequest",
          "supportsRestartRequest", "supportsExceptionOptions", "supportsExceptionInfoRequest",
          "supportSuspendDebuggee", "supportsDelayedStackTraceLoading", "supportsLoadedSourcesRequest",
          "supportsTerminateThreadsRequest", "supportsSetExpression", "supportsTerminateRequest",
          "supportsDataBreakpoints", "supportsReadMemoryRequest", "supportsWriteMemoryRequest",
          "supportsDisassembleRequest", "supportsCancelRequest", "supportsBreakpointLocationsRequest",
          "supportsSteppingGranularity", "supportsInstructionBreakpoints", "supportsSingleThreadExecutionRequests"})
        c[key] = false;
    Json::Value uncaught(Json::objectValue);
    uncaught["label"] = "Lua Uncaught Exceptions";
    // The "filter" strings here and below are the keys that HandleUncaughtError and HandleWarning
    // look up in exceptionFilters, so the spelling has to agree on both sides.
    uncaught["filter"] = "uncaught";
    uncaught["default"] = true;
    Json::Value warnings(Json::objectValue);
    warnings["label"] = "Lua Warnings";
    warnings["filter"] = "warnings";
    warnings["description"] = "Lua warn() Function";
    warnings["default"] = false;
    // Appending to a member that does not exist yet creates it as an array.
    c["exceptionBreakpointFilters"].append(uncaught);
    c["exceptionBreakpointFilters"].append(warnings);
    for (const char* t : {".", ":", " "})
        c["completionTriggerCharacters"].append(t);
    for (const char* a : {"MD5", "SHA1", "SHA256", "timestamp"})
        c["supportedChecksumAlgorithms"].append(a);
    return c;
}

} // namespace

// The queue takes ownership of the event, and the call is allowed from another thread. The value
// carries state read on the server thread that may have changed by the time the handler runs.
void DebuggerConnectionThread::PostToSession(int eventType, std::unique_ptr<DebugAdapterRequest> request, int value)
{
    wxQueueEvent(connection, new DebuggerRequestEvent(wxEventType(eventType), std::move(request), value));
}

void DebuggerConnectionThread::ReceivedRequest(std::unique_ptr<DebugAdapterRequest> request)
{
    // Copied rather than referenced, because the branches move the request away and the last one
    // still needs the name for its reply.
    const std::string command = request->command;
    if (command == "initialize")
        HandleInitialize(std::move(request));
    else if (command == "disconnect") {
        AnswerEarlyBreakpoints(false);
        // Comes before the post: while the game is stopped, the session's half of the disconnect
        // could not run.
        ResumeExecution(true, true);
        PostToSession(EVT_DEBUGGER_DISCONNECT, std::move(request));
    } else if (command == "launch")
        PostToSession(EVT_DEBUGGER_LAUNCH, std::move(request));
    else if (command == "attach")
        PostToSession(EVT_DEBUGGER_ATTACH, std::move(request));
    else if (command == "restart") {
        // Breakpoints and the attached state stay: the GUI half reloads the
        // game and re-arms the callbacks on its new Lua state.
        const int wasAttached = connection->IsAttached() ? 1 : 0;
        // The attached state was read before this call and travels as the event's value, where
        // OnRestart uses it to decide whether to enable the hooks again.
        ResumeExecution(false, true);
        PostToSession(EVT_DEBUGGER_RESTART, std::move(request), wasAttached);
    } else if (command == "pause") {
        // Already stopped: nothing to queue, and the session's half would
        // only run once the game goes on.
        if (connection->IsStopped())
            SendResponse(EmptyObject(), "", std::move(request));
        else
            PostToSession(EVT_DEBUGGER_PAUSE, std::move(request));
    }
    else if (command == "continue")
        HandleContinue(std::move(request));
    else if (command == "setExpression")
        HandleSetExpression(std::move(request));
    else if (command == "configurationDone")
        PostToSession(EVT_DEBUGGER_CONFIGURATION_DONE, std::move(request));
    else if (command == "setFunctionBreakpoints")
        HandleSetFunctionBreakpoints(std::move(request));
    else if (command == "setExceptionBreakpoints")
        HandleSetExceptionBreakpoints(std::move(request));
    else if (command == "setBreakpoints")
        HandleSetBreakpoints(std::move(request));
    else if (command == "next" || command == "stepIn" || command == "stepOut") {
        // The enclosing test admits three names, so whatever is neither "next" nor "stepIn" is
        // "stepOut".
        const StepKind kind = command == "next" ? Next : command == "stepIn" ? StepIn : StepOut;
        // Finished before the event is posted, so the step command is handed over by the time
        // OnStep calls StepFrame and answers.
        QueueStep(MakeStepCommand(kind));
        PostToSession(kind == Next     ? EVT_DEBUGGER_NEXT
                      : kind == StepIn ? EVT_DEBUGGER_STEP_IN
                                       : EVT_DEBUGGER_STEP_OUT,
                      std::move(request));
    } else if (command == "setVariable")
        HandleSetVariable(std::move(request));
    else if (command == "threads") {
        Json::Value thread(Json::objectValue);
        // Lua code is shown to the client as one thread. The "continued" event names the same id
        // 0, so the two have to change together.
        thread["id"] = 0;
        thread["name"] = "Main Thread";
        Json::Value body(Json::objectValue);
        body["threads"].append(thread);
        SendResponse(std::move(body), "", std::move(request));
    } else if (command == "stackTrace")
        HandleStackTrace(std::move(request));
    else if (command == "scopes")
        HandleScopes(std::move(request));
    else if (command == "source")
        HandleSource(std::move(request));
    else if (command == "variables")
        HandleVariables(std::move(request));
    else if (command == "evaluate")
        HandleEvaluate(std::move(request));
    else if (command == "completions")
        HandleCompletions(std::move(request));
    else {
        wxLogMessage("Debugger: Unhandled command: %s", wxString::FromUTF8(command));
        // An unknown command is answered as well, so the client is not left waiting for a reply.
        SendResponse(EmptyObject(), "Unhandled message: " + command, std::move(request));
    }
}

// Stores what the client says about itself and replies with the capabilities. A request without
// arguments leaves the stored fields as they are.
void DebuggerConnectionThread::HandleInitialize(std::unique_ptr<DebugAdapterRequest> request)
{
    std::string message;
    const Json::Value& args = request->arguments;
    // JsonCpp throws when a value has a type that cannot be converted, such as an object for
    // "clientID". Fields assigned before that point keep their new values, and the reply carries
    // the message.
    try {
        if (!args.empty()) {
            clientID = args["clientID"].asString();
            clientName = args["clientName"].asString();
            adapterID = args["adapterID"].asString();
            linesStartAt1 = args["linesStartAt1"].asBool();
            columnsStartAt1 = args["columnsStartAt1"].asBool();
            supportsVariableType = args["supportsVariableType"].asBool();
        }
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        message = "Initialize message in unexpected format.";
    }
    SendResponse(Capabilities(), message, std::move(request));
}

void DebuggerConnectionThread::HandleContinue(std::unique_ptr<DebugAdapterRequest> request)
{
    // Read before the resume, which ends the stop. OnContinued needs to know whether there was
    // one.
    const int wasStopped = connection->IsStopped() ? 1 : 0;
    ResumeExecution(false, true);
    PostToSession(EVT_DEBUGGER_CONTINUED, std::move(request), wasStopped);
}

void DebuggerConnectionThread::HandleSource(std::unique_ptr<DebugAdapterRequest> request)
{
    const Json::Value& args = request->arguments;
    Json::Value path;
    // Arguments of the wrong shape throw and leave path null, so they end in the same reply as a
    // missing path.
    try {
        path = args["source"]["path"];
    } catch (const Json::Exception&) {
    }
    if (!path.isString()) {
        SendResponse(EmptyObject(), "Source path not found.", std::move(request));
        return;
    }
    std::string content;
    // The file has to lie inside at least one of the three folders. An empty message means
    // success; otherwise the message is passed to the client as it is.
    const std::string message = ReadSourceFile(path.asString(), {GetSourcePath(), GetGamePath(), GetSdkPath()}, content);
    if (!message.empty()) {
        SendResponse(EmptyObject(), message, std::move(request));
        return;
    }
    Json::Value body(Json::objectValue);
    body["content"] = std::move(content);
    SendResponse(std::move(body), "", std::move(request));
}

// ---- GUI thread ----

void DebuggerConnection::OnLaunch(DebuggerRequestEvent& event)
{
    // Taking the request leaves the event empty, so from here on this handler owns it and has to
    // answer it or store it.
    std::unique_ptr<DebugAdapterRequest> request = event.TakeRequest();
    DebuggerConnectionThread* server = thread.load();
    if (!request || !server)
        return;
    std::string game, source, sdk;
    // Bad arguments do not end the launch: paths read before the failure are kept, the others stay
    // empty, and the session goes on with those.
    try {
        const Json::Value& args = request->arguments;
        game = args["gamePath"].asString();
        source = args["sourcePath"].asString();
        sdk = args["sdkPath"].asString();
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
    }
    server->SetSessionPaths(game, source, sdk);
    // Launch and attach share this handler, and this flag records which of them it was.
    attachMode = request->command == "attach";
    // The answer waits because the outcome of the load is not known until OnConfigurationDone.
    pendingLaunch = std::move(request); // an earlier one is dropped unanswered
    // Tells the client that it may now send its breakpoints and filters, which it closes with
    // "configurationDone". The paths are set before this so that those requests find them.
    server->SendEvent(Json::Value(), "initialized");
}

void DebuggerConnection::OnConfigurationDone(DebuggerRequestEvent& event)
{
    std::unique_ptr<DebugAdapterRequest> request = event.TakeRequest();
    DebuggerConnectionThread* server = thread.load();
    if (!server)
        return;
    // Hooks go on before the load, so that breakpoints can already act on code that runs while the
    // game loads. Both failure paths below switch them off again.
    SetHooksEnabled(true);
    // Answered ahead of the load, so this reply does not wait for it. A failed load is reported
    // through the launch request instead.
    server->SendResponse(EmptyObject(), "", std::move(request));
    std::string failure;
    const std::string path = server->GetGamePath();
    // Without a path nothing is loaded, and the check below judges the game that is already there,
    // as when a client attaches.
    if (!path.empty() && handler && !handler->LoadGame(wxString::FromUTF8(path))) {
        const std::string reason = handler->GetLoadError().utf8_string();
        failure = reason.empty() ? "The game could not be loaded." : "The game could not be loaded: " + reason;
        SetHooksEnabled(false);
    } else if (!system_isLuaGame()) {
        failure = "Game is not Lua; debugging is not supported.";
        SetHooksEnabled(false);
        platform_logText(4, failure.c_str());
    }
    // An empty failure text makes this a success reply. Moving the request out leaves
    // pendingLaunch empty, so a second "configurationDone" does not answer it twice.
    if (pendingLaunch)
        server->SendResponse(EmptyObject(), failure, std::move(pendingLaunch));
    if (IsAttached())
        SendProcessEvent();
}

void DebuggerConnection::OnDisconnect(DebuggerRequestEvent& event)
{
    std::unique_ptr<DebugAdapterRequest> request = event.TakeRequest();
    DebuggerConnectionThread* server = thread.load();
    if (!server)
        return;
    const std::string path = server->GetGamePath();
    // Switched off before a possible unload, so that no hook acts on the game while it is being
    // closed.
    SetHooksEnabled(false);
    bool terminate = false;
    try {
        // A missing flag reads as false, so the game keeps running unless the client asks for its
        // end.
        if (request)
            terminate = request->arguments["terminateDebuggee"].asBool();
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
    }
    // An empty path passed to LoadGame takes the place of the session's game. A session that has
    // no path skips this and leaves the running game alone.
    if (terminate && !path.empty() && handler)
        handler->LoadGame(wxString());
    server->SendResponse(EmptyObject(), "", std::move(request));
}

// Reloads the session's game in place. The client first hears that the old run has exited, then
// gets the reply to its request, and on success a process event for the new run.
void DebuggerConnection::OnRestart(DebuggerRequestEvent& event)
{
    std::unique_ptr<DebugAdapterRequest> request = event.TakeRequest();
    DebuggerConnectionThread* server = thread.load();
    if (!server)
        return;
    Json::Value exited(Json::objectValue);
    exited["exitCode"] = 0;
    server->SendEvent(std::move(exited), "exited");
    // A missing handler counts as a failed load.
    const bool loaded = handler && handler->LoadGame(wxString::FromUTF8(server->GetGamePath()));
    // The Lua check runs only after a successful load, so it judges the new game and not the old
    // one.
    if (!loaded || !system_isLuaGame()) {
        SetHooksEnabled(false);
        // The load error is fetched only if a handler exists and its load failed. A game that
        // loaded but is not Lua gets its own text below.
        const std::string reason = handler && !loaded ? handler->GetLoadError().utf8_string() : std::string();
        server->SendResponse(EmptyObject(),
                             !loaded ? (reason.empty() ? "The game could not be restarted."
                                                       : "The game could not be restarted: " + reason)
                                     : "Game is not Lua; debugging is not supported.",
                             std::move(request));
        return;
    }
    if (event.GetValue() > 0)
        SetHooksEnabled(true); // the breakpoints were kept; the new Lua state gets the callbacks
    server->SendResponse(EmptyObject(), "", std::move(request));
    SendProcessEvent();
}

void DebuggerConnection::OnPause(DebuggerRequestEvent& event)
{
    std::unique_ptr<DebugAdapterRequest> request = event.TakeRequest();
    // The reply confirms the request, not the stop: that comes when HandleHook meets the Pause
    // command at a later call, return or line.
    InsertStep(SIZE_MAX, MakeStepCommand(Pause));
    if (DebuggerConnectionThread* server = thread.load())
        server->SendResponse(EmptyObject(), "", std::move(request));
}

void DebuggerConnection::OnContinued(DebuggerRequestEvent& event)
{
    std::unique_ptr<DebugAdapterRequest> request = event.TakeRequest();
    ClearSteps();
    DebuggerConnectionThread* server = thread.load();
    if (!server)
        return;
    server->SendResponse(EmptyObject(), "", std::move(request));
    // A continue sent while the game was running gets its response but no "continued" event, since
    // nothing was resumed.
    if (event.GetValue() > 0) {
        Json::Value body(Json::objectValue);
        body["threadId"] = 0;
        body["allThreadsContinued"] = true;
        server->SendEvent(std::move(body), "continued");
    }
}

// Shared by the three step events. The server thread has already handed over the step command, so
// what is left is to let the handler advance the game and to answer.
void DebuggerConnection::OnStep(DebuggerRequestEvent& event)
{
    std::unique_ptr<DebugAdapterRequest> request = event.TakeRequest();
    if (handler)
        handler->StepFrame();
    if (DebuggerConnectionThread* server = thread.load())
        server->SendResponse(EmptyObject(), "", std::move(request));
}
