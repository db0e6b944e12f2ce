// The compiled-asset reader: the 16-byte container header ("Vantorix", a
// kind text, a u32 value with bit 31 compressed and bit 30 a kind flag),
// source names mapped to compiled names, whole assets loaded into a new or a
// caller's buffer, image and image-table validation, image tables loaded cell
// by cell, and bitmaps written back. Asset files are outside data: every
// size and offset is checked before it is used. Game thread only.
#pragma once
#include <stdint.h>
#include "foundation/file.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum AssetKind {
    kAssetArchive = 1,
    kAssetImage = 2,
    kAssetImageTable = 3,
    kAssetAudio = 5,
    kAssetStrings = 6,
    kAssetFont = 7,
    kAssetFontName = 8, // compiled name only, no header text
    kAssetRaw = 9,      // no header: the whole file is the body
} AssetKind;

typedef enum AssetResult {
    kAssetOK = 0,
    kAssetNotFound = 1,
    kAssetReadError = 2,
    kAssetWrongHeader = 3,
    kAssetNoMemory = 4,
    kAssetBufferTooSmall = 5,
    kAssetZlibFailure = 6,
    kAssetInvalidData = 7,
} AssetResult;

enum { kAssetHeaderSize = 16, kAssetCompressedPrefixSize = 16 };

// Bytes the loader reserves in front of the body for the kind's record.
int vx_assetPrefixSize(int kind);

int vx_readAssetHeader(FileHandle* file, int kind, uint32_t* value, int* compressed, int* flag30);
// With *buffer null the loader allocates; else *size is the capacity. On
// success *buffer is the block (prefix included), *size the body length.
int vx_loadDataAtPathIntoBuffer(const char* path, int kind, void** buffer, int* size);
void* vx_loadDataAtPath(const char* path, int kind, int* size);

typedef struct LCDBitmapTable LCDBitmapTable;
// Loads a compiled image table into a table whose cells are laid out
// already; the number of cells loaded, 0 on failure.
int loadImageIntoBuffer(const char* path, LCDBitmapTable* table, int capacity);
int vx_openImageAsset(const char* path, int* width, int* height, int* compressed);
int vx_validateImageData(void* block, int size, int kind);

// Kind checks of the layers above, run on a block just loaded (prefix
// included) with the body length and the header value: fonts are validated
// (0 refuses the asset), audio blocks get their sample record. Null removes one.
typedef int (*vx_AssetCheck)(void* block, uint32_t length, uint32_t value);
void vx_setAssetCheck(int kind, vx_AssetCheck check);
// Answers whether the running game is a catalog app (its fonts' records are
// then shorter); unset, no game is.
void vx_setAssetCatalogAppHook(int (*hook)(void));

#ifdef __cplusplus
}
#endif
