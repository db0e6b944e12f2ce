// See ConsoleFont.h.
#include "console/ConsoleFont.h"
#include "shared/MainWindow.h"
#include <wx/config.h>


// Keeps the console font in the application's configuration: loading turns the stored description
// into a font and falls back when that yields none, while saving writes or deletes the entry, then
// loads it again for the main window.
wxFont LoadConsoleFont()
{
    wxString description;
    if (wxConfigBase* config = wxConfigBase::Get(false))
        config->Read("/Console/Font", &description, wxString());
    wxFont font;
    if (!description.empty())
        font.SetNativeFontInfo(description);
    if (!font.IsOk())
        font = wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "Monospace");
    if (!font.IsOk()) {
        font = wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
        font.SetSymbolicSize(wxFONTSIZE_SMALL);
    }
    return font;
}

void SaveConsoleFont(const wxFont& font)
{
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
        if (font.IsOk())
            config->Write("/Console/Font", font.GetNativeFontInfoDesc());
        else
            config->DeleteEntry("/Console/Font", true);
        config->Flush();
    }
    // Loading again, rather than passing the argument on, gives the window the fallback font after
    // an invalid one removed the setting.
    if (MainWindow* window = MainWindowPointer())
        window->SetConsoleFont(LoadConsoleFont());
}
