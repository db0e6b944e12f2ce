// Host services, least form: log lines go to stderr until the console sink
// and the error hook of the application exist.
#include "foundation/platform.h"

#include <stdio.h>

static void vlog(int level, const char* fmt, va_list ap)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    fprintf(stderr, "%s%s\n", level == 4 ? "error: " : level == 3 ? "warning: " : "", buf);
}

void platform_log(int level, const char* fmt, ...)
{
    va_list ap; va_start(ap, fmt); vlog(level, fmt, ap); va_end(ap);
}
void platform_logWarning(const char* fmt, ...)
{
    va_list ap; va_start(ap, fmt); vlog(3, fmt, ap); va_end(ap);
}
void platform_logError(const char* fmt, ...)
{
    va_list ap; va_start(ap, fmt); vlog(4, fmt, ap); va_end(ap);
}
void platform_reportNullArgument(const char* function, const char* argument)
{
    platform_logError("%s: non-NULL value required for argument '%s'", function, argument);
}
