// The system, file and display tables of the C game interface, and the
// system-game table that only games from "/System/" receive. Every entry is
// called on the game thread. Plain C.
#pragma once
#include <stdarg.h>
#include "vxapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*VXCallbackFunction)(void* userdata);
typedef void (*VXMenuItemCallbackFunction)(void* userdata);
typedef int (*VXButtonCallback)(uint32_t button, int pressed, uint32_t when, void* userdata);

// What system.getSystemInfo answers: one static record.
typedef struct VXSystemInfo {
    uint32_t runtimeVersion;  // 30101
    uint32_t language;        // 0 English, 1 Japanese
    uint32_t sdkVersion;      // the running game's "vxxversion"
} VXSystemInfo;

typedef struct VXApiSystem {
    void* (*realloc)(void* pointer, size_t size);  // size 0 frees
    int (*formatString)(char** out, const char* format, ...);
    void (*logToConsole)(const char* format, ...);
    void (*error)(const char* format, ...);
    int (*getLanguage)(void);
    unsigned int (*getCurrentTimeMilliseconds)(void);
    unsigned int (*getSecondsSinceEpoch)(unsigned int* milliseconds);
    void (*drawFPS)(int x, int y);
    void (*setUpdateCallback)(VXCallbackFunction update, void* userdata);
    void (*getButtonState)(uint32_t* current, uint32_t* pushed, uint32_t* released);
    void (*setPeripheralsEnabled)(int mask);
    void (*readAccelerometer)(float* x, float* y, float* z);
    float (*getCrankChange)(void);
    float (*getCrankPosition)(void);
    int (*isCrankDocked)(void);
    int (*setCrankSoundsDisabled)(int flag);
    int (*getFlipped)(void);
    void (*stub17)(void);
    void (*setMenuImage)(LCDBitmap* bitmap, int xOffset);
    SystemMenuItem* (*addMenuItem)(const char* title, VXMenuItemCallbackFunction callback, void* userdata);
    SystemMenuItem* (*addCheckmarkMenuItem)(const char* title, int value, VXMenuItemCallbackFunction callback,
                                            void* userdata);
    SystemMenuItem* (*addOptionsMenuItem)(const char* title, const char** optionTitles, int count,
                                          VXMenuItemCallbackFunction callback, void* userdata);
    void (*removeMenuItem)(SystemMenuItem* item);
    void (*removeAllMenuItems)(void);
    int (*getMenuItemValue)(SystemMenuItem* item);
    void (*setMenuItemValue)(SystemMenuItem* item, int value);
    const char* (*getMenuItemTitle)(SystemMenuItem* item);
    void (*setMenuItemTitle)(SystemMenuItem* item, const char* title);
    void* (*getUserdataForMenuItem)(SystemMenuItem* item);
    void (*setUserdataForMenuItem)(SystemMenuItem* item, void* userdata);
    int (*getReduceFlashing)(void);
    float (*getElapsedTime)(void);
    void (*resetElapsedTime)(void);
    float (*getBatteryPercentage)(void);
    float (*getBatteryVoltage)(void);
    int32_t (*getTimezoneOffset)(void);
    int (*shouldDisplay24HourTime)(void);
    void (*convertEpochToDateTime)(uint32_t seconds, DateTime* out);
    uint32_t (*convertDateTimeToEpoch)(DateTime* dateTime);
    void (*stub39)(void);
    void (*setButtonCallback)(VXButtonCallback callback, void* userdata, int queueSize);
    void (*setSerialMessageCallback)(void (*callback)(const char* text));
    int (*vaFormatString)(char** out, const char* format, va_list args);
    int (*parseString)(const char* text, const char* format, ...);
    void (*delay)(uint32_t milliseconds);
    void (*getServerTime)(void (*callback)(const char* time, const char* error));
    void (*restart)(const char* launchArgs);
    const char* (*getLaunchArgs)(const char** outPath);
    int (*stub48)(void);
    VXSystemInfo* (*getSystemInfo)(void);
    char* (*getLocalizedText)(const char* key);  // the game frees it
    float (*getSystemVolume)(void);
    int (*getPowerFlags)(void);
    void (*exitToLauncher)(void);
} VXApiSystem;

typedef struct VXApiFile {
    const char* (*getLastErrorText)(void);
    int (*listFiles)(const char* path, void (*callback)(const char* name, void* userdata), void* userdata,
                     int showHidden);
    int (*stat)(const char* path, FileStat* stat);
    int (*mkdir)(const char* path);
#ifdef __cplusplus
    int (*delete_)(const char* path, int recursive);  // "delete" is a C++ keyword
#else
    int (*delete)(const char* path, int recursive);
#endif
    int (*rename)(const char* from, const char* to);
    FileHandle* (*open)(const char* path, int mode);  // FileOptions bits
    int (*close)(FileHandle* file);
    int (*read)(FileHandle* file, void* buffer, unsigned int length);
    int (*write)(FileHandle* file, const void* buffer, unsigned int length);
    int (*flush)(FileHandle* file);
    int (*tell)(FileHandle* file);
    int (*seek)(FileHandle* file, int offset, int whence);
} VXApiFile;

typedef struct VXApiDisplay {
    int (*getWidth)(void);
    int (*getHeight)(void);
    void (*setRefreshRate)(float rate);
    void (*setInverted)(int flag);
    void (*setScale)(unsigned int scale);
    void (*setMosaic)(unsigned int x, unsigned int y);
    void (*setFlipped)(int x, int y);
    void (*setOffset)(int dx, int dy);
    float (*getRefreshRate)(void);
    float (*getFPS)(void);
} VXApiDisplay;

// The launcher library's entries work on its "Purchased" group; games are
// named by the uuid the library gave them (31 characters and a NUL).
typedef struct VXApiSystemApp {
    void (*exitToLauncher)(void);
    int (*advanceSetupStatus)(void);
    void (*setReduceFlashing)(int flag);
    void (*switchToGame)(const char* path, const char* launchArgs);
    char* (*getServiceHost)(void);  // the game frees it
    // 0 and the outputs for the game of that title and bundle id, else -1
    // and installed state 0. outPath needs room for 512 bytes, outUUID 32.
    int (*gameListQuery)(const char* title, const char* bundleID, char* outPath, int* outInstalledState,
                         char* outUUID);
    // The uuid (the game frees it) of the game of that title and bundle id,
    // added with these details when the group does not hold it yet.
    char* (*gameListAddGame)(const char* title, const char* bundleID, const char* studio, const char* version,
                             const char* buildNumber, const char* downloadURL, int totalBytes, int diskSize);
    int (*gameListMarkLaunched)(const char* uuid);  // 0, or -1 unknown / unchanged
    // Downloads the game now; done(0) runs when the downloads have finished.
    int (*gameListDownload)(const char* uuid, void (*done)(int result));
    int (*gameListCancel)(const char* uuid);
    // 0 with the progress while uuid names the running download, else -1 and zeros.
    int (*gameListDownloadProgress)(const char* uuid, int* bytes, int* total);
    int (*gameListInstallProgress)(const char* uuid, int* done, int* total);
} VXApiSystemApp;

#ifdef __cplusplus
}
#endif
