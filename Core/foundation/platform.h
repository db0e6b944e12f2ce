// Host services the runtime calls: logging, null-argument reports, clocks.
// Where a service needs the toolkit it calls a hook the application sets;
// an unset hook does nothing.
#pragma once
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// Levels: 0 plain, 3 warning, 4 error.
void platform_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void platform_logWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void platform_logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "%s: non-NULL value required for argument '%s'"
void platform_reportNullArgument(const char* function, const char* argument);

#ifdef __cplusplus
}
#endif
