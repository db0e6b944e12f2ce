// The system overlay: a dialog panel that slides in from the right with a
// title, an icon, up to five lines of text and the hint "Press ⊙ Menu to
// close."; it pauses the game until the Menu button closes it. It shows the
// low-battery notice and the dialogs system apps ask for. Game thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct LCDBitmap;

enum { kOverlayMaxLines = 5, kOverlayLineWidth = 215 };

// Copies title, text and icon (null clears); opens at the next frame.
void systemAlert_show(const char* title, const char* text, struct LCDBitmap* icon);
int  systemOverlay_isActive(void);
int  systemOverlay_isAnimating(void);
// animated: start the closing animation unless one runs; else close at once
// (runtime reset and launch) when active.
void systemOverlay_close(int animated);
void system_lowPowerAlert(void);
void system_lowPowerCallback(void* userdata);  // the platform's form

// The text as the overlay breaks it (for tests): the number of lines and
// each line (valid until the next show).
int  systemOverlay_lineCount(void);
const char* systemOverlay_line(int index);
const char* systemOverlay_title(void);

#ifdef __cplusplus
}
#endif
