// The transfer under the launcher's downloads: by default the system web
// request queue; tests install a transport of their own. The transport's
// completion may run on any thread and is called at most once per started
// transfer (size of the whole file for a 2xx status, else 0); a transfer
// dropped when networking is switched off never answers, and the system web
// transport then frees what it was handed.
#pragma once
#include "system/launcher/launcher_library.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*gameDownload_TransferDone)(int size, int status, void* userdata);
typedef struct GameDownloadTransport {
    // Starts an https GET of path on host into the device file (resuming a
    // partial one): 0 started, else a refusal code (no completion then).
    int (*start)(const char* host, const char* path, const char* deviceFile, gameDownload_TransferDone done,
                 void* userdata);
    void (*cancel)(void);        // stops the running transfer at its next block
    int (*progress)(int* total); // bytes so far of the running transfer
} GameDownloadTransport;
// Copies the table; null restores the system web request queue.
void gameDownload_setTransport(const GameDownloadTransport* transport);

void gameDownload_start(LauncherGame* game, void (*completion)(const char* name, int code, const char* message));
void gameDownload_cancel(void);
int  gameDownload_getTransferProgress(int* bytes, int* total);
void LauncherGame_setInstalledPath(LauncherGame* game, const char* path);
void LauncherGame_deleteDownloadFile(LauncherGame* game);

#ifdef __cplusplus
}
#endif
