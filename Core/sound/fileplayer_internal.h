// The file player's hooks for its MP3 input, which lives in its own module.
#pragma once
#include "sound/FilePlayer.h"

extern "C" {
// Locates the first MPEG audio frame of the open file (size: the file's, or 0
// for a stream); learns format, rate and length. 1 on success.
int  FilePlayer_findMP3Data(FilePlayer* player, int size);
// Decodes MP3 data into the output buffer until `want` bytes came out; the bytes written or a negative code.
int  FilePlayer_readMP3(FilePlayer* player, int want);
// Places the MP3 input at a decoded data position.
void FilePlayer_seekMP3(FilePlayer* player, int position);
int  FilePlayer_getMP3DataPosition(FilePlayer* player);
void FilePlayer_freeMP3(FilePlayer* player);
// Decodes the next frame into the output ring: PCM bytes added or a negative code.
int  FilePlayer_decodeMP3Frame(FilePlayer* player);
// The file's sample rate (recomputes the step; the first rate also places loop points and resume).
void FilePlayer_setSampleRate(FilePlayer* player, uint32_t rate);
// Lets go of the HTTP connection the player holds, if any.
void FilePlayer_dropHTTPSource(FilePlayer* player);
}
