// The 24 system sounds (clicks, menu open and close, volume steps,
// screenshot, crank and charger sounds), played from the files in
// "/System/Launcher.vxx/systemsfx/" through a sample player on a channel of
// the system's own. One sound at a time: a new one cuts the last one off.
// Game thread, except the player's finish, which runs on the audio thread
// under the sound engine's lock.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct SoundChannel;

enum { kSystemSoundCount = 24 };

// Plays system sound n (0-23); nothing when not set up, for an unknown n,
// for the crank sounds (20, 21) while they are disabled, or when its file
// is missing, empty or not an uncompressed audio file.
void loadSoundData(int n);
// -> the previous switch.
int  system_setCrankSoundsDisabled(int flag);
int  system_getCrankSoundsDisabled(void);
void systemSounds_init(void);
void systemSounds_deinit(void);
// The number of the sound whose data is held (playing), or -1.
int  systemSounds_current(void);
// "01-selection-trimmed.vxa" ...; null for an unknown n.
const char* systemSounds_fileName(int n);
// The channel the system pushes while it suspends the game.
struct SoundChannel* systemSound_channel(void);

#ifdef __cplusplus
}
#endif
