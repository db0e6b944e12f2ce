// The debug adapter server thread: listens on the loopback interface (127.0.0.1
// and ::1), serves one client at a time (a new one takes over), cuts incoming
// bytes into messages, decodes them and dispatches the requests; queued
// outgoing messages are numbered in the order they leave, framed and written.
// Messages are queued from any thread; all socket work happens here.
#pragma once
#include "app/ByteBuffer.h"
#include "debugger/DebugAdapterMessage.h"
#include "debugger/DebuggerSessionTypes.h"
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>
#include <wx/thread.h>

class DebuggerConnection;
struct DebuggerSockets;

class DebuggerConnectionThread : public wxThread {
public:
    DebuggerConnectionThread(DebuggerConnection* connection, int port);
    ~DebuggerConnectionThread() override;

    // ---- the client's self-description ("initialize") ----
    std::string clientID, clientName, adapterID;
    bool linesStartAt1 = false, columnsStartAt1 = false, supportsVariableType = false;

    // Variable references handed out during one stop (server thread only):
    // each is an opaque positive number naming a frame level, a scope kind
    // (1 Locals, 2 Upvalues, 3 Globals) and a path (empty: the scope itself;
    // else element 0 the root, then lua_next positions).
    struct VariableSlot {
        int32_t level = 0, kind = 0;
        std::vector<int32_t> path;
    };
    int32_t nextVariableSlot = 1;
    std::unordered_map<int32_t, VariableSlot> variableSlots;
    // A new reference, or 0 (not expandable) once the numbers run out.
    int32_t AddVariableSlot(int32_t level, int32_t kind, std::vector<int32_t> path);

    // ---- the debug console ----
    struct ConsoleCommand {
        std::string name, shortName, help;
    };
    std::vector<ConsoleCommand> consoleCommands;
    std::set<std::string> reservedWords;
    void InitConsoleCommands();
    // The entry whose name or short name is word, or one with empty fields.
    ConsoleCommand FindConsoleCommand(const std::string& word) const;

    // ---- outgoing messages, from any thread ----
    void QueueMessage(std::unique_ptr<DebugAdapterEncodable> message);
    std::unique_ptr<DebugAdapterEncodable> PopMessage();
    void DiscardQueuedMessages();
    // Answers and frees the request: success exactly when message is empty.
    void SendResponse(Json::Value body, const std::string& message, std::unique_ptr<DebugAdapterRequest> request);
    void SendEvent(Json::Value body, const std::string& event);
    void SendOutput(std::string output, OutputCategory category);

    // ---- session paths (under queueMutex) ----
    void SetSessionPaths(const std::string& game, const std::string& source, const std::string& sdk);
    std::string GetGamePath();   // the folder part of the game path
    std::string GetSourcePath();
    std::string GetSdkPath();

    // ---- session operations (server thread) ----
    void ResumeExecution(bool clearAll, bool release);
    void QueueStep(const StepCommand& step);

    // The bound port (0 until listening, or when listening failed).
    int GetPort() const { return boundPort.load(); }
    // Wakes the loop (a message was queued or a stop is wanted).
    void Wake();
    // Asks the loop to write out what is queued and end; the connection joins
    // and deletes the thread.
    void RequestStop();

    // ---- the byte side (server thread) ----
    // Consumes at most one message from the input; false when the connection must be dropped.
    bool ProcessNextMessage();
    // Frames the oldest queued message into the output; false when none was queued.
    bool WriteNextMessage();
    void ReceivedMessage(std::unique_ptr<DebugAdapterMessage> message);
    void ReceivedRequest(std::unique_ptr<DebugAdapterRequest> request);

protected:
    ExitCode Entry() override;

private:
    void ResetForLostClient();
    bool FlushOutput();
    void DropClient(const char* why);
    bool HasPendingWork();
    void Consume(uint64_t count);
    // server-thread requests
    void HandleInitialize(std::unique_ptr<DebugAdapterRequest> request);
    void HandleContinue(std::unique_ptr<DebugAdapterRequest> request);
    void HandleSource(std::unique_ptr<DebugAdapterRequest> request);
    // breakpoints, stack and evaluation
    void HandleSetBreakpoints(std::unique_ptr<DebugAdapterRequest> request);
    // ready false: every breakpoint unverified, the session not knowing its folders.
    void AnswerSetBreakpoints(std::unique_ptr<DebugAdapterRequest> request, bool ready);
    // The "setBreakpoints" requests that came before "launch" or "attach"
    // named the folders, answered in order: for real once they are known
    // (ready), else as not ready.
    void AnswerEarlyBreakpoints(bool ready);
    void HandleSetFunctionBreakpoints(std::unique_ptr<DebugAdapterRequest> request);
    void HandleSetExceptionBreakpoints(std::unique_ptr<DebugAdapterRequest> request);
    void HandleStackTrace(std::unique_ptr<DebugAdapterRequest> request);
    void HandleScopes(std::unique_ptr<DebugAdapterRequest> request);
    void HandleVariables(std::unique_ptr<DebugAdapterRequest> request);
    void HandleSetVariable(std::unique_ptr<DebugAdapterRequest> request);
    void HandleEvaluate(std::unique_ptr<DebugAdapterRequest> request);
    void HandleSetExpression(std::unique_ptr<DebugAdapterRequest> request);
    void HandleCompletions(std::unique_ptr<DebugAdapterRequest> request);
    void PostToSession(int eventType, std::unique_ptr<DebugAdapterRequest> request, int value = 0);

    DebuggerConnection* connection;
    int requestedPort;
    std::atomic<int> boundPort{0};
    std::atomic<bool> stopRequested{false};
    std::unique_ptr<DebuggerSockets> sockets;
    ByteBuffer inputBuffer, outputBuffer;
    uint64_t inputStart = 0; // bytes at the front of inputBuffer already consumed
    bool skippingBody = false; // dropping input up to the next header (after one without a length)
    uint32_t nextSeq = 0;
    uint32_t clientNumber = 0; // counts accepted connections (server thread only)
    std::string gamePath, sdkPath, sourcePath;
    // Set by "launch" or "attach" of the current client, which may come after
    // its first breakpoints (those wait, server thread only).
    std::atomic<bool> sessionPathsKnown{false};
    std::vector<std::unique_ptr<DebugAdapterRequest>> earlyBreakpoints;
    std::recursive_mutex queueMutex;
    std::deque<std::unique_ptr<DebugAdapterEncodable>> messageQueue;
    friend class DebuggerConnection;
};
