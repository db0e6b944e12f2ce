// An in-memory FileBackend for the video and GIF tests and the video fuzz
// target: files are byte strings by device path, and writes can be made to
// fail after a byte budget. Header-only so the fuzz target can share it.
#pragma once
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file.h"

namespace memfile {

struct Handle {
    std::string* data;
    long pos;
};

inline std::map<std::string, std::string>& files()
{
    static std::map<std::string, std::string> f;
    return f;
}
// Bytes that writes may still put out; negative: no limit.
inline long& writeBudget()
{
    static long budget = -1;
    return budget;
}
inline int& openCount()
{
    static int n = 0;
    return n;
}
// Every read as (position, length asked).
inline std::vector<std::pair<long, unsigned int>>& readLog()
{
    static std::vector<std::pair<long, unsigned int>> log;
    return log;
}

inline FileHandle* open(const char* path, int flags)
{
    auto it = files().find(path);
    if (flags & (kFileBackendWrite | kFileBackendAppend)) {
        std::string& d = files()[path];
        if (flags & kFileBackendWrite) d.clear();
        openCount()++;
        return new Handle{ &d, (flags & kFileBackendAppend) ? (long)d.size() : 0 };
    }
    if (it == files().end()) {
        errno = ENOENT;
        return nullptr;
    }
    openCount()++;
    return new Handle{ &it->second, 0 };
}

inline int close(FileHandle* f)
{
    openCount()--;
    delete (Handle*)f;
    return 0;
}

inline int read(FileHandle* f, void* buf, unsigned int len)
{
    Handle* h = (Handle*)f;
    readLog().emplace_back(h->pos, len);
    long avail = (long)h->data->size() - h->pos;
    if (avail <= 0) return 0;
    unsigned int n = (unsigned int)(avail < (long)len ? avail : (long)len);
    memcpy(buf, h->data->data() + h->pos, n);
    h->pos += n;
    return (int)n;
}

inline int write(FileHandle* f, const void* buf, unsigned int len)
{
    Handle* h = (Handle*)f;
    long& budget = writeBudget();
    unsigned int n = len;
    if (budget >= 0 && (long)n > budget) n = (unsigned int)budget;
    if (budget >= 0) budget -= n;
    if (h->data->size() < (size_t)h->pos + n) h->data->resize((size_t)h->pos + n);
    memcpy(&(*h->data)[(size_t)h->pos], buf, n);
    h->pos += n;
    if (n < len) {
        errno = ENOSPC;
        return n == 0 ? -1 : (int)n;
    }
    return (int)n;
}

inline int seek(FileHandle* f, int offset, int whence)
{
    Handle* h = (Handle*)f;
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? h->pos : (long)h->data->size();
    if (base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    h->pos = base + offset;
    return 0;
}

inline int tell(FileHandle* f) { return (int)((Handle*)f)->pos; }
// Whether flushes fail (a disk that fills when buffered bytes go out).
inline bool& failFlush()
{
    static bool fail = false;
    return fail;
}
inline int flush(FileHandle*)
{
    if (failFlush()) {
        errno = ENOSPC;
        return -1;
    }
    return 0;
}
inline int unget(FileHandle* f, int) { ((Handle*)f)->pos--; return 0; }
inline int stat(const char* path, FileStat* st)
{
    auto it = files().find(path);
    if (it == files().end()) {
        errno = ENOENT;
        return -1;
    }
    memset(st, 0, sizeof *st);
    st->size = (uint32_t)it->second.size();
    return 0;
}
inline int fail1(const char*) { errno = EACCES; return -1; }
inline int fail2(const char*, const char*) { errno = EACCES; return -1; }
inline int truncate(FileHandle* f, int length) { ((Handle*)f)->data->resize((size_t)length); return 0; }
inline void* opendir(const char*) { errno = ENOENT; return nullptr; }
inline int readdir(void*, char*, int, FileStat*, int) { return 0; }
inline int closedir(void*) { return 0; }
inline void diskSpace(uint64_t* freeBytes, uint64_t* totalBytes)
{
    if (freeBytes) *freeBytes = 1u << 30;
    if (totalBytes) *totalBytes = 1u << 30;
}

inline const FileBackend* backend()
{
    static const FileBackend b = { diskSpace, stat, fail1, fail1, fail2, open, close, read, unget, write,
                                   flush, tell, seek, truncate, opendir, readdir, closedir };
    return &b;
}

// Installs the backend for the lifetime of the object, with no files.
struct Scope {
    const FileBackend* previous;
    Scope() : previous(vx_fileGetBackend())
    {
        files().clear();
        writeBudget() = -1;
        failFlush() = false;
        openCount() = 0;
        readLog().clear();
        vx_fileSetBackend(backend());
    }
    ~Scope()
    {
        vx_fileSetBackend(previous);
        files().clear();
        writeBudget() = -1;
    }
};

// Opens with the runtime flag, so the path is taken as it is.
inline FileHandle* openRaw(const char* path, int mode) { return vx_fileOpen(path, mode | kFileRaw); }

}  // namespace memfile
