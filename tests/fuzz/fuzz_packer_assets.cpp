// The packer's conversions of a developer's files: WAV files (a RIFF head
// around fuzzed chunks, or bytes as they come), PNG bytes, image-table cell
// sizes and video frames. Each gives a compiled file or a vxpack::Error; a sample holds
// whole frames of the format its header names.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pack.h"
#include "pack_assets.h"

namespace {

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s.push_back((char)(v >> (8 * i)));
}

void checkSample(const std::string& file)
{
    if (file.size() < 16 || memcmp(file.data(), "Vantorix AUD", 12) != 0) abort();
    int format = (uint8_t)file[15];
    size_t data = file.size() - 16;
    if (format > 5) abort();
    if (format < 4) {
        size_t frame = (size_t)((format & 1) + 1) * (format >= 2 ? 2 : 1);
        if (data % frame != 0) abort();
    } else if (data > 0 && data < 2) {
        abort();  // ADPCM data starts with its block size
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t how = data[0];
    std::string body((const char*)data + 1, size - 1);
    try {
        switch (how % 4) {
        case 0: {
            std::string wav = "RIFF";
            put32(wav, (uint32_t)body.size() + 4);
            wav += "WAVE" + body;
            checkSample(vxpack::sampleFile((how & 8) ? body : wav, "fuzz.wav", (how & 4) != 0));
            break;
        }
        case 1: vxpack::imageFile(body, "fuzz.png", (how & 4) != 0); break;
        case 3: vxpack::videoFile({{"1.png", body}, {"2.png", body}}, 30, "fuzz-video-30"); break;
        default: vxpack::imageTableFile(body, 1 + (how >> 5), 1 + ((how >> 2) & 7), "fuzz-table.png", how & 8); break;
        }
    } catch (const vxpack::Error&) {
    }
    return 0;
}
