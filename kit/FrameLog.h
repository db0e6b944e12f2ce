// The frame-time log for measurements: with VX_FRAME_LOG naming a file, each
// frame's start is appended as one line of wall-clock microseconds (so a
// script can put it beside the moment it started the process). Off, and one
// branch a frame, when the variable is unset.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace VWX {

inline void LogFrameStart()
{
    static const int fd = [] {
        const char* path = std::getenv("VX_FRAME_LOG");
        return path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    if (fd < 0)
        return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%lld\n",
                                static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    // One write a line: the process may be ended by a signal at any frame.
    if (n > 0 && write(fd, line, size_t(n)) < 0) {
    }
}

} // namespace VWX
