/* A small C game for the tests, built into "vxex.so" against the SDK's
 * headers. It reports what it sees on the console as "cgame: ..." lines:
 * its events, the record's system information, the buttons it reads, the
 * synth it plays and the sprites it collides. With "clip.vvs" in its bundle
 * it also plays that video stream and feeds a file player from a callback
 * of silent audio frames. With "main.vxz" in its bundle
 * it is a C game with Lua code: it registers cgame.add for the Lua part and
 * leaves the update to Lua; else it draws every frame itself. */
#include <stdlib.h>
#include "vxapi.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

static GameAPI* vx;
static VUVEdadov* mover;
static VUVEdadov* wall;
static VXSynth* synth;
static int frame;
static LCDVideoStream* stream;
static FileHandle* clip;
static FilePlayer* streamed;
static int streamReads;

/* Silent MPEG audio frames, one byte at a time as asked. */
static int silentAudio(uint8_t* buffer, int count, void* userdata)
{
    int i;
    (void)userdata;
    for (i = 0; i < count; ++i) {
        int at = streamReads++ % 417;
        uint8_t b = at == 0 ? 0xFF : at == 1 ? 0xFB : at == 2 ? 0x90 : 0;
        if (buffer) buffer[i] = b;
    }
    return count;
}

static void startStream(void)
{
    const VXApiVideoStream* vs = vx->graphics->videostream;
    clip = vx->file->open("clip.vvs", kFileReadBundle);
    stream = vs->newStream();
    vs->setFile(stream, clip);
    vx->graphics->video->useScreenContext(vs->getVideoPlayer(stream));
    streamed = vx->sound->fileplayer->newPlayer();
    vx->sound->fileplayer->setStreamSource(streamed, silentAudio, NULL, 0.5f);
    vx->system->logToConsole("cgame: stream source read %d", streamReads > 0);
}

static void say(const char* text) { vx->system->logToConsole("cgame: %s", text); }

static int add(lua_State* L)
{
    (void)L;
    vx->lua->pushInt(vx->lua->getArgInt(1) + vx->lua->getArgInt(2));
    return 1;
}

/* cgame.exitIfAsked: exit(6) from a C function Lua calls, when the bundle
 * has a file "exit_in_function". */
static int exitIfAsked(lua_State* L)
{
    FileStat st;
    (void)L;
    if (vx->file->stat("exit_in_function", &st) == 0) exit(6);
    return 0;
}

static void* exitNow(void* status)
{
    exit((int)(intptr_t)status);
    return NULL;
}

/* For the tests: exit(status) from a thread of the game's own. */
void cgame_exitOnThread(int status)
{
    pthread_t thread;
    if (pthread_create(&thread, NULL, exitNow, (void*)(intptr_t)status) == 0) pthread_detach(thread);
}

static void makeSprites(void)
{
    LCDRect r = {0, 0, 10, 10};
    mover = vx->sprite->newSprite();
    wall = vx->sprite->newSprite();
    vx->sprite->setSize(mover, 10, 10);
    vx->sprite->setSize(wall, 10, 10);
    vx->sprite->setCollideRect(mover, r);
    vx->sprite->setCollideRect(wall, r);
    vx->sprite->moveTo(mover, 100, 105);
    vx->sprite->moveTo(wall, 150, 105);
    vx->sprite->addSprite(mover);
    vx->sprite->addSprite(wall);
}

static void collide(void)
{
    float x = 0, y = 0;
    int count = -1;
    GameCollisionInfo* hits = vx->sprite->moveWithCollisions(mover, 200, 105, &x, &y, &count);
    if (count > 0 && hits != NULL && hits[0].other == wall)
        vx->system->logToConsole("cgame: collided %d at %d normal %d,%d", count, (int)x, hits[0].normal.x,
                                 hits[0].normal.y);
    vx->system->realloc(hits, 0);
}

static int exitInUpdate; /* a file "exit_in_update" in the bundle: exit(4) in the first update */

static int update(void* userdata)
{
    uint32_t current = 0, pushed = 0, released = 0;
    (void)userdata;
    if (exitInUpdate) exit(4);
    vx->graphics->clear(kColorWhite);
    vx->graphics->fillRect(10, 10, 20, 20, kColorBlack);
    vx->system->getButtonState(&current, &pushed, &released);
    if (pushed & kButtonA) {
        say("A pushed");
        synth = vx->sound->synth->newSynth();
        vx->sound->synth->setWaveform(synth, kWaveSine);
        vx->sound->channel->addSource(vx->sound->getDefaultChannel(), (SoundSource*)synth);
        vx->sound->synth->playNote(synth, 440.0f, 1.0f, 0.5f, 0);
        vx->system->logToConsole("cgame: synth playing %d", vx->sound->synth->isPlaying(synth));
    }
    if (++frame == 2) collide();
    if (stream) {
        int width = 0;
        vx->graphics->videostream->update(stream);
        vx->graphics->video->getInfo(vx->graphics->videostream->getVideoPlayer(stream), &width, NULL, NULL, NULL,
                                     NULL);
        vx->system->logToConsole("cgame: stream frames %d bytes %u width %d",
                                 vx->graphics->videostream->getBufferedFrameCount(stream),
                                 (unsigned)vx->graphics->videostream->getBytesRead(stream), width);
    }
    return 1;
}

int eventHandler(GameAPI* api, int event, uint32_t arg)
{
    FileStat st;
    (void)arg;
    vx = api;
    vx->system->logToConsole("cgame: event %d", event);
    if (event == kEventInit) {
        if (vx->file->stat("exit_in_init", &st) == 0) exit(3);
        exitInUpdate = vx->file->stat("exit_in_update", &st) == 0;
        frame = 0;  /* the library may stay loaded from the last launch */
        stream = NULL;
        clip = NULL;
        streamed = NULL;
        streamReads = 0;
        mover = wall = NULL;
        synth = NULL;
        vx->system->logToConsole("cgame: runtime %u", (unsigned)vx->system->getSystemInfo()->runtimeVersion);
        vx->system->logToConsole("cgame: system app %s", vx->systemApp ? "yes" : "no");
        if (vx->file->stat("main.vxz", &st) != 0) {
            vx->system->setUpdateCallback(update, NULL);
            makeSprites();
            if (vx->file->stat("clip.vvs", &st) == 0) startStream();
        }
    }
    if (event == kEventTerminate) {
        vx->sprite->freeSprite(mover);
        vx->sprite->freeSprite(wall);
        vx->sound->synth->freeSynth(synth);
        vx->graphics->videostream->freeStream(stream);
        if (clip) vx->file->close(clip);
        if (streamed) vx->sound->fileplayer->freePlayer(streamed);
        mover = wall = NULL;
        synth = NULL;
        stream = NULL;
        clip = NULL;
        streamed = NULL;
    }
    if (event == kEventInitLua) {
        const char* error = NULL;
        if (!vx->lua->addFunction(add, "cgame.add", &error)) vx->system->logToConsole("cgame: %s", error);
        if (!vx->lua->addFunction(exitIfAsked, "cgame.exitIfAsked", &error))
            vx->system->logToConsole("cgame: %s", error);
    }
    return 0;
}
