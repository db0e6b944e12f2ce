// Small text routines: null-safe comparisons, one UTF-8 character, and one
// delimited line from a runtime file. No state; any thread.
#pragma once
#include <stdint.h>
#include "foundation/file_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when both are non-null and equal (two nulls are not equal).
int vx_stringsEqual(const char* a, const char* b);
// The same ignoring ASCII letter case.
int vx_stringsEqualIgnoreCase(const char* a, const char* b);
// The first n characters, ignoring ASCII case; ends early where both end.
int vx_stringsEqualIgnoreCaseN(const char* a, const char* b, int n);
// 1 for null or "".
int vx_isEmptyString(const char* text);

// Decodes one character at *cursor with `available` bytes readable. 1: the
// cursor moved past it and *codePoint holds it; 0: cursor and out unchanged.
// Bytes that start no multi-byte form stand for themselves, sign-extended
// (0x80..0xFF give 0xFFFFFF80..0xFFFFFFFF). No check for overlong forms.
int vx_utf8Decode(const char** cursor, int32_t available, uint32_t* codePoint);

// Reads up to the delimiter (not stored; zero bytes in the file are
// skipped) and terminates the line. 1 when a line was delivered; 0 at the
// end of the file, or when bufferSize bytes came without a delimiter (then
// the buffer is not terminated and those bytes stay consumed).
int vx_fileReadLine(FileHandle* file, char delimiter, char* buffer, int32_t bufferSize);

#ifdef __cplusplus
}
#endif
