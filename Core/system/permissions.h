// The running game's network and microphone permissions: decisions kept in
// "/Data/<bundle id>/Permissions" (a file the game itself cannot reach: the
// file layer maps its own "Permissions" elsewhere and refuses the system's
// to it), the device-wide defaults of the global settings, the makers' own
// always-allowed domains, and the access prompt that asks the player once.
// Game thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { kPermissionNetwork = 0, kPermissionMicrophone = 1 };
// Decisions; any non-zero value counts as decided.
enum { kPermissionUndecided = 0, kPermissionDenied = 1, kPermissionAllowed = 2 };

// Appends a record (persist: also a line of the game's file). 0 without a
// bundle id (reported), for an unknown kind when persisting, for a host that
// would break the file's lines, or out of memory.
int  vx_addPermission(int kind, int allowed, const char* host, int port, int persist);
// The launch: forgets the last game's records and reads the running game's file.
void permissions_load(void);
void permissions_forget(void);
// The file's reader on text already in memory (forgets the records first).
void permissions_loadFromText(const char* text, int length);
int  permissions_recordCount(void);
int  permissions_check(int kind, const char* host, int port);
int  permissions_checkNetworkAccess(int kind, const char* host, int port, int useTLS);

// The default word: 2 bits per kind, network in bits 0-1, microphone in
// bits 2-3 (what the check reads and "permissions" in global.settings
// stores). Only a system game may change it; values are masked to 4 bits.
int  permissions_getDefaults(void);
void permissions_setDefaults(int bits);
// One kind's 2-bit default; the system Lua API's network and HTTP setters
// both write kind 0 (bits 0-1), its microphone setter kind 1 (bits 2-3).
int  permissions_getDefault(int kind);
void permissions_setDefault(int kind, int value);
// Settings reset and tests: the word set without the system-game check.
void permissions_resetDefaults(int bits);

// The domains a request is always allowed to (a domain or its subdomains);
// null restores the built-in list. The array must outlive its use.
void permissions_setAlwaysAllowedDomains(const char* const* domains, int count);

typedef void (*PermissionCallback)(int allowed, void* userdata);
// A stored decision at once (no callback); 1 without a callback; else the
// prompt is shown, 0 is answered and callback (1 allowed / 0 denied,
// userdata) follows when it closes. The answer is stored for every host.
int  permissions_requestAccess(int kind, const char* host, int port, int useTLS, const char* purpose,
                               PermissionCallback callback, void* userdata);
int  vx_requestTCPAccess(const char* server, int port, int useTLS, const char* purpose, PermissionCallback callback,
                         void* userdata);
int  vx_requestHTTPAccess(const char* server, int port, int useTLS, const char* purpose, PermissionCallback callback,
                          void* userdata);
int  vx_requestMicrophoneAccess(const char* purpose, PermissionCallback callback, void* userdata);

#ifdef __cplusplus
}
#endif
