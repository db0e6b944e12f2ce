// Buffer origins: written by the asset loader on the game thread, read by
// the memory views on theirs, hence the mutex.
#include "foundation/buffer_origin.h"

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <mutex>
#include <string>

static std::mutex originsLock;

static std::map<uintptr_t, std::string>& origins()
{
    static std::map<uintptr_t, std::string> map;
    return map;
}

void AddBufferOrigin(const void* buffer, const char* path)
{
    if (buffer == nullptr || path == nullptr)
        return;
    std::lock_guard<std::mutex> hold(originsLock);
    origins().emplace((uintptr_t)buffer, path);
}

void ClearBufferOrigins(void)
{
    std::lock_guard<std::mutex> hold(originsLock);
    origins().clear();
}

int GetBufferOrigin(const void* buffer, char* out, size_t size)
{
    std::lock_guard<std::mutex> hold(originsLock);
    auto it = origins().find((uintptr_t)buffer);
    if (it == origins().end())
        return 0;
    if (out != nullptr && size > 0)
        snprintf(out, size, "%s", it->second.c_str());
    return 1;
}
