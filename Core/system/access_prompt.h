// The access prompt: a modal alert over the paused game with a title, a
// wrapped message and one or two buttons (OK and cancel); it slides in,
// takes Left / Right / A, slides out and reports 1 for OK or 0 for cancel.
// One prompt at a time. Game thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*AccessPromptCallback)(int ok, void* userdata);

// Copies the texts; cancel may be null (a single OK button).
void accessPrompt_show(const char* title, const char* message, const char* ok, const char* cancel,
                       AccessPromptCallback callback, void* userdata);
int  accessPrompt_isActive(void);
// Launch: forgets a shown prompt without calling back (its screen save is
// dropped by the system menu's reset).
void accessPrompt_reset(void);
// For tests: the message as shown, and which button is selected (1 OK).
const char* accessPrompt_message(void);
int  accessPrompt_selectedOK(void);

#ifdef __cplusplus
}
#endif
