// See ConsoleLog.h.
#include "console/ConsoleLog.h"
#include "RuntimeSeam.h"

// Converts the line to UTF-8 and passes it to platform_logText with its level.
void VXLogToConsole(int level, const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    platform_logText(level, utf8.data() ? utf8.data() : "");
}
