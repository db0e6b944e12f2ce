// Reading zlib sections of compiled assets and code archives: a one-shot
// reader into a buffer of known size, one streaming section at a time (the
// state is single), and a plain block reader. Every failure leaves its text
// in the read-error buffer (read_error.h). Game thread only.
#pragma once
#include <stddef.h>
#include "foundation/read_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lua_State lua_State;

// The shape of vx_fileRead: count, 0 at the end, or -1.
typedef int (*vx_readFunction)(void* handle, void* buffer, unsigned int length);
typedef int (*vx_tellFunction)(void* handle);

// A reader: a handle and its read function. With a tell function (files
// give vx_fileTell), compressed input is read in pieces that end on
// 512-byte boundaries of the handle's position.
typedef struct vx_reader {
    void* handle;
    vx_readFunction read;
    vx_tellFunction tell;
} vx_reader;

// The allocation pair of every zlib stream of the runtime.
void* vx_zalloc(void* opaque, unsigned int items, unsigned int size);
void vx_zfree(void* opaque, void* ptr);
const char* vx_zlibErrorText(int code);

// Streaming section.
int vx_readcompressed_start(unsigned int compressedLength); // 0 or 6
void vx_setCompressedBytesRemaining(unsigned int count);
int inflateNextChunk(void* handle, vx_readFunction read);
int vx_readcompressed(vx_reader* reader, void* dst, unsigned int length); // bytes or -1
// Next inflated block (at most 4096 bytes) or null; size 0 at the end.
// Shaped as a Lua chunk reader; ud is a vx_reader.
const char* vx_readcompressed_all(lua_State* L, void* ud, size_t* size);
// Next raw piece of a stored section (at most 512 bytes); size 0 when a
// read fails or nothing is left. Shaped as a Lua chunk reader too.
const char* vx_readCompressedInput(lua_State* L, void* ud, size_t* size);
int vx_readcompressed_end(vx_reader* reader);
int vx_readcompressed_finish(void* file);

// One-shot: inflates compressedLength bytes into exactly dstSize bytes.
int vx_readCompressedBlock(unsigned int compressedLength, void* dst, unsigned int dstSize, vx_reader* reader);
int vx_readBlock(void* dst, unsigned int length, vx_reader* reader); // 0 or 2

#ifdef __cplusplus
}
#endif
