// The two date text parsers over arbitrary text: a failure leaves the
// record untouched; a success has a month from 1 to 12.
#include "foundation/datetime.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    DateTime d, before;
    memset(&d, 0xA5, sizeof d);
    before = d;
    if (vx_parseISO8601DateTime(text, &d)) {
        if (d.month < 1 || d.month > 12 || d.weekday > 7)
            abort();
    } else if (memcmp(&d, &before, sizeof d) != 0) {
        abort();
    }
    memset(&d, 0xA5, sizeof d);
    if (vx_parseAsctimeDate(text, &d)) {
        if (d.month < 1 || d.month > 12 || d.weekday < 1 || d.weekday > 7)
            abort();
    } else if (memcmp(&d, &before, sizeof d) != 0) {
        abort();
    }
    free(text);
    return 0;
}
