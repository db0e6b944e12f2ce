// See ConsoleLog_standin.h.
#include "ConsoleLog_standin.h"
#include <utility>
#include <wx/log.h>

namespace {
// Passes each console line to one replaceable process-wide function, or logs the text without its
// kind when none is set.
std::function<void(int, const wxString&)> gSink;
}

void VXSetConsoleSink(std::function<void(int kind, const wxString& text)> sink) { gSink = std::move(sink); }

void VXLogToConsole(int kind, const wxString& text)
{
    if (gSink)
        gSink(kind, text);
    else
        wxLogMessage("%s", text);
}
