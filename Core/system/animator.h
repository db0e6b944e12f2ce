// Animators: a value moved from a start to an end over a duration (ms) with
// an easing curve, calling back on every step and once at the end; with no
// update callback and start = end an animator is a timer. All of them step
// together once per frame after the system step. Game thread only.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Animator Animator;
// t elapsed ms, b start value, c change (end - start), d duration.
typedef double (*AnimatorEasing)(double t, double b, double c, double d);
typedef void (*AnimatorUpdate)(Animator* animator);
typedef void (*AnimatorFinish)(Animator* animator, int elapsed, int endTime, double endValue, double duration);

struct Animator {
    double start;
    double end;
    double duration;      // ms
    int startTime;        // ms clock: creation + delay, moved on by repeats
    int lastStepTime;     // ms clock
    double value;
    int repeat;
    AnimatorUpdate update;
    AnimatorFinish finish;
    AnimatorEasing easing;
    void* userdata;       // for the callbacks' owner
};

double Easing_linear(double t, double b, double c, double d);
double Easing_backOut(double t, double b, double c, double d);
double Easing_quadOut(double t, double b, double c, double d);

// Null when out of memory.
Animator* Animator_new(AnimatorEasing easing, AnimatorUpdate update, AnimatorFinish finish, double start, double end,
                       double duration, int delay);
double Animator_getValue(const Animator* animator);
void Animator_addDelay(Animator* animator, int ms);
void Animator_setRepeat(Animator* animator, int flag);
void Animator_free(Animator* animator);
int  Animator_isRunning(const Animator* animator);  // still in the list

void animators_step(void);
void animators_freeAll(void);
int  animators_count(void);
// The animators' millisecond clock (the steady clock: the game's own clock
// is stopped and moved while the system UI runs).
int  animators_now(void);

#ifdef __cplusplus
}
#endif
