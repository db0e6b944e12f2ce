// One Lua stack sample as the sampler shows it: the header numbers and the
// frames of a text written by lua_sampleStack (the simulator) or sent in a
// device's "~lt:" block. Decoding never fails loudly: a bad header drops the
// text, a frame line off the grammar still becomes a frame. The clock makes
// times monotonic per window, so a sender whose clock restarts continues
// after the last time seen.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include <wx/string.h>

struct LuaTraceFrame {
    wxString name;      // as shown to the user ("global update", "main chunk")
    wxString location;  // "file:line" as the sender wrote it; empty for special lines
    wxString text;      // the line exactly as received

    // Fills the frame from one frame line.
    void Decode(const wxString& line);
};

struct LuaTraceSample {
    int64_t time = 0;       // ms, monotonic per window
    int64_t frame = 0;
    int64_t frameTime = 0;  // ms of the last update
    int64_t gcTime = 0;     // ms of the last collection
    int64_t gc = 0;         // collector state
    int64_t totalBytes = 0;
    int64_t gcEstimate = 0;
    std::vector<std::unique_ptr<LuaTraceFrame>> frames;  // innermost first; never empty once decoded
};

// The window's clock state: both 0 after a clear.
struct LuaTraceClock {
    int64_t timeOffset = 0;
    int64_t lastTime = 0;
    void Reset() { timeOffset = lastTime = 0; }
};

// Decodes one text; null for a missing or malformed header, negative values
// or no frame line. A dropped text leaves the clock as it was.
std::unique_ptr<LuaTraceSample> DecodeLuaTrace(const wxString& text, LuaTraceClock& clock);
