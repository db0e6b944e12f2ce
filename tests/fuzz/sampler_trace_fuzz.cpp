// Fuzzes what a device sends the sampler: a Lua trace block decoded with a
// running clock (times never go back, a decoded sample has frames) and a
// native sample's address text.
#include "sampler/LuaTraceSample.h"
#include "sampler/SymbolDatabase.h"
#include <cstdint>
#include <cstdlib>
#include <wx/init.h>
#include <wx/log.h>

namespace {
LuaTraceClock gClock;
int64_t gLast = 0;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wxInitialize();
    wxLog::EnableLogging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    if (std::unique_ptr<LuaTraceSample> sample = DecodeLuaTrace(text, gClock)) {
        if (sample->frames.empty() || sample->time < gLast || sample->time < 0)
            abort();
        for (const auto& f : sample->frames)
            if (f->name.empty())
                abort();
        gLast = sample->time;
    }
    uint64_t address = 0;
    if (SymbolDatabase::ParseAddress(text, &address) && text.length() > 18)
        abort();
    return 0;
}
