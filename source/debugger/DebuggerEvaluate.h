// Lua text run in the context of a stopped frame: conditions, log points,
// watch expressions and the debug console's print and eval commands.
#pragma once
#include <string>

struct lua_State;

enum FrameEnvironmentMode { CopyEnvironment = 1, WriteThroughEnvironment = 2 };

// Loads text and runs it with an environment made from the frame at level:
// its locals, varargs ("(vararg)"), its function's upvalues and the globals,
// as they were when the call began. Mode 1 keeps assignments to itself;
// mode 2 writes them through to the frame while reads keep seeing the
// snapshot. Returns the load or call status; on 0 the results are pushed,
// otherwise error is set. The caller restores the stack top.
// Each evaluation runs for at most 1 second; one past it fails with the
// error "the debugger's evaluation stopped after 1 second".
int EvaluateInFrame(lua_State* L, const std::string& text, int results, std::string& error, int mode, int level);
// A result text longer than 1 MB is cut there, with a note of its length.
constexpr size_t kEvaluationTextCap = size_t(1) << 20;
void CapEvaluationText(std::string& text);
// Pushes the frame's own names (upvalues, varargs, then locals; a later name
// replaces an earlier one); the globals are read through, not copied.
void BuildFrameEnvironment(lua_State* L, int level);
// "__newindex" of mode 2 (table, key, value); upvalues: level, snapshot, nil set.
int FrameEnvironmentNewIndex(lua_State* L);
