// The read-error text, which is also the interpreter's: a text chunk whose
// reader failed fails to load with this reason.
#include "foundation/read_error.h"

#include "lua.h"

#include <stdarg.h>
#include <stdio.h>

static char readError[256];

void vx_setReadError(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(readError, sizeof readError, fmt, ap);
    va_end(ap);
}

const char* vx_getReadError(void) { return readError[0] ? readError : nullptr; }

void vx_clearReadError(void) { readError[0] = '\0'; }

namespace {
[[maybe_unused]] const bool installed = (lua_setreaderrorhooks(vx_clearReadError, vx_getReadError), true);
}
