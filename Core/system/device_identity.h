// The emulated device's identity (serial number, the access token it is
// registered with, the cached account name) and the preparation of the
// simulated disk at runtime start. Game thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

const char* system_getSerialNumber(void);     // "<not set>" until set
void system_setSerialNumber(const char* text);  // at most 12 characters kept
// -1, 0 or 1 by rank ("VX" + letter + digit + ... + "-" + number forms
// first, by letter weight, digit and number; any other text after them).
int  system_compareSerialNumbers(const char* a, const char* b);
int  system_serialNumberRank(const char* serial);

int   system_hasAccessToken(void);
// malloc'd copy of the token (the caller wipes it with vx_secureZero and
// frees it), or null.
char* system_copyAccessToken(void);
void  system_setAccessToken(const char* token);
char* system_copyAccountInfo(void);  // malloc'd cached account name, or null

int  system_initDataFolders(void);
// Moves the files of the layout before "/System/Data" existed.
void system_migrateLegacyFiles(void);
// Runtime shutdown and tests: forgets the cached token, name and serial.
void system_resetIdentity(void);

#ifdef __cplusplus
}
#endif
