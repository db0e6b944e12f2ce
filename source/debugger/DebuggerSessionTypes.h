// The records of a debug session: step commands, breakpoints and exception
// filters, the stop reasons, and the process-wide id counter they all draw
// from (atomic: the server thread and the game thread both take ids).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum StepKind : int32_t { Pause = 0, Next = 1, StepIn = 2, StepOut = 3, StopAtNextLine = 4, WarningStop = 5 };

struct StepCommand {
    int32_t kind = Pause;
    int32_t id = 0;
    int32_t reason = 0; // StopAtNextLine: 0 none, 1 breakpoint, 2 function breakpoint
    int32_t hitId = 0;
    int32_t spare = 0;
};

struct FunctionBreakpoint {
    int32_t id = 0;
    int32_t reason = 2;
    std::string name, condition;
};

struct LineBreakpoint {
    int32_t id = 0;
    int32_t kind = 1; // 1 breakpoint, 4 log point
    std::string condition, logMessage;
    int32_t line = 0; // as the client sent it
};

struct ExceptionFilter {
    int32_t id = 0;
    int32_t reason = 3;
    std::string condition;
};

// Index into the stop reasons' texts; another index reports no reason.
enum StopReason : int {
    StopStep = 0, StopBreakpoint, StopException, StopPause, StopEntry, StopGoto,
    StopFunctionBreakpoint, StopDataBreakpoint, StopInstructionBreakpoint
};
const char* StopReasonText(int reason); // null outside 0-8

// Ids are never reused within a process.
extern std::atomic<int32_t> nextBreakpointId;
// The counter plus 1, advancing it by 1 (a breakpoint or filter).
int32_t TakeBreakpointId();
// A command with id = counter + 1 and hitId = counter + 2, advancing it by 2.
StepCommand MakeStepCommand(StepKind kind, int32_t reason = 0);
