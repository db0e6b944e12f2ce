// The application's way into the console: a line with its level goes to the
// runtime's one console sink (the console window once it exists, the start-up
// sink before), so the application's lines and the runtime's share one road.
// Levels: 0 plain, 1 note, 2 a line from the device, 3 warning, 4 error.
#pragma once
#include <wx/string.h>

// Any thread. The text reaches the sink as UTF-8.
void VXLogToConsole(int level, const wxString& text);
