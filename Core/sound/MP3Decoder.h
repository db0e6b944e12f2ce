// MP3Decoder: our own decoder of MPEG-1, MPEG-2 and MPEG-2.5 audio
// Layer III into signed 16-bit PCM, one frame at a time, with the bit
// reservoir. All work memory is allocated when the decoder is made; a frame
// decodes from the reservoir straight into the caller's buffer.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MP3Decoder MP3Decoder;

typedef struct MP3FrameInfo {
    int bitRate;            // bits per second
    int channels;
    int sampleRate;         // Hz
    int bitsPerSample;      // 16
    int outputSamples;      // samples per frame x channels
    int layer;
    int version;            // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
} MP3FrameInfo;

enum {
    kMP3ShortInput     = -1,   // input shorter than the frame's main data
    kMP3Underflow      = -2,   // the frame refers to reservoir data the decoder does not have
    kMP3FreeFormat     = -3,   // free-format frame size not found
    kMP3NullDecoder    = -5,
    kMP3InvalidHeader  = -6,   // also: a frame that needs the reservoir in direct mode
    kMP3NoSideInfo     = -7,
    kMP3BadPart23      = -8,   // part-2-3 length beyond the data left
    kMP3BadHuffman     = -9,
    kMP3DequantFailed  = -10,
    kMP3IMDCTFailed    = -11,
    kMP3SynthFailed    = -12,
};

MP3Decoder* MP3Decoder_new(void);
void MP3Decoder_free(MP3Decoder* decoder);
void MP3Decoder_reset(MP3Decoder* decoder);

// First offset of an 11-bit frame sync (FF followed by E0 or more), or -1.
int MP3_findSync(const uint8_t* bytes, int length);
// Frame length in bytes from header bytes 1-3 (Layer III sizes), or -1.
int MP3_getFrameInfo(uint8_t b1, uint8_t b2, uint8_t b3, int* stereo, int* sampleRate, int* samplesPerFrame);

// Reads the header and side information at *data: the main-data length, or a
// negative code; on success *data and *length move past them.
int MP3Decoder_readFrameHeader(MP3Decoder* decoder, const uint8_t** data, int* length, int* sampleCount);
// Decodes the frame whose header was read last: bytes of PCM written (stereo
// interleaved) or a negative code, with one frame of silence for most codes.
int MP3Decoder_decodeFrame(MP3Decoder* decoder, const uint8_t** data, int* length, int16_t* output, int direct);

int MP3Decoder_getLastFrameInfo(MP3Decoder* decoder, MP3FrameInfo* info);
int MP3Decoder_getNextFrameInfo(MP3Decoder* decoder, const uint8_t* header, MP3FrameInfo* info);

// The decoder's channel count, sample rate and granules of the last header.
int MP3Decoder_getChannels(MP3Decoder* decoder);
int MP3Decoder_getSampleRate(MP3Decoder* decoder);

#ifdef __cplusplus
}
#endif
