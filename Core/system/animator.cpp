// Animators. The list is walked from the last to the first so that a
// callback may free the animator it belongs to or others; the walk re-checks
// its index against the shrinking list after every callback. Animators made
// by a callback are appended and first step in the next frame.
#include "system/animator.h"

#include "foundation/PointerArray.h"
#include "foundation/allocator.h"
#include "foundation/platform.h"

namespace {
PointerArray animators;
bool listMade = false;
Animator* finishing = nullptr;  // off the list, its finish callback running
bool finishingFreed = false;
}

extern "C" {

double Easing_linear(double t, double b, double c, double d) { return c * t / d + b; }

double Easing_backOut(double t, double b, double c, double d)
{
    const double s = 1.70158;
    double p = t / d - 1.0;
    return ((s + 1.0) * p + s) * p * p * c + c + b;
}

double Easing_quadOut(double t, double b, double c, double d)
{
    double p = t / d;
    return -c * p * (p - 2.0) + b;
}

int animators_now(void) { return (int)(uint32_t)(platform_getSteadyMicroseconds() / 1000u); }

Animator* Animator_new(AnimatorEasing easing, AnimatorUpdate update, AnimatorFinish finish, double start, double end,
                       double duration, int delay)
{
    if (!listMade) {
        PointerArray_init(&animators, 4);
        listMade = true;
    }
    Animator* a = (Animator*)vx_malloc(sizeof(Animator));
    if (a == nullptr) return nullptr;
    int now = animators_now();
    *a = Animator{start, end, duration, now + delay, now, start, 0, update, finish,
                  easing ? easing : Easing_linear, nullptr};
    if (PointerArray_push(&animators, a) == 0) {
        vx_free(a);
        return nullptr;
    }
    return a;
}

double Animator_getValue(const Animator* a) { return a ? a->value : 0.0; }

void Animator_addDelay(Animator* a, int ms)
{
    if (a) a->startTime += ms;
}

void Animator_setRepeat(Animator* a, int flag)
{
    if (a) a->repeat = flag;
}

void Animator_free(Animator* a)
{
    if (a == nullptr) return;
    if (a == finishing) {
        finishingFreed = true;  // freed once the callback returns
        return;
    }
    if (listMade) PointerArray_remove(&animators, a);
    vx_free(a);
}

int Animator_isRunning(const Animator* a) { return listMade && PointerArray_contains(&animators, a); }

void animators_step(void)
{
    if (!listMade) return;
    int now = animators_now();
    for (int32_t i = (int32_t)animators.count - 1; i >= 0; --i) {
        if (i >= (int32_t)animators.count) continue;  // a callback freed some
        Animator* a = (Animator*)animators.items[i];
        a->lastStepTime = now;
        if (a->startTime > now) continue;
        double elapsed = (double)(now - a->startTime);
        if (elapsed > a->duration) {
            if (a->repeat) {
                a->startTime += (int)a->duration;
                a->value = a->easing(elapsed, a->start, a->end - a->start, a->duration);
                continue;
            }
            a->value = a->end;
            int endTime = a->startTime + (int)a->duration;
            a->lastStepTime = endTime;
            // Off the list first: the callback may start the next animator.
            PointerArray_remove(&animators, a);
            Animator* outer = finishing;
            bool outerFreed = finishingFreed;
            finishing = a;
            finishingFreed = false;
            if (a->finish) a->finish(a, (int)elapsed, endTime, a->end, a->duration);
            finishing = outer;
            finishingFreed = outerFreed;
            vx_free(a);
            if (!listMade) return;  // a callback freed them all
            continue;
        }
        if (a->end != a->start) a->value = a->easing(elapsed, a->start, a->end - a->start, a->duration);
        if (a->update) a->update(a);
    }
}

void animators_freeAll(void)
{
    if (!listMade) return;
    while (animators.count > 0) {
        Animator* a = (Animator*)PointerArray_pop(&animators);
        if (a != finishing) vx_free(a);
    }
    PointerArray_deinit(&animators);
    listMade = false;
}

int animators_count(void) { return listMade ? (int)animators.count : 0; }

// The frame entry's step, after the system step.
void system_runAnimators(void) { animators_step(); }

}  // extern "C"
