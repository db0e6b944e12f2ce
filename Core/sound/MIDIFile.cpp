// Standard MIDI File loader: notes become track notes at one step per tick,
// controllers become control signals, pitch bend the track's bend lane, and
// the first tempo at tick 0 sets the sequence tempo. Reads through a small
// buffered reader; any short read sets the error flag, which ends the chunk
// and makes the result 0. Meta and sysex lengths are variable-length numbers.
#include <string.h>

#include "foundation/file.h"
#include "foundation/platform.h"
#include "sound/SoundSequence.h"
#include "sound/midifile_internal.h"
#include "sound/sound_internal.h"

namespace {

// The registered parameter selected by controllers 101/100; kept across loads.
int rpnMSB = 0, rpnLSB = 0;

// Buffered forward reader over either source. The error flag is sticky: the number readers return
// 0 or a partial value after a short read, so callers test the flag before using a result.
struct Reader {
    FileHandle* file = nullptr;     // or the memory image below
    const uint8_t* mem = nullptr;
    int64_t size = 0;               // bytes in the file or image
    int64_t bufStart = 0;           // file offset of buf[0]
    int bufLen = 0, bufPos = 0;
    bool error = false;
    uint8_t buf[1024];

    int64_t position() const { return bufStart + bufPos; }

    // Returns 0 on failure, which is also a valid byte; only the flag tells them apart.
    int byte()
    {
        if (bufPos >= bufLen && !refill()) {
            error = true;
            return 0;
        }
        return buf[bufPos++];
    }
    // Call it only when the buffer is used up: the next window starts at bufStart + bufLen, so
    // unread bytes would be lost. For a file this is also where the handle already stands, so no
    // seek is needed.
    bool refill()
    {
        int64_t at = bufStart + bufLen;
        if (at >= size) return false;
        bufStart = at;
        bufPos = bufLen = 0;
        int64_t n = size - at < (int64_t)sizeof buf ? size - at : (int64_t)sizeof buf;
        if (mem) {
            memcpy(buf, mem + at, (size_t)n);
            bufLen = (int)n;
        } else {
            int got = vx_fileRead(file, buf, (unsigned)n);
            // A short read is accepted as it is; the next refill carries on right after the bytes
            // received.
            bufLen = got > 0 ? got : 0;
        }
        return bufLen > 0;
    }
    // Skips n bytes; past the end is a short read.
    void skip(int64_t n)
    {
        if (n <= bufLen - bufPos) {
            bufPos += (int)n;
            return;
        }
        int64_t to = position() + n;
        if (to > size) {
            to = size;
            error = true;
        }
        // The handle stands at the end of the buffered window, not at position(), so leaving the
        // window needs a real seek.
        if (file && vx_fileSeek(file, (int)to, 0) < 0) error = true;
        bufStart = to;
        bufLen = bufPos = 0;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | (uint32_t)byte();
        return error ? 0 : v;
    }
    uint16_t u16()
    {
        int hi = byte(), lo = byte();
        return error ? 0 : (uint16_t)(hi << 8 | lo);
    }
    // A variable-length number of at most 5 bytes, first byte already read.
    uint32_t vlq(int first)
    {
        // Seven bits per byte, high group first, while bit 7 is set. 0x81 0x48 gives 1 * 128 + 72
        // = 200.
        uint32_t v = (uint32_t)first & 0x7F;
        for (int i = 1; i < 5 && (first & 0x80) && !error; ++i) {
            first = byte();
            v = v << 7 | ((uint32_t)first & 0x7F);
        }
        return v;
    }
};

// State of one load. tick and status restart with each track chunk, while slots and the header
// fields last for the whole load.
struct Loader {
    Reader& r;
    SoundSequence* sequence;
    int format = 0, trackCount = 0, division = 0;
    int chunk = 0;                  // track chunks met
    SequenceTrack* slots[16] = {};  // format 0: one per channel
    SequenceTrack* track = nullptr;
    uint32_t tick = 0;
    int status = 0;                 // running status byte, 0 when cleared
};

void noteOn(SequenceTrack* t, uint32_t tick, int note, int velocity)
{
    if (t == nullptr) {
        platform_reportNullArgument("noteOn", "track");
        return;
    }
    // The length of 1 is provisional; noteOff overwrites it once the end is known. Velocity is
    // scaled to 0..1, so 127 becomes 1.0.
    SequenceTrack_addNoteEvent(t, tick, 1, (float)note, (float)(velocity / 127.0));
    // polyphony records the highest number of notes open at the same time.
    if (++t->openNotes > t->polyphony) t->polyphony = t->openNotes;
}

void noteOff(SequenceTrack* t, uint32_t tick, int note)
{
    if (t == nullptr) {
        platform_reportNullArgument("noteOff", "track");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> g(soundLib.mutex);
        // Searches from the end, so the match nearest the end of the list gets the length.
        // Velocity 0 entries are skipped because they are the unmatched note-offs added at the
        // bottom of this function.
        for (int i = t->noteCount - 1; i >= 0; --i) {
            SequenceNote* n = &t->notes[i];
            if (n->note != (float)note || n->velocity == 0.0f) continue;
            // A note that starts at step 480 and ends at tick 720 gets length 240; an end at or
            // before the start gives 0, not a wrapped unsigned value.
            n->length = tick > n->step ? tick - n->step : 0;
            if (t->length != kTrackLengthUnknown && tick > t->length) t->length = tick;
            --t->openNotes;
            return;
        }
    }
    // No start was found, so the note-off is kept as an event of its own with length 0 and
    // velocity 0.
    SequenceTrack_addNoteEvent(t, tick, 0, (float)note, 0.0f);
    --t->openNotes;
}

void setBendRange(SequenceTrack* t, float range)
{
    t->pitchBendRange = range;
    // The track keeps its own copy as well, so the range is known even with no instrument
    // attached.
    if (t->instrument) SynthInstrument_setPitchBendRange(t->instrument, range);
}

void controller(Loader& L, int c, int v)
{
    SequenceTrack* t = L.track;
    if (c == 101) rpnMSB = v;
    else if (c == 100) rpnLSB = v;
    else if ((c == 6 || c == 38) && rpnMSB == 0 && rpnLSB == 0) {
        if (t == nullptr) return;
        // Controller 6 sets whole semitones and 38 hundredths, each keeping the other part. From
        // 2.25, controller 6 with 12 gives 12.25, then controller 38 with 50 gives 12.5.
        float whole = (float)(int)t->pitchBendRange;
        if (c == 6) setBendRange(t, (float)v + (t->pitchBendRange - whole));
        else setBendRange(t, whole + (float)v / 100.0f);
    } else {
        // Data entry for any other registered parameter also ends up here, as an ordinary
        // controller signal.
        ControlSignal* s = SequenceTrack_getSignalForController(t, c, 1);
        if (s) ControlSignal_addEvent(s, (int)L.tick, 0, (float)v);
    }
}

void event(Loader& L)
{
    Reader& r = L.r;
    // Events store the time since the one before, so the absolute tick is a running sum.
    L.tick += r.vlq(r.byte());
    int b = r.byte();
    if (r.error) return;
    // Without bit 7 the byte is already the first data byte and the last status still applies.
    // Either way b holds the first byte after the status from here on.
    if (b & 0x80) {
        L.status = b;
        b = r.byte();
    }
    int type = L.status & 0xF0, channel = L.status & 0x0F;
    if (L.status >= 0xF0) type = L.status;
    else if (L.format == 0 && L.status != 0) L.track = L.slots[channel];
    switch (type) {
    case 0x90: {
        int v = r.byte();
        if (r.error) return;
        if (v > 0) noteOn(L.track, L.tick, b, v);
        else noteOff(L.track, L.tick, b);
        break;
    }
    case 0x80:
        r.byte();
        if (!r.error) noteOff(L.track, L.tick, b);
        break;
    case 0xA0: r.byte(); break;
    case 0xC0:
    // Program change and channel pressure have a single data byte, already in b, so nothing is
    // left to read.
    case 0xD0: break;
    case 0xB0: {
        int v = r.byte();
        if (!r.error) controller(L, b, v);
        break;
    }
    case 0xE0: {
        int m = r.byte();
        if (r.error) break;
        ControlSignal* s = SequenceTrack_getPitchBendSignal(L.track);
        // b holds the low seven bits and m the high seven. 64 and 0 give 8192, which maps to 0; 0
        // and 0 map to -1; 127 and 127 to just under 1.
        if (s) ControlSignal_addEvent(s, (int)L.tick, 0, (float)(((m << 7 | b) - 8192) / 8192.0));
        break;
    }
    case 0xFF: {
        // For a meta event b is its type and the length follows. End of track gets no case of its
        // own, since trackChunk stops by chunk length.
        uint32_t len = r.vlq(r.byte());
        if (b == 0x51 && len >= 3 && !r.error) {
            uint32_t us = (uint32_t)r.byte() << 16;
            us |= (uint32_t)r.byte() << 8;
            us |= (uint32_t)r.byte();
            // Three bytes are used; the rest of the declared length must still be passed over to
            // reach the next event.
            r.skip(len - 3);
            // Division 0 would give a tempo of 0, which stops the step clock: ignored.
            float tempo = us > 0 ? (float)(60000000.0 / us * (double)(float)L.division / 60.0) : 0.0f;
            // Tempo is in steps per second: 500000 microseconds per quarter at division 480 is 120
            // * 480 / 60 = 960. Tempo events after tick 0 are read but not applied.
            if (!r.error && L.tick == 0 && tempo > 0.0f) SoundSequence_setTempo(L.sequence, tempo);
        } else {
            r.skip(len);
        }
        // Running status does not survive a meta event; the next event must bring its own status
        // byte.
        L.status = 0;
        break;
    }
    default:
        if (type >= 0xF0) {  // sysex and other system events: a length, then data
            // There is no type byte here, so b is already the first byte of the length.
            r.skip(r.vlq(b));
            L.status = 0;
        }
        break;  // a data byte with no running status: dropped
    }
}

bool trackChunk(Loader& L, uint32_t length)
{
    if (L.format == 1) {
        if (L.chunk >= L.trackCount) return false;  // more chunks than declared
        SequenceTrack* t = SequenceTrack_new();
        if (t == nullptr) return false;
        SoundSequence_setTrackAtIndex(L.sequence, t, L.chunk);
        // Comparing the pointers shows whether the sequence took the track, and this must be known
        // before the local reference is dropped. L.track is then a borrowed pointer.
        bool placed = SoundSequence_getTrackAtIndex(L.sequence, L.chunk) == t;
        SequenceTrack_release(t);  // the sequence holds it now
        if (!placed) return false;
        L.track = t;
    } else if (L.format != 0) {
        // Other formats get no track: their events are still parsed, but notes are reported and
        // dropped.
        L.track = nullptr;
    }
    ++L.chunk;
    L.tick = 0;
    L.status = 0;
    // The limit is checked between events, so an event that begins inside the chunk is read whole.
    int64_t end = L.r.position() + length;
    while (L.r.position() < end && !L.r.error) event(L);
    return true;
}

// Wants a sequence with no tracks. On failure it returns 0 without removing tracks already added.
int load(SoundSequence* sequence, Reader& r)
{
    if (sequence == nullptr || sequence->trackCount > 0) return 0;
    uint8_t id[4];
    for (uint8_t& c : id) c = (uint8_t)r.byte();
    uint32_t headerLength = r.u32();
    // The minimum of 6 also keeps headerLength - 6 below from wrapping.
    if (r.error || memcmp(id, "MThd", 4) != 0 || headerLength < 6) return 0;
    Loader L{r, sequence};
    L.format = r.u16();
    L.trackCount = r.u16();
    L.division = r.u16();
    r.skip(headerLength - 6);
    r.error = false;
    // All sixteen tracks are made up front, even for channels that never play, so event() can
    // index the slots by channel.
    if (L.format == 0)
        for (SequenceTrack*& slot : L.slots) slot = SoundSequence_addTrack(sequence);
    // Each pass needs an eight-byte chunk head. Three stray bytes after the last chunk therefore
    // count as a short read and make the result 0.
    while (r.position() < r.size && !r.error) {
        for (uint8_t& c : id) c = (uint8_t)r.byte();
        uint32_t length = r.u32();
        if (r.error) break;
        if (memcmp(id, "MTrk", 4) != 0) {
            r.skip(length);
            continue;
        }
        if (!trackChunk(L, length)) return 0;
    }
    return r.error ? 0 : 1;
}

}  // namespace

extern "C" {

int SoundSequence_loadMIDIBytes(SoundSequence* sequence, const uint8_t* bytes, size_t length)
{
    Reader r;
    r.mem = bytes;
    // Null bytes become an empty image, so the first read fails and load returns 0.
    r.size = bytes ? (int64_t)length : 0;
    return load(sequence, r);
}

int SoundSequence_loadMIDIFile(SoundSequence* sequence, const char* path)
{
    if (sequence == nullptr || sequence->trackCount > 0 || path == nullptr) return 0;
    FileHandle* f = vx_fileOpen(path, kFileReadBundle);
    if (f == nullptr) return 0;
    Reader r;
    r.file = f;
    int end = vx_fileSeek(f, 0, 2) >= 0 ? vx_fileTell(f) : -1;
    int result = 0;
    // The handle must be back at 0, because the reader assumes it stands at bufStart, which begins
    // at 0.
    if (end >= 0 && vx_fileSeek(f, 0, 0) >= 0) {
        r.size = end;
        result = load(sequence, r);
    }
    // Every path after a successful open passes here; the reader borrows the handle and never
    // closes it.
    vx_fileClose(f);
    return result;
}

}  // extern "C"
