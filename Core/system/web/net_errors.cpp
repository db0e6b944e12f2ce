// Network error texts, and the device web service's host rule that decides
// which requests may carry the device token.
#include "system/web/network.h"
#include "foundation/allocator.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#ifndef VX_SERVICE_HOST
// Used until a host is set, and also by the token rule in kova_isServiceHost.
#define VX_SERVICE_HOST "play.vantorix.net"
#endif

namespace {
// Indexed by the negated code, from 0 "OK" to -22 "Out of memory"; the order is fixed and the
// range check below must match.
const char* const kTexts[] = {
    "OK", "No device", "Busy", "Write error", "Write busy", "Write timeout", "Read error", "Read busy",
    "Read timeout", "Read overflow", "Frame error", "Bad response", "Error response", "Reset timeout",
    "Buffer too small", "Unexpected response", "Not connected to access point", "Not implemented",
    "Connection timed out", "Connection closed", "Permission denied", "Connection failed", "Out of memory",
};
char unknownText[32];  // shared: the next unknown code overwrites it

std::mutex hostMutex;
char* defaultHost = nullptr;  // null: the build's host
}  // namespace

const char* net_getErrorString(int code)
{
    if (code <= 0 && code >= -22) return kTexts[-code];
    // Only the last two digits are shown: -47 gives "47", 404 gives "04".
    long m = code < 0 ? -(long)code : (long)code;
    snprintf(unknownText, sizeof unknownText, "unknown error %c%c", (char)('0' + (m / 10) % 10), (char)('0' + m % 10));
    return unknownText;
}

const char* kova_getDefaultServiceHost(void)
{
    std::lock_guard<std::mutex> lock(hostMutex);
    // The pointer is valid until the next kova_setDefaultServiceHost, which frees it.
    return defaultHost ? defaultHost : VX_SERVICE_HOST;
}

void kova_setDefaultServiceHost(const char* host)
{
    std::lock_guard<std::mutex> lock(hostMutex);
    free(defaultHost);
    defaultHost = host ? strdup(host) : nullptr;
}

int kova_isServiceHost(const char* host, const char* path)
{
    if (host == nullptr || path == nullptr || strncmp(path, "/api/", 5) != 0) return 0;
    std::lock_guard<std::mutex> lock(hostMutex);
    const char* base = defaultHost ? defaultHost : VX_SERVICE_HOST;
    size_t h = strlen(host), b = strlen(base);
    if (h == b) return strcasecmp(host, base) == 0;
    // Accepts subdomains at a dot only. With base "host.tld", "eu.host.tld" has '.' at index 2 and
    // passes; "myhost.tld" has 'y' at index 1 and fails.
    return h > b && host[h - b - 1] == '.' && strcasecmp(host + h - b, base) == 0;
}
