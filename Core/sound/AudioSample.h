// AudioSample: a reference-counted block of sound data (format, rate, bytes)
// held inline behind its 44-byte header, in outside memory (freed with the
// sample when owned) or as a range of a parent sample's data. Also the PCM
// renderer every sample-playing source goes through.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kFormat8bitMono    = 0,
    kFormat8bitStereo  = 1,
    kFormat16bitMono   = 2,
    kFormat16bitStereo = 3,
    kFormatADPCMMono   = 4,
    kFormatADPCMStereo = 5,
} SoundFormat;

// Bytes of the record before inline data (what AudioSample_sizeForDataLength adds).
enum { kAudioSampleHeaderSize = 44 };

typedef struct AudioSample AudioSample;
struct AudioSample {
    uint32_t word;        // format (bits 0-7), owns data (bit 8), references (bits 9-31, signed)
    int32_t capacity;     // inline bytes; 0 over outside data
    uint32_t sampleRate;  // frames per second; 0 = not initialised
    AudioSample* parent;  // sub-samples: the sample whose data this views
    uint8_t* data;        // null: inline, right behind the header
    uint32_t length;      // bytes
};

static inline int SoundFormat_isStereo(int format) { return format & 1; }
static inline int SoundFormat_isADPCM(int format) { return format == 4 || format == 5; }
// Bytes per PCM frame; ADPCM counts as 16-bit.
static inline int SoundFormat_bytesPerFrame(int format)
{
    return (1 + (format & 1)) * (format >= 2 ? 2 : 1);
}

void AudioSample_init(AudioSample* sample, uint32_t length, int format, uint32_t rate);
void AudioSample_initWithData(AudioSample* sample, uint8_t* data, int format, uint32_t rate, uint32_t length,
                              int ownsData);
size_t AudioSample_sizeForDataLength(uint32_t length);
void AudioSample_retain(AudioSample* sample);
void AudioSample_release(AudioSample* sample);
int  AudioSample_getFormat(AudioSample* sample);
void AudioSample_getData(AudioSample* sample, uint8_t** data, int* format, uint32_t* rate, uint32_t* length);
// Refused (no effect) for ADPCM data; frees previously owned data.
void AudioSample_setData(AudioSample* sample, uint8_t* data, int format, uint32_t rate, uint32_t length,
                         int ownsData);
uint32_t AudioSample_getFrameCount(AudioSample* sample);
// The frame count as the running game sees it (older SDKs count ADPCM differently).
uint32_t AudioSample_getLength(AudioSample* sample);
AudioSample* AudioSample_newSubsample(AudioSample* parent, int startFrame, int endFrame);
// ADPCM to 16-bit PCM in place; 0 when the buffer cannot be had.
int  AudioSample_decompress(AudioSample* sample);

// Renders frames startFrame..endFrame-1 of data into the mix buffers from
// *position at `rate` (16.16, negative plays backwards, growing by rateStep
// per frame), with 4.28 gains ramping to their targets over `count` frames.
// Returns the frames rendered: fewer than count when the range ended.
int SoundSource_renderSampleData(int32_t* left, int32_t* right, int count, const uint8_t* data, int startFrame,
                                 int endFrame, int* position, int format, int32_t rate, int32_t rateStep,
                                 uint16_t* fraction, int32_t* leftGain, int32_t leftTarget, int32_t* rightGain,
                                 int32_t rightTarget);
// Test switch: 0 sends steady forward resampling frame by frame through the
// general loop. Returns the previous setting.
int SoundSource_setSteadyFrames(int on);

#ifdef __cplusplus
}
#endif
