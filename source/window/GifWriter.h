// The animated-GIF writer of screen recordings: GIF89a with a global colour
// table, the NETSCAPE2.0 loop extension and, per frame, only the rectangle
// that changed. Image data is coded by the runtime's GIF LZW coder, one trie
// step a pixel. Output goes through a 64 KB
// buffer; every write is checked and a failure sticks to the writer, so the
// caller learns of it from gif_add_frame and gif_close.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GifWriter GifWriter;

// Opens (creates or truncates) the file and writes the header, the colour
// table and, for 0 <= loop <= 65535, the loop extension (0 = forever).
// depth: colour bits (1..8); a negative depth writes the built-in table and
// copies it into palette when one is given. backgroundIndex >= 0: frames are
// diffed against that index; negative: against the previous frame.
// Null when memory, the file or a write fails.
GifWriter* gif_create(const char* path, uint16_t width, uint16_t height, uint8_t* palette, int depth,
                      int backgroundIndex, int loop);
// The buffer of width x height colour indices the caller fills before each frame.
uint8_t* gif_frameBuffer(GifWriter* writer);
// Writes the frame in the frame buffer; delay in hundredths of a second.
// 0 when every byte so far reached the file, -1 after any failed write.
int gif_add_frame(GifWriter* writer, uint16_t delay);
// Writes the trailer, closes the file and frees the writer (null does
// nothing). 0 when the whole file was written and closed, else -1.
int gif_close(GifWriter* writer);

// Test hook: the function that writes to the file (null restores write(2)).
typedef ssize_t (*gif_WriteFunction)(int fd, const void* bytes, size_t count);
void gif_setWriteFunction(gif_WriteFunction write);

#ifdef __cplusplus
}
#endif
