// The application object: command line, settings file, runtime set-up and the
// main window; OnExit writes the settings file.
#pragma once
#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/fileconf.h>

class SimulatorApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;

private:
    void OnCloseActiveWindow(wxCommandEvent& event);
    void OnUpdateCloseActiveWindow(wxUpdateUIEvent& event);

    wxFileConfig* settings = nullptr;
    wxString gamePath;
    wxString launchArguments;
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(SimulatorApp);

// Set when start-up ended because the usage text was asked for (a success).
extern bool gHelpShown;

// Folder and file of the settings: <user config>/Vantorix Simulator/Vantorix Simulator.ini.
wxString SettingsFilePath();
void SetupLogTarget();
void SetupConfig(wxFileConfig** keep);
// Everything that must precede the toolkit's start (TLS, crash reports, SDL, SIGINT).
void preinit();
