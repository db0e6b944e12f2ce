// Stand-in for the font validator until the fonts land: accepts a record
// whose data is set (inline or by pointer). Weak, so the real one replaces it.
#include <stdint.h>

extern "C" __attribute__((weak)) bool LCDFont_validate(void* font, int wide, uint32_t length)
{
    (void)wide;
    (void)length;
    return font != nullptr;
}
