// The stored controller configuration text from the settings file: any text
// reads without a fault, and what it reads to is written back in a form that
// reads to the same bindings.
#include "kit/GamePadConfiguration.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <wx/log.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (wxLog::EnableLogging(false), true);
    (void)quiet;
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    if (text.empty())
        return 0; // an empty text means the pad's defaults
    VWX::GamePadConfiguration first(nullptr, text);
    const wxString written = first.Serialize();
    VWX::GamePadConfiguration second(nullptr, written);
    if (second.Serialize() != written)
        abort();
    return 0;
}
