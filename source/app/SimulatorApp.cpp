#include "app/SimulatorApp.h"
#include "app/AppVersion.h"
#include "app/CommandLine.h"
#include "app/CrashReporter.h"
#include "app/ProcessEnding.h"
#include "shared/MainWindow.h"
#include "RuntimeSeam.h"
#include "app/SimulatorSetup.h"
#include <SDL.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <curl/curl.h>
#include <glib.h>
#include <iostream>
#include <openssl/ssl.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/toplevel.h>

wxIMPLEMENT_APP_NO_MAIN(SimulatorApp);

bool gHelpShown = false;

wxBEGIN_EVENT_TABLE(SimulatorApp, wxApp)
    EVT_MENU(wxID_CLOSE, SimulatorApp::OnCloseActiveWindow)
    EVT_UPDATE_UI(wxID_CLOSE, SimulatorApp::OnUpdateCloseActiveWindow)
wxEND_EVENT_TABLE()

namespace {

wxTopLevelWindow* FindActiveTopLevelWindow()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(w); tlw && tlw->IsActive())
            return tlw;
    return nullptr;
}

// Ctrl-C ends the process at once with status 2: no window is closed and the
// settings file is not written. _exit is safe inside a signal handler.
void OnInterrupt(int) { _exit(2); }

// The end of SIGTERM and SIGHUP, once no modal dialog is open: as closing
// the window does.
void EndMainWindow()
{
    if (!CloseMainWindow() && wxTheApp)
        wxTheApp->ExitMainLoop();
}

} // namespace

void SimulatorApp::OnCloseActiveWindow(wxCommandEvent&)
{
    if (wxTopLevelWindow* w = FindActiveTopLevelWindow())
        w->Close(true);
}

void SimulatorApp::OnUpdateCloseActiveWindow(wxUpdateUIEvent& event) { event.Enable(FindActiveTopLevelWindow() != nullptr); }

void SimulatorApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    static const wxCmdLineEntryDesc desc[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "Display this information.", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "vxx path to load (.vxx file or directory)", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "vxx arguments", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(desc);
}

bool SimulatorApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    const size_t count = parser.GetParamCount();
    if (count >= 1)
        gamePath = parser.GetParam(0);
    if (count < 2) {
        system_setLaunchArgs(nullptr);
        return true;
    }
    wxArrayString params;
    for (size_t i = 0; i < count; ++i)
        params.Add(parser.GetParam(i));
    launchArguments = JoinLaunchArguments(params, 1);
    const wxScopedCharBuffer utf8 = launchArguments.utf8_str();
    system_setLaunchArgs(utf8.data() ? utf8.data() : "");
    return true;
}

bool SimulatorApp::OnCmdLineHelp(wxCmdLineParser& parser)
{
    gHelpShown = true;
    return wxApp::OnCmdLineHelp(parser);
}

wxString SettingsFilePath()
{
    const char* configDir = g_get_user_config_dir();
    wxString folder = wxString::FromUTF8(configDir ? configDir : "") + "/" VX_APP_NAME;
    return folder + "/" VX_APP_NAME ".ini";
}

void SetupLogTarget()
{
    delete wxLog::SetActiveTarget(new wxLogStream(&std::cout));
}

void SetupConfig(wxFileConfig** keep)
{
    const wxString file = SettingsFilePath();
    const wxString folder = wxFileName(file).GetPath();
    if (!wxFileName::DirExists(folder))
        wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
    // The file holds the install's identity and the serial number: owner
    // only. Each write copies the mode of the file it replaces, so a file an
    // older release left readable by all is narrowed first.
    const int fd = open(file.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st{};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
            fchmod(fd, st.st_mode & 0700);
        close(fd);
    }
    auto* config = new wxFileConfig(wxEmptyString, wxEmptyString, file, wxEmptyString, wxCONFIG_USE_LOCAL_FILE,
                                    wxConvAuto());
    config->SetUmask(077);
    *keep = config;
    delete wxConfigBase::Set(config);
}

bool SimulatorApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    // Every frame ends in an idle pass over every window; none of ours
    // handles idle events, so none is sent (the toolkit's own idle work runs).
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxInitAllImageHandlers();
    SetVendorName("Ormel");
    SetAppName(VX_APP_NAME);
    SetAppDisplayName(VX_APP_NAME);
    SetupLogTarget();
    SetupConfig(&settings);
    CrashReporter_SendPending();
    SetupSimulator();
    long watchdogSeconds = 10;
    if (wxConfigBase* config = wxConfigBase::Get(false))
        config->Read("WatchdogSeconds", &watchdogSeconds, 10L);
    sim_setWatchdogSeconds(int(watchdogSeconds));
    ProcessEnding_Start(EndMainWindow);
    OpenMainWindow(VX_APP_NAME, gamePath, launchArguments);
    wxLogMessage("SDK: %s", SimulatorSDKRoot());
    wxLogMessage("Release: %s", VX_RELEASE);
    if (const char* host = platform_getServiceHostOverride())
        platform_logWarning("KOVA override in %s: %s", SettingsFilePath().utf8_str().data(), host);
    if (!gamePath.empty()) {
        wxString shown = gamePath;
        if (shown.StartsWith("vantorix-simulator:") && shown.Find('?') != wxNOT_FOUND)
            shown = shown.Left(size_t(shown.Find('?'))); // the query holds the access token
        wxLogMessage("CMD: %s %s", shown, launchArguments);
    }
    return true;
}

int SimulatorApp::OnExit()
{
    gMainFrame = nullptr;
    ProcessEnding_Stop();
    delete wxConfigBase::Set(nullptr); // writes the settings file
    settings = nullptr;
    return 0;
}

void preinit()
{
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                         OPENSSL_INIT_NO_LOAD_CONFIG,
                     nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    InitCrashReporter();
    // SDL would turn SIGINT and SIGTERM into a quit event that nothing here
    // reads: the application handles both itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const int result = SDL_Init(SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER);
    if (result < 0) {
        printf("SDL2 could not be initalized (%d - %s).\n", result, SDL_GetError());
        printf("SDL2 is required for the Vantorix Simulator to run and it will now quit.");
        fflush(stdout);
        exit(-1);
    }
    SDL_SetMainReady();
    struct sigaction sa{};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}
