// vantorix.sound.micinput: listening to the microphone (its level) and
// recording it into a sample. The capture callback runs on the thread that
// delivers microphone blocks, holding the platform's microphone guard; the
// game thread changes the recording state only under that same guard, so a
// sample stops being written before it is handed back or released. The end
// of a recording reaches the game through the deferred-callback queue.
#include <stdio.h>
#include <string.h>

#include "foundation/platform.h"
#include "foundation/sdk_version.h"
#include "luahost/game_lua_state.h"
#include "luahost/lua_host.h"
#include "luahost/lua_sound_internal.h"
#include "sound/AudioSample.h"

namespace {

// Shares one running microphone between a level the game polls and a recording into a sample.
// recordToSample asks for access, yields while the prompt is open and goes on in startRecording;
// micInputCallback then appends blocks until the sample is full. A full sample, stopRecording,
// stopListening and a new recording all end in finishRecording, which calls the game's function
// and stops the microphone unless listening goes on. A recording has two halves that must be set
// and cleared together: the Capture fields for the capture thread, and targetObject with
// callbackRef for the game thread.
const char* const kAccessYield = "Microphone access must be requested from vantorix.update()";
// The first is passed to platform_startMicrophone; the second is compared with what that call
// returns.
enum { kMicSource = 3, kHeadsetAnswer = 2 };

// Under the microphone guard (capture thread and game thread).
struct Capture {
    int listening;
    int recording;
    // Borrowed: the sample stays alive through the retain that startRecording puts on its Lua
    // object.
    AudioSample* target;
    unsigned generation;  // one per recording: a late deferred end finds its own
};
Capture capture;
int inputLevel;  // atomic: mean absolute value of the last block

// Game thread only.
LuaProxyObject* targetObject = nullptr;
int callbackRef = LUA_NOREF;
int accessAnswer;  // atomic: the prompt's answer

// Locks for the length of a scope. The scopes here close before the microphone is started or
// stopped and before Lua code runs.
struct Guard {
    Guard() { platform_lockMicrophone(1); }
    ~Guard() { platform_lockMicrophone(0); }
};

void logText(const char* text)
{
    if (lua_hostServices.sendHostMessage != nullptr) lua_hostServices.sendHostMessage(text);
    else fprintf(stderr, "%s\n", text);
}

void finishRecording(lua_State* L);

int finishDeferred(void* userdata)
{
    unsigned generation = (unsigned)(uintptr_t)userdata;
    bool current;
    {
        Guard g;
        // Every finish raises the generation. If recording 4 fills up and the game stops it before
        // this call runs, the count is already 5, and the late end can't cut off the next
        // recording.
        current = capture.generation == generation;
    }
    if (current && gameLuaState != nullptr) finishRecording(gameLuaState);
    return 0;
}

// Writes what fits of count samples into the target; 0 when it is full.
bool record(AudioSample* s, const int16_t* samples, int count)
{
    uint8_t* data = nullptr;
    int format = 0;
    uint32_t rate = 0, length = 0;
    AudioSample_getData(s, &data, &format, &rate, &length);
    if (SoundFormat_isADPCM(format) || data == nullptr) return false;
    int bytesPerFrame = SoundFormat_bytesPerFrame(format);
    uint32_t capacity = s->capacity > 0 ? (uint32_t)s->capacity : 0;
    // Capacity and length are bytes, room is whole frames. With capacity 1000, length 900 and
    // 16-bit mono, room is 50, so a block of 256 is cut to 50 and the result is false. A block
    // that fits exactly returns true, and the next one ends the recording.
    uint32_t room = capacity > length ? (capacity - length) / (uint32_t)bytesPerFrame : 0;
    int n = (uint32_t)count < room ? count : (int)room;
    uint8_t* out = data + length;
    for (int i = 0; i < n; ++i) {
        int16_t v = samples[i];
        // The high byte is the signed 8-bit sample: 0x1234 becomes 0x12.
        uint8_t high = (uint8_t)((uint16_t)v >> 8);
        switch (format) {
        case kFormat8bitMono: *out++ = high; break;
        case kFormat8bitStereo: *out++ = high; *out++ = high; break;
        case kFormat16bitMono: memcpy(out, &v, 2); out += 2; break;
        default: memcpy(out, &v, 2); memcpy(out + 2, &v, 2); out += 4; break;
        }
    }
    s->length = length + (uint32_t)(n * bytesPerFrame);
    return n == count;
}

int micInputCallback(void*, int16_t* samples, int count)
{
    // The delivering thread holds the microphone guard.
    if (capture.listening && count > 0) {
        int64_t sum = 0;
        // Widened to int before negating, so -32768 counts as 32768. Samples 100 and -300 give a
        // level of 200.
        for (int i = 0; i < count; ++i) sum += samples[i] < 0 ? -(int)samples[i] : samples[i];
        __atomic_store_n(&inputLevel, (int)(sum / count), __ATOMIC_RELAXED);
    }
    if (!capture.recording) return capture.listening ? 1 : 0;
    if (capture.target == nullptr || !record(capture.target, samples, count)) {
        // Cleared at once so later blocks don't queue a second end. The rest waits for the game
        // thread, because Lua can't be called from here.
        capture.recording = 0;
        if (lua_hostServices.queueCallback != nullptr)
            lua_hostServices.queueCallback(finishDeferred, (void*)(uintptr_t)capture.generation);
    }
    return capture.listening || capture.recording ? 1 : 0;
}

void stopUnlessListening()
{
    bool listening;
    {
        Guard g;
        listening = capture.listening != 0;
    }
    if (!listening) platform_stopMicrophone();
}

// Hands the recorded sample to the game's callback and lets it go.
void finishRecording(lua_State* L)
{
    // The state moves into locals and is cleared before the callback runs, so a stopRecording call
    // inside the callback finds no recording and doesn't finish this one twice.
    LuaProxyObject* object = targetObject;
    {
        Guard g;
        capture.target = nullptr;
        capture.recording = 0;
        // Makes an end that is already queued for this recording do nothing.
        ++capture.generation;
    }
    targetObject = nullptr;
    int ref = callbackRef;
    callbackRef = LUA_NOREF;
    if (object != nullptr) {
        int top = lua_gettop(L);
        if (ref != LUA_NOREF && lua_rawgeti(L, LUA_REGISTRYINDEX, ref) == LUA_TFUNCTION) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, object->anchor);
            // A protected call: an error in the game's function is reported and the cleanup below
            // still runs.
            if (lua_pcallWithErrorHandler(L, 1, 0) != 0 && lua_hostServices.captureLuaError != nullptr)
                lua_hostServices.captureLuaError();
        }
        lua_settop(L, top);
        if (LuaProxyObject_retainCount(object) > 0) lua_release(L, object);
    }
    if (ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    stopUnlessListening();
}

// Stored with release and read with acquire after the yield, as the answer may come from another
// thread.
void answer(int allowed, void*) { __atomic_store_n(&accessAnswer, allowed ? 1 : 0, __ATOMIC_RELEASE); }

// 2 allowed, 1 refused, 0 the prompt is open.
int askAccess(const char* message)
{
    // A host without a prompt counts as allowed.
    if (lua_hostServices.requestMicrophoneAccess == nullptr) return 2;
    // Reset before the request, so an answer that arrives during it isn't overwritten.
    __atomic_store_n(&accessAnswer, 0, __ATOMIC_RELEASE);
    int r = lua_hostServices.requestMicrophoneAccess(message, answer, nullptr);
    return r == 2 ? 2 : (r == 0 ? 0 : 1);
}

void setYieldReason(const char* text)
{
    if (lua_hostServices.setLoadYieldMessage != nullptr) lua_hostServices.setLoadYieldMessage(text);
}

int requestAccessAfterPrompt(lua_State* L, int, lua_KContext)
{
    lua_pushboolean(L, __atomic_load_n(&accessAnswer, __ATOMIC_ACQUIRE));
    return 1;
}

int micRequestAccess(lua_State* L)
{
    int r = askAccess(luaL_optstring(L, 1, nullptr));
    // The coroutine resumes in requestAccessAfterPrompt, which returns the stored answer.
    if (r == 0) return lua_yieldk(L, 0, 0, requestAccessAfterPrompt);
    lua_pushboolean(L, r == 2);
    return 1;
}

// Steps 3 to 5 of a recording, once access is known.
int startRecording(lua_State* L, bool allowed)
{
    // Removes the message micRecordToSample set for the yield.
    setYieldReason(nullptr);
    if (!allowed) {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (lua_type(L, 2) != LUA_TFUNCTION)
        return luaL_error(L, "The second argument to recordToSample() should be a completion callback function");
    // Checked again because the sample may have been freed while the prompt was open.
    LuaProxyObject* object = (LuaProxyObject*)luaL_checkudata(L, 1, kLuaSampleClass);
    if (object->object == nullptr) return luaL_argerror(L, 1, "the sample was freed");
    // Another recording may have started during the prompt.
    if (targetObject != nullptr) finishRecording(L);
    // Keeps the sample object from being collected while the capture thread writes into it;
    // finishRecording gives the retain back.
    lua_retain(L, object);
    lua_pushvalue(L, 2);
    targetObject = object;
    callbackRef = luaL_ref(L, LUA_REGISTRYINDEX);
    bool running;
    {
        Guard g;
        AudioSample* s = (AudioSample*)object->object;
        // Recording overwrites from the start, as record appends at length.
        s->length = 0;
        // Must be read before recording is set below, or the microphone would seem to be running
        // already and never be started.
        running = capture.listening || capture.recording;
        capture.target = s;
        capture.recording = 1;  // before the capture starts: its first block records
    }
    // A failed start undoes both halves, the retain and the reference, and returns false without
    // calling the game's function.
    if (!running && platform_startMicrophone(micInputCallback, nullptr, kMicSource) == 0) {
        {
            Guard g;
            capture.target = nullptr;
            capture.recording = 0;
            ++capture.generation;
        }
        targetObject = nullptr;
        luaL_unref(L, LUA_REGISTRYINDEX, callbackRef);
        callbackRef = LUA_NOREF;
        lua_release(L, object);
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int recordAfterPrompt(lua_State* L, int, lua_KContext)
{
    return startRecording(L, __atomic_load_n(&accessAnswer, __ATOMIC_ACQUIRE) != 0);
}

int micRecordToSample(lua_State* L)
{
    luaL_checkudata(L, 1, kLuaSampleClass);
    // Fixes the positions that startRecording reads after the yield; a missing message becomes
    // nil.
    lua_settop(L, 3);
    if (targetObject != nullptr) finishRecording(L);
    int r = askAccess(lua_tostring(L, 3));
    if (r == 0) {
        setYieldReason(kAccessYield);
        return lua_yieldk(L, 0, 0, recordAfterPrompt);
    }
    return startRecording(L, r == 2);
}

int micStopRecording(lua_State* L)
{
    if (targetObject != nullptr) finishRecording(L);
    else stopUnlessListening();
    return 0;
}

int micStartListening(lua_State* L)
{
    if (!lua_isnone(L, 1)) logText("The startListening() source argument has no effect in the simulator");
    bool was;
    {
        Guard g;
        // Remembered so that a failed start puts back the former state. Listening is set before
        // the start so the first block is measured.
        was = capture.listening != 0;
        capture.listening = 1;
    }
    int r = platform_startMicrophone(micInputCallback, nullptr, kMicSource);
    if (r == 0) {
        Guard g;
        capture.listening = was ? 1 : 0;
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    lua_pushstring(L, r == kHeadsetAnswer ? "headset" : "device");
    return 2;
}

int micStopListening(lua_State* L)
{
    {
        Guard g;
        capture.listening = 0;
    }
    // Stops the microphone even during a recording, which is why that recording is finished next.
    platform_stopMicrophone();
    if (targetObject != nullptr) finishRecording(L);
    __atomic_store_n(&inputLevel, 0, __ATOMIC_RELAXED);
    return 0;
}

int micGetLevel(lua_State* L)
{
    // The full range of 0 to 32768 becomes 0.0 to 1.0.
    lua_pushnumber(L, __atomic_load_n(&inputLevel, __ATOMIC_RELAXED) / 32768.0);
    return 1;
}

int micGetSource(lua_State* L)
{
    int headphones = 0, microphone = 0;
    platform_getHeadphoneState(&headphones, &microphone);
    lua_pushstring(L, microphone ? "headset" : "device");
    return 1;
}

const luaL_Reg kMicFunctions[] = {
    {"requestAccess", micRequestAccess, 30100},
    {"recordToSample", micRecordToSample, 0},
    {"stopRecording", micStopRecording, 0},
    {"startListening", micStartListening, 0},
    {"stopListening", micStopListening, 0},
    {"getLevel", micGetLevel, 0},
    {"getSource", micGetSource, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void lua_registerMicInput(lua_State* L)
{
    registerStaticClass(L, "vantorix.sound.micinput", kMicFunctions, nullptr);
}

void lua_micSampleCollected(void* sample)
{
    // Once the guard is released the capture thread no longer holds the sample, so sampleGC can
    // release it.
    Guard g;
    if (capture.target != sample) return;
    capture.target = nullptr;
    capture.recording = 0;
    ++capture.generation;
}

void lua_resetMicInput(void)
{
    {
        Guard g;
        bool running = capture.listening || capture.recording;
        capture.listening = capture.recording = 0;
        capture.target = nullptr;
        ++capture.generation;
        if (!running) {
            // Dropped without a release or unref, since no Lua state is at hand, and the game's
            // function isn't called.
            targetObject = nullptr;
            callbackRef = LUA_NOREF;
            return;
        }
    }
    targetObject = nullptr;
    callbackRef = LUA_NOREF;
    __atomic_store_n(&inputLevel, 0, __ATOMIC_RELAXED);
    platform_stopMicrophone();
}

}  // extern "C"
