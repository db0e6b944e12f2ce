// Stand-in for the GIF writer until it lands: writes nothing and reports
// failure (0). Weak, so the real one replaces it.
#include <stdint.h>

extern "C" __attribute__((weak)) int gif_encodeLZW(void* file, const uint8_t* pixels, const uint8_t* mask, int width,
                                                   int height, int rowbytes)
{
    (void)file; (void)pixels; (void)mask; (void)width; (void)height; (void)rowbytes;
    return 0;
}
