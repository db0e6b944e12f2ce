// IMA ADPCM decoding of the engine's block layout: a u16 block size B, then
// blocks that each restart the predictor (mono: predictor, index, B-4 bytes of
// two samples high nibble first; stereo: two headers, B-8 bytes of one frame
// each, high nibble left). Decoding stops and resumes anywhere in a block.
#pragma once
#include <stdint.h>
#include "foundation/file_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kIMAADPCMReadBufferSize = 16384 };

typedef struct IMAADPCMDecoder {
    uint32_t header;         // bit 0 stereo, bit 1 owns the read buffer, bits 2-17 block size
    int32_t blockPosition;   // bytes of the current block consumed
    int32_t leftPredictor;
    int32_t rightPredictor;  // mono: 0x80000000 while a decoded sample is owed
    int32_t leftIndex;
    int32_t rightIndex;
    const uint8_t* data;     // memory: the blocks; file: the read buffer
    int32_t readOffset;
    int32_t end;             // memory: data length; file: bytes in the read buffer
    FileHandle* file;
} IMAADPCMDecoder;

// Over data in memory that begins with its block-size word.
void IMAADPCM_initDecoder(IMAADPCMDecoder* decoder, const uint8_t* data, int length, int stereo);
// Reads through a 16 KB buffer of its own; the caller attaches a file at the first block.
// 0 when the buffer cannot be had.
int  IMAADPCM_initFileDecoder(IMAADPCMDecoder* decoder, int blockSize, int stereo);
void IMAADPCM_deinit(IMAADPCMDecoder* decoder);
// Decodes up to count bytes (rounded down to even) of 16-bit PCM; the bytes
// written, fewer at the end of the data, 0 on a bad block header.
int  IMAADPCM_decode(IMAADPCMDecoder* decoder, int16_t* output, int count);
// PCM bytes of n bytes of blocks.
int  IMAADPCM_decodedSize(IMAADPCMDecoder* decoder, int n);
// To the start of the block holding a PCM byte position.
void IMAADPCM_seek(IMAADPCMDecoder* decoder, int position);
int  IMAADPCM_getBlockSize(const IMAADPCMDecoder* decoder);

#ifdef __cplusplus
}
#endif
