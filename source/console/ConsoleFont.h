// The console's font setting: the toolkit's native font description under
// "/Console/Font"; empty, missing or unusable means 10-point "Monospace".
// GUI thread only.
#pragma once
#include <wx/font.h>

wxFont LoadConsoleFont();
// An invalid font removes the setting (back to the default). Flushes the
// settings file and hands what a later start will load to the open console.
void SaveConsoleFont(const wxFont& font);
