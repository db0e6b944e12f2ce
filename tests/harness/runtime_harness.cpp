// Headless runtime harness (see runtime_harness.h).
#include "harness/runtime_harness.h"

#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"
#include "foundation/file.h"
#include "sim/sim.h"
#include "system/system.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vxh {

namespace {
// At file scope because the loader is a plain function; each Runtime constructor sets it from its
// options, so the latest one decides.
bool idleCGames = true;

int idleUpdate(void*) { return 1; }

int idleGame(struct GameAPI*, int event, uint32_t)
{
    if (event == kEventInit) system_setUpdateCallback(idleUpdate, nullptr);
    return 0;
}

// The game library, or the idle C game for a bundle without code.
void* loadGameLibrary(const char* bundleID, const char* name, const char** outError)
{
    void* handler = platform_loadGameLibrary(bundleID, name, outError);
    // A loaded handler or an error text is passed on unchanged, so the idle game does not hide a
    // library that failed to load with a message.
    if (handler != nullptr || (outError != nullptr && *outError != nullptr)) return handler;
    // A size of 0 or more means the bundle has a main.vxz, and null is then returned without an
    // error text.
    if (!idleCGames || vx_fileGetSize("main.vxz") >= 0) return nullptr;
    return (void*)idleGame;
}
}  // namespace

// The folders, the launcher bundle, the roots, the heap size and the loader are all set up before
// sim_init, so they are in place for whatever it starts. The optional test bundle is launched only
// afterwards.
Runtime::Runtime(const RuntimeOptions& options)
{
    disk_ = temp_.mkdirs("Disk");
    data_ = temp_.mkdirs("Data");
    for (const char* d : {"System", "Games", "Data", "Shared", "Scores", "Screenshots"})
        temp_.mkdirs(std::string("Disk/") + d);
    addBundle("/System/Launcher.vxx");
    sim_setDiskRoot(disk_.c_str());
    sim_setDataRoot(data_.c_str());
    vx_setHeapSize(options.heapSize);
    vx_setAllocationLogging(options.logAllocations);
    idleCGames = options.idleCGames;
    system_setGameLibraryLoader(loadGameLibrary);
    sim_init();
    running_ = true;
    if (options.loadGame) {
        std::string bundle = addBundle("/Games/Test.vxx");
        if (sim_loadGame(bundle.c_str()) != 0) throw std::runtime_error("test bundle did not launch");
    }
}

Runtime::~Runtime() { shutdown(); }

std::string Runtime::addBundle(const std::string& devicePath, const std::string& info)
{
    // The device path brings its own leading slash, so "/Games/Test.vxx" becomes
    // "Disk/Games/Test.vxx" and stays below the temporary root.
    std::string path = temp_.mkdirs("Disk" + devicePath);
    temp_.writeFile("Disk" + devicePath + "/vxxinfo", info);
    return path;
}

// Frame numbers in the script count from 0 in each call, not over the life of the runtime. Events
// of a frame are delivered in script order before its update, and those numbered outside 0 to
// count - 1 are skipped.
int Runtime::runFrames(int count, const std::vector<InputEvent>& script)
{
    int ok = 0;
    for (int f = 0; f < count; ++f) {
        for (const InputEvent& e : script) {
            if (e.frame != f) continue;
            switch (e.kind) {
            case InputEvent::Button: sim_buttonEvent(e.value, e.pressed); break;
            case InputEvent::Key: sim_keyEvent((int)e.value, e.pressed); break;
            case InputEvent::Crank: sim_setCrankAngle(e.x); break;
            case InputEvent::Docked: sim_setCrankDocked((int)e.value); break;
            case InputEvent::Accelerometer: sim_setAccelerometer(e.x, e.y, e.z); break;
            }
        }
        ok += sim_update();
        // Copies the dirty rows after each update, so row() and pixel() can be read without a
        // separate copyRows call.
        sim_copyDirtyRows(0);
    }
    return ok;
}

int Runtime::copyRows(bool all) { return sim_copyDirtyRows(all ? 1 : 0); }

const uint8_t* Runtime::row(int y) const { return sim_getScreenRows() + y * 52; }

// For x = 10 this takes byte 1 of the row and shifts it by 7 - 2 = 5. Coordinates are not range
// checked.
int Runtime::pixel(int x, int y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }

void Runtime::shutdown()
{
    if (!running_) return;
    // Cleared first, so the destructor does nothing after an explicit shutdown. The loader and the
    // heap settings are reset only once the simulator has stopped, leaving the process-wide state
    // ready for the next Runtime.
    running_ = false;
    sim_shutdown();
    system_setGameLibraryLoader(nullptr);
    vx_setAllocationLogging(0);
    vx_clearAllocationLog();
    vx_setHeapSize(0);
}

}  // namespace vxh
