// Compiled-asset files from outside: the input is one asset file of the
// bundle, held in memory behind the file backend, and loaded as every kind; whatever loads must
// keep its planes inside the block it came in.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "foundation/allocator.h"
#include "foundation/asset_reader.h"
#include "foundation/file.h"
#include "foundation/buffer_origin.h"
#include "memory_backend.h"

namespace {

void setUp()
{
    // The input is a file in memory: no disk write per run.
    vx_fileSetBackend(memfs::backend());
    vx_fileSetBundlePath("/Games/F.vxx");
}

uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Touches every byte the bitmap's own header claims, so ASan sees an overread.
uint32_t touchBitmap(const uint8_t* b)
{
    uint32_t rowbytes = rd16(b + 4), height = rd16(b + 2);
    uint32_t planes = rowbytes * height * ((b[14] & 1) ? 2 : 1);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 16 + planes; i++)
        sum += b[i];
    return sum;
}

volatile uint32_t sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    memfs::files()["/Games/F.vxx/a.vxi"].assign((const char*)data, size);
    for (int kind : { kAssetImage, kAssetImageTable, kAssetStrings, kAssetAudio, kAssetRaw, kAssetArchive }) {
        int n = 0;
        uint8_t* block = (uint8_t*)vx_loadDataAtPath("a.vxi", kind, &n);
        if (block == nullptr)
            continue;
        if (kind == kAssetImage) {
            sink = touchBitmap(block);
        } else if (kind == kAssetImageTable) {
            uint32_t count = rd16(block);
            const uint8_t* cells = block + 4 + 4 * count;
            uint32_t start = 0;
            for (uint32_t i = 0; i < count; i++) {
                uint32_t end;
                memcpy(&end, block + 4 + 4 * i, 4);
                sink = touchBitmap(cells + start);
                start = end;
            }
        }
        RemoveBufferOrigin(block);  // as the owners of loaded blocks do
        vx_free(block);
    }
    // Into a table of two 64-byte cells, as the graphics code lays them out.
    uint8_t table[4 + 8 + 2 * 80] = {};
    table[0] = 2;
    table[2] = 2;
    uint32_t e0 = 80, e1 = 160;
    memcpy(table + 4, &e0, 4);
    memcpy(table + 8, &e1, 4);
    if (int cells = loadImageIntoBuffer("a.vxi", (LCDBitmapTable*)table, 2)) {
        uint32_t start = 0;
        for (int i = 0; i < cells; i++) {
            sink = touchBitmap(table + 12 + start);
            start = i == 0 ? e0 : e1;
        }
    }
    int w, h, c;
    vx_openImageAsset("a.vxi", &w, &h, &c);
    return 0;
}
