// Process entry of the simulator: environment, pre-toolkit set-up, the
// toolkit's main loop, then SDL and the crash reporter are closed. The exit
// status is the toolkit's (asking for help counts as success).
#define SDL_MAIN_HANDLED
#include "app/CrashReporter.h"
#include "app/SimulatorApp.h"
#include "app/SimulatorLua.h"
#include "kit/GamePadControlManager.h"
#include <SDL.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <wx/init.h>

int main(int argc, char** argv)
{
    // Log lines and the game's print reach a pipe or file as they happen,
    // not at exit.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (setenv("GTK_CSD", "0", 1) != 0)
        printf("setenv GTK_CSD=0 failed (%i)\n", errno);
    // Nothing here draws with OpenGL; without this the toolkit's start-up
    // loads the GL driver to probe visuals, a fifth of the time to the first
    // frame. A value the user set is kept.
    setenv("GDK_GL", "disable", 0);
    preinit();
    int status = wxEntry(argc, argv);
    if (status == 0 && gRequestedExitStatus >= 0)
        status = gRequestedExitStatus; // vantorix.simulator.exit(code), after the normal close
    if (gHelpShown)
        status = 0; // start-up "failed" only because the usage text was asked for
    // The pads' controllers are closed while SDL still runs.
    VWX::GamePadControlManager::ShutdownProcessManager();
    SDL_Quit();
    CrashReporter_Close();
    return status;
}
