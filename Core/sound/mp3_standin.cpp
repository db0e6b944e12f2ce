// Stand-in for the file player's MP3 input: no MP3 data is ever found, so
// ".mp3" files fail to open ("couldn't find mp3 data"). Weak, so an MP3
// decoder that defines these functions replaces all of it.
#include "sound/fileplayer_internal.h"

#define WEAK extern "C" __attribute__((weak))

WEAK int FilePlayer_findMP3Data(FilePlayer*, int) { return 0; }
WEAK int FilePlayer_readMP3(FilePlayer*, int) { return -1; }
WEAK void FilePlayer_seekMP3(FilePlayer*, int) {}
WEAK int FilePlayer_getMP3DataPosition(FilePlayer*) { return -1; }
WEAK void FilePlayer_freeMP3(FilePlayer* player) { player->mp3 = nullptr; }
