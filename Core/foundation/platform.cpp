// Host services: the log and the hooks. A log line is formatted into a
// 1024-byte host block, or one of exactly the needed size when longer, and
// handed to the console sink; with no sink it goes to stderr. Lines that
// cannot be allocated are dropped. Hooks are atomics: any thread may log.
#include "foundation/platform.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

std::atomic<platform_ConsoleSink> consoleSink{nullptr};
std::atomic<platform_Hook> errorHook{nullptr};
std::atomic<platform_Hook> displayHook{nullptr};

// Well-formed UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool validUTF8(const unsigned char* s)
{
    while (*s) {
        unsigned c = *s++;
        if (c < 0x80) continue;
        int n;
        unsigned cp, min;
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; min = 0x10000; }
        else return false;
        for (int i = 0; i < n; ++i) {
            if ((*s & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*s++ & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

}  // namespace

extern "C" {

void platform_logText(int level, const char* text)
{
    if (text == nullptr || !validUTF8((const unsigned char*)text)) text = "";
    platform_ConsoleSink sink = consoleSink.load();
    if (sink) sink(level, text);
    else fprintf(stderr, "%s\n", text);
}

void platform_logv(int level, const char* fmt, va_list ap)
{
    if (fmt == nullptr) return;
    va_list again;
    va_copy(again, ap);
    char* buf = (char*)malloc(1024);
    if (buf == nullptr) { va_end(again); return; }
    int len = vsnprintf(buf, 1024, fmt, ap);
    if (len < 0) { free(buf); va_end(again); return; }
    if (len >= 1024) {
        free(buf);
        buf = (char*)malloc((size_t)len + 1);
        if (buf == nullptr) { va_end(again); return; }
        vsnprintf(buf, (size_t)len + 1, fmt, again);
    }
    va_end(again);
    platform_logText(level, buf);
    free(buf);
}

void platform_log(int level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    platform_logv(level, fmt, ap);
    va_end(ap);
}

void platform_logWarning(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    platform_logv(3, fmt, ap);
    va_end(ap);
}

void platform_logError(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    platform_logv(4, fmt, ap);
    va_end(ap);
}

void platform_logWarningText(void* userdata, const char* text, int continued)
{
    (void)userdata;
    (void)continued;
    if (text) platform_logText(3, text);
}

void platform_logErrorText(const char* text)
{
    platform_logText(4, text);
    platform_callErrorHook(1);
}

void platform_reportNullArgument(const char* function, const char* argument)
{
    char buf[1024];
    snprintf(buf, sizeof buf, "%s: non-NULL value required for argument '%s'",
             function ? function : "(null)", argument ? argument : "(null)");
    platform_logText(4, buf);
    platform_callErrorHook(1);
}

void platform_setConsoleSink(platform_ConsoleSink sink) { consoleSink.store(sink); }
void platform_setErrorHook(platform_Hook hook) { errorHook.store(hook); }
void platform_setDisplayHook(platform_Hook hook) { displayHook.store(hook); }

void platform_callErrorHook(int value)
{
    platform_Hook h = errorHook.load();
    if (h) h(value);
}

void platform_callDisplayHook(int value)
{
    platform_Hook h = displayHook.load();
    if (h) h(value);
}

// Written at program start, before any other thread runs, then only read.
platform_RuntimeHooks platform_runtimeHooks = {};

void platform_setRuntimeHooks(const platform_RuntimeHooks* hooks)
{
    platform_runtimeHooks = hooks ? *hooks : platform_RuntimeHooks{};
}

LCDBitmap* platform_getDebugBitmap(void)
{
    return platform_runtimeHooks.debugBitmap ? platform_runtimeHooks.debugBitmap() : nullptr;
}

}  // extern "C"
