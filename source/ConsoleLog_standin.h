// Stand-in for the console window's log entry: a line
// goes to the sink when one is installed (tests install a recorder), else to
// the toolkit's log as a message. Kinds: 2 device output, 3 notices, 4 errors.
#pragma once
#include <functional>
#include <wx/string.h>

void VXLogToConsole(int kind, const wxString& text);

// An empty function removes the sink. GUI thread only.
void VXSetConsoleSink(std::function<void(int kind, const wxString& text)> sink);
