// Buffer origins: written by the asset loader on the game thread, read by
// the memory views on theirs, hence the mutex. Frees of images and fonts
// remove their entry; the count lets them skip the mutex while the map is empty.
#include "foundation/buffer_origin.h"

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

static std::mutex originsLock;
static std::atomic<size_t> originCount{0};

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
    origins()[(uintptr_t)buffer] = path;
    originCount.store(origins().size(), std::memory_order_relaxed);
}

void RemoveBufferOrigin(const void* buffer)
{
    if (buffer == nullptr || originCount.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> hold(originsLock);
    origins().erase((uintptr_t)buffer);
    originCount.store(origins().size(), std::memory_order_relaxed);
}

void ClearBufferOrigins(void)
{
    std::lock_guard<std::mutex> hold(originsLock);
    origins().clear();
    originCount.store(0, std::memory_order_relaxed);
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
