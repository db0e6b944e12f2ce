// Value types a C game exchanges with the runtime: rects, colours, draw
// modes, text options, date-time and file-status records, sound formats and
// the events of the game's handler. Plain C. Inside the runtime the same
// types come from its own headers (VX_RUNTIME_TYPES), so each record is
// defined once; a test compares the two layouts.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Objects the game only holds pointers to.
typedef struct LCDBitmap LCDBitmap;
typedef struct LCDBitmapTable LCDBitmapTable;
typedef struct LCDFont LCDFont;
typedef struct LCDFontPage LCDFontPage;
typedef struct LCDFontGlyph LCDFontGlyph;
typedef struct LCDVideoPlayer LCDVideoPlayer;
typedef struct LCDTilemap LCDTilemap;
typedef struct LCDVideoStream LCDVideoStream;
typedef struct VUVEdadov VUVEdadov;
typedef struct SystemMenuItem SystemMenuItem;
typedef void FileHandle;
typedef struct lua_State lua_State;
typedef int (*lua_CFunction)(lua_State* L);
typedef struct LuaProxyObject LuaProxyObject;
typedef struct TCPConnection TCPConnection;
typedef struct HTTPConnection HTTPConnection;

#ifndef VX_RUNTIME_TYPES

// minx..maxx-1, miny..maxy-1.
typedef struct LCDIntRect {
    int minx, maxx, miny, maxy;
} LCDIntRect;

typedef struct LCDRect {
    float x, y, width, height;
} LCDRect;

// 0 black, 1 white, 2 clear, 3 XOR, or a pointer to a 16-byte pattern
// (8 rows of pattern, 8 rows of mask).
typedef uintptr_t LCDColorValue;
typedef enum LCDSolidColor { kColorBlack = 0, kColorWhite = 1, kColorClear = 2, kColorXOR = 3 } LCDSolidColor;
typedef uint8_t LCDPatternData[16];

typedef enum LCDDrawMode {
    kDrawModeCopy = 0, kDrawModeWhiteTransparent = 1, kDrawModeBlackTransparent = 2, kDrawModeFillWhite = 3,
    kDrawModeFillBlack = 4, kDrawModeXOR = 5, kDrawModeNXOR = 6, kDrawModeInverted = 7,
    kDrawModeForceInt = 0x7FFFFFFF
} LCDDrawMode;
typedef enum LCDImageFlip {
    kImageUnflipped = 0, kImageFlippedX = 1, kImageFlippedY = 2, kImageFlippedXY = 3, kImageFlipForceInt = 0x7FFFFFFF
} LCDImageFlip;
typedef enum LCDLineCap {
    kLineCapStyleButt = 0, kLineCapStyleSquare = 1, kLineCapStyleRound = 2, kLineCapForceInt = 0x7FFFFFFF
} LCDLineCap;
typedef enum LCDFillRule { kPolygonFillNonZero = 0, kPolygonFillEvenOdd = 1, kPolygonFillForceInt = 0x7FFFFFFF } LCDFillRule;
typedef enum LCDTextEncoding { kASCIIEncoding = 0, kUTF8Encoding = 1, k16BitLEEncoding = 2 } LCDTextEncoding;
typedef enum LCDTextWrap { kTextWrapClip = 0, kTextWrapCharacter = 1, kTextWrapWord = 2 } LCDTextWrap;
typedef enum LCDTextAlignment { kTextAlignLeft = 0, kTextAlignCenter = 1, kTextAlignRight = 2 } LCDTextAlignment;

// The game exchanges the first eight bytes (year to second).
typedef struct DateTime {
    uint16_t year;
    uint8_t month, day, weekday, hour, minute, second;
    uint16_t millisecond;
} DateTime;

typedef struct FileStat {
    int isdir;
    unsigned int size;
    int m_year, m_month, m_day, m_hour, m_minute, m_second;
} FileStat;

typedef enum {
    kFileReadBundle = 1, kFileReadData = 2, kFileWrite = 4, kFileAppend = 8
} FileOptions;

enum {
    kButtonLeft = 1, kButtonRight = 2, kButtonUp = 4, kButtonDown = 8,
    kButtonB = 16, kButtonA = 32, kButtonMenu = 64, kButtonLock = 128
};

typedef enum {
    kEventInit = 0, kEventInitLua = 1, kEventLock = 2, kEventUnlock = 3, kEventPause = 4, kEventResume = 5,
    kEventTerminate = 6, kEventKeyPressed = 7, kEventKeyReleased = 8, kEventSleep = 9,
    kEventMirrorStarted = 10, kEventMirrorEnded = 11
} VXSystemEvent;

typedef enum {
    kFormat8bitMono = 0, kFormat8bitStereo = 1, kFormat16bitMono = 2, kFormat16bitStereo = 3,
    kFormatADPCMMono = 4, kFormatADPCMStereo = 5
} SoundFormat;

typedef enum {
    kWaveSquare = 0, kWaveTriangle = 1, kWaveSine = 2, kWaveNoise = 3, kWaveSawtooth = 4,
    kWavePOPhase = 5, kWavePODigital = 6, kWavePOVosim = 7
} SoundWaveform;

typedef enum {
    kLFOSquare = 0, kLFOTriangle = 1, kLFOSine = 2, kLFOSampleAndHold = 3, kLFOSawtoothUp = 4,
    kLFOSawtoothDown = 5, kLFOArpeggio = 6, kLFOFunction = 7
} LFOType;

typedef enum {
    kFilterLowPass = 0, kFilterHighPass = 1, kFilterBandPass = 2, kFilterNotch = 3, kFilterPEQ = 4,
    kFilterLowShelf = 5, kFilterHighShelf = 6
} TwoPoleFilterType;

#endif  // VX_RUNTIME_TYPES

#ifdef __cplusplus
}
#endif
