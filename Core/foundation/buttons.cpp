// Button state. "physical" is what the player holds (after the flip),
// "current" what the game sees; they differ while buttons are hidden (menu
// held, runtime suspended) or a direction is suppressed by its opposite.
// The C-game queue uses two halves of one array so that a drain can hand
// the filled half over while new events go to the other.
#include "foundation/buttons.h"
#include "foundation/platform.h"

#include <stdlib.h>

namespace {

// Two paths leave this state. Each frame pushed and released gather bits until
// vx_latchButtonEvents moves them to framePushed and frameReleased. Separately, enqueue stores
// timestamped ButtonEvents that vx_drainButtonQueue hands to the callback in order.
struct ButtonEvent {
    uint32_t button;
    uint8_t pressed;
    uint32_t time;
};

uint32_t physical, current, pushed, released, framePushed, frameReleased;
uint32_t systemPushed, systemReleased, suppressed, saved;
int flip;

VXButtonCallback queueCallback;
void* queueUserdata;
int capacity;
ButtonEvent* queue;  // 2 x capacity entries, host allocator
// queueStart is either 0 or capacity, the first entry of the half being filled. With capacity at
// most 30, even 60 entries fit these bytes.
uint8_t queueCount, queueStart;

// Compares whole values, so it takes one button at a time; a mask of several comes back unchanged.
uint32_t flipMap(uint32_t b)
{
    if (flip & 1) {
        if (b == kButtonLeft) return kButtonRight;
        if (b == kButtonRight) return kButtonLeft;
    }
    if (flip & 2) {
        if (b == kButtonUp) return kButtonDown;
        if (b == kButtonDown) return kButtonUp;
    }
    return b;
}

uint32_t opposite(uint32_t b)
{
    switch (b) {
    case kButtonLeft: return kButtonRight;
    case kButtonRight: return kButtonLeft;
    case kButtonUp: return kButtonDown;
    case kButtonDown: return kButtonUp;
    default: return 0;
    }
}

void enqueue(uint32_t b, int isPress)
{
    // Menu (64) and Lock (128) never enter the queue. A full half drops the new event and keeps
    // the older ones.
    if (b > kButtonA || queue == nullptr || queueCount >= capacity) return;
    ButtonEvent* e = &queue[queueStart + queueCount];
    e->button = b;
    e->pressed = (uint8_t)isPress;
    e->time = platform_getCurrentTimeMilliseconds();
    ++queueCount;
}

}  // namespace

extern "C" {

void vx_buttonDown(uint32_t b)
{
    physical |= b;
    uint32_t opp = opposite(b);
    if (opp && (current & opp)) {
        vx_buttonUp(opp);
        // Must follow vx_buttonUp, which clears this bit as its last step. The mark lets the
        // release of b press the opposite again.
        suppressed |= opp;
    }
    enqueue(b, 1);
    // With Menu down, a press reaches only systemPushed; current and pushed, which the game reads,
    // stay unchanged.
    if (current & kButtonMenu) systemPushed |= b;
    else if (!(current & b)) {
        pushed |= b;
        current |= b;
    }
}

void vx_buttonUp(uint32_t b)
{
    physical &= ~b;
    // Menu comes first: the next test would otherwise file its release under systemReleased and
    // leave Menu set in current.
    if (b == kButtonMenu) {
        if (current & kButtonMenu) {
            current &= ~kButtonMenu;
            released |= kButtonMenu;
        }
        suppressed &= ~b;
        return;
    }
    if (current & kButtonMenu) {
        systemReleased |= b;
        suppressed &= ~b;
        return;
    }
    // The game does not see b as down, so no release is reported. Dropping the suppression keeps a
    // later release of the opposite from pressing b again.
    if (!(current & b)) {
        suppressed &= ~b;
        return;
    }
    current &= ~b;
    released |= b;
    enqueue(b, 0);
    uint32_t opp = opposite(b);
    // Hold Left, press Right, release Right: current goes 1, 2, 0, then back to 1 here. The bit of
    // b must already be out of current, or vx_buttonDown would release b a second time.
    if (opp && (suppressed & opp)) {
        suppressed &= ~opp;
        vx_buttonDown(opp);
    }
    suppressed &= ~b;
}

void vx_pressButton(uint32_t button) { vx_buttonDown(flipMap(button)); }
void vx_releaseButton(uint32_t button) { vx_buttonUp(flipMap(button)); }
int vx_isButtonDown(uint32_t button) { return (current & flipMap(button)) != 0; }
void vx_setButtonFlip(int horizontal, int vertical) { flip = (vertical != 0) * 2 + (horizontal != 0); }

void vx_latchButtonEvents(void)
{
    framePushed = pushed;
    frameReleased = released;
    pushed = released = 0;
}

// ORs the latched bits back, so the next latch delivers them together with events that arrived
// since.
void vx_unlatchButtonEvents(void)
{
    pushed |= framePushed;
    released |= frameReleased;
    framePushed = frameReleased = 0;
}

void vx_getButtonState(uint32_t* outCurrent, uint32_t* outPushed, uint32_t* outReleased)
{
    if (outCurrent) *outCurrent = current;
    if (outPushed) *outPushed = framePushed;
    if (outReleased) *outReleased = frameReleased;
}

int vx_buttonWasPushed(uint32_t mask) { return ((pushed | framePushed) & mask) != 0; }

void vx_takeSystemButtonEvents(uint32_t* outPushed, uint32_t* outReleased)
{
    if (outPushed) *outPushed = systemPushed;
    if (outReleased) *outReleased = systemReleased;
    systemPushed = systemReleased = 0;
}

uint32_t vx_suspendButtons(void)
{
    uint32_t keep = current & (kButtonMenu | kButtonLock);
    saved = current & ~(uint32_t)(kButtonMenu | kButtonLock);
    current = keep;
    return keep;
}

void vx_resumeButtons(void)
{
    // Example: saved 33 (Left, A) and physical 48 (B, A) give pushed 16 and released 1; A, held
    // throughout, reports nothing.
    current = physical;
    pushed = physical & ~saved;
    released = saved & ~physical;
}

void vx_resetButtons(void)
{
    current = pushed = released = systemPushed = systemReleased = 0;
    queueCount = queueStart = 0;
}

void vx_repressHeldButtons(void)
{
    uint32_t held = current;
    vx_resetButtons();
    // Rising bits press the game buttons before Menu (64); after it they would go to systemPushed.
    for (uint32_t b = 1; b <= kButtonLock; b <<= 1)
        if (held & b) vx_pressButton(b);
}

void vx_setButtonCallback(VXButtonCallback callback, void* userdata, int cap)
{
    queueCallback = callback;
    queueUserdata = userdata;
    if (cap > 30) cap = 30;
    if (cap < 0) cap = 0;
    ButtonEvent* grown = cap ? (ButtonEvent*)realloc(queue, sizeof(ButtonEvent) * 2 * (size_t)cap) : nullptr;
    if (cap == 0) {
        free(queue);
        queue = nullptr;
    } else if (grown == nullptr) {
        // A failed realloc leaves the old block allocated, so it is still freed here.
        cap = 0;  // keep no queue rather than overrun the old one
        free(queue);
        queue = nullptr;
    } else {
        queue = grown;
    }
    capacity = cap;
    // A start kept from the old capacity could point outside the array: 8 is past the end once
    // capacity drops from 8 to 4.
    queueCount = queueStart = 0;
    current = pushed = released = systemPushed = systemReleased = 0;
}

void vx_rebindButtonCallback(VXButtonCallback callback, void* userdata)
{
    if (queueCallback == callback) queueUserdata = userdata;
}

int vx_getButtonQueueSize(void) { return capacity; }

int vx_drainButtonQueue(void)
{
    if (queueCount == 0 || queueCallback == nullptr) return 0;
    for (int i = queueStart; i < queueStart + queueCount; ++i) {
        int r = queueCallback(queue[i].button, queue[i].pressed, queue[i].time, queueUserdata);
        // Neither count nor start has changed, so the next drain begins again with the first event
        // of this half.
        if (r != 0) return r;
    }
    // Switches halves: with capacity 4 the start goes 0, 4, 0.
    queueStart = (uint8_t)(capacity - queueStart);
    queueCount = 0;
    return 0;
}

void vx_freeButtonQueue(void)
{
    free(queue);
    queue = nullptr;
    capacity = 0;
    queueCount = queueStart = 0;
    queueCallback = nullptr;
    queueUserdata = nullptr;
}

}  // extern "C"
