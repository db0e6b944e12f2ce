// The console's logic below its window: the command history, the search in
// the log's text, where a typed command goes, the compilation of device
// commands and the evaluation in the game. No toolkit windows here, so tests
// run it without a display. Positions count characters, not bytes; every
// text that leaves for Lua or the device is UTF-8.
#pragma once
#include <string>
#include <vector>
#include <wx/string.h>

struct lua_State;

// The last 50 distinct commands, oldest first, and the place of the user's
// walk through them: -1 while not walking, 0 the newest, counting up.
class ConsoleHistory {
public:
    static constexpr size_t Limit = 50;

    // Appends text unless it equals the newest entry; drops the oldest past
    // the limit; ends the walk.
    void Add(const wxString& text);
    // One step older or newer. Returns false when the walk fell off the new
    // end (the entry is to be cleared), else true with *text the entry.
    bool Step(bool older, wxString* text);
    void EndWalk() { index = -1; }
    int Index() const { return index; }
    const std::vector<wxString>& Entries() const { return entries; }

private:
    std::vector<wxString> entries;
    int index = -1;
};

namespace ConsoleSearch {
// The position of the next match of needle (case-insensitive) for a log of
// text whose selection is from..to; -1 when none. Not wrapped it starts at
// to, except that a bare caret at the very end starts at 0; wrapped at 0.
long Next(const wxString& text, const wxString& needle, long from, long to, bool wrapped);
// The last match that ends before from; the whole text when wrapped or when
// the selection is a bare caret at 0.
long Previous(const wxString& text, const wxString& needle, long from, long to, bool wrapped);
} // namespace ConsoleSearch

// Where a typed command goes.
struct ConsoleRoute {
    enum Kind { DeviceLine, GameMessage, Bell, DeviceEval, SimulatorEval } kind;
    wxString text; // the line, message or Lua code
};

// "!" a raw device line (or, without a device, "!msg " a message for the
// game), ">" Lua for the device, else Lua for the command target, where a
// leading "p " prints the expression after it.
ConsoleRoute RouteConsoleCommand(const wxString& command, bool deviceOpen, bool targetIsDevice);

// Compiles code in a state of its own and dumps it as this interpreter's
// binary chunk with debug information. False with *error the compiler's
// message when it does not compile.
bool CompileConsoleChunk(const wxString& code, std::vector<unsigned char>* chunk, std::string* error);

// Loads and runs code in L under the chunk name "console". False with *error
// the error text (empty when the error value is not a string). The stack is
// left at the height it had.
bool EvalConsoleChunk(lua_State* L, const wxString& code, std::string* error);
