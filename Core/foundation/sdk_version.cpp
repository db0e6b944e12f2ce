#include "foundation/sdk_version.h"

uint32_t vx_gameSDKVersion = 0;
