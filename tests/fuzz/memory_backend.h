// A FileBackend over files held in memory, for the fuzz targets: the input
// becomes a file without touching the disk, and written files can be read
// back. Device paths are the keys as given; folders exist implicitly. One
// thread; handles are records of a file and a position.
#pragma once
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>

#include "foundation/file_backend.h"

namespace memfs {

// Entries live in map nodes, so a pointer to one file's string stays good while other paths are
// added; only erasing that entry ends it.
inline std::map<std::string, std::string>& files()
{
    static std::map<std::string, std::string> all;
    return all;
}

// Handles borrow the string from files(), so a file must be closed before its path is removed or
// renamed.
struct Handle {
    std::string* data;
    long pos;
    int pushed; // a byte pushed back, or -1
};

inline void diskSpace(uint64_t* f, uint64_t* t)
{
    if (f) *f = 0;
    if (t) *t = 0;
}

// Only exact keys are found, so a folder that merely prefixes some keys gives ENOENT.
inline int statPath(const char* path, FileStat* st)
{
    auto it = files().find(path);
    if (it == files().end()) {
        errno = ENOENT;
        return -1;
    }
    if (st) {
        memset(st, 0, sizeof *st);
        st->size = (uint32_t)it->second.size();
        st->m_year = 2024;
        st->m_month = st->m_day = 1;
    }
    return 0;
}

inline int mkdirPath(const char*) { return 0; }
inline int removePath(const char* path) { return files().erase(path) ? 0 : (errno = ENOENT, -1); }
inline int renamePath(const char* from, const char* to)
{
    auto it = files().find(from);
    if (it == files().end()) return errno = ENOENT, -1;
    // The bytes are copied out before the erase frees them, which also lets a rename onto the same
    // path keep its content.
    std::string bytes = it->second;
    files().erase(it);
    files()[to] = bytes;
    return 0;
}

inline FileHandle* openPath(const char* path, int flags)
{
    bool write = flags & (kFileBackendWrite | kFileBackendAppend);
    auto it = files().find(path);
    if (!write && it == files().end()) {
        errno = ENOENT;
        return nullptr;
    }
    // Indexing creates a missing file, which only a write or append open can reach here. Write
    // alone then empties it; write with read or append keeps the old bytes.
    std::string* data = &files()[path];
    if ((flags & kFileBackendWrite) && !(flags & kFileBackendRead) && !(flags & kFileBackendAppend)) data->clear();
    long pos = (flags & kFileBackendAppend) ? (long)data->size() : 0;
    return new Handle{ data, pos, -1 };
}

inline int closeFile(FileHandle* f)
{
    if (f == nullptr) return -1;
    delete (Handle*)f;
    return 0;
}

inline int readFile(FileHandle* f, void* buf, unsigned int len)
{
    Handle* h = (Handle*)f;
    // A null buffer skips: the position moves by the full length, even past the end, where later
    // reads return 0.
    if (buf == nullptr) {
        h->pos += len;
        return (int)len;
    }
    unsigned int n = 0;
    // ungetByte stepped the position back, so handing out the pushed byte steps it forward again.
    // After three bytes read and one pushed back, pos goes 3, 2, then 3, and the copy below
    // resumes at index 3.
    if (h->pushed >= 0 && len > 0) {
        ((unsigned char*)buf)[n++] = (unsigned char)h->pushed;
        h->pushed = -1;
        h->pos++;
    }
    long size = (long)h->data->size();
    if (h->pos < size) {
        unsigned int more = (unsigned int)std::min<long>(size - h->pos, (long)(len - n));
        memcpy((char*)buf + n, h->data->data() + h->pos, more);
        h->pos += more;
        n += more;
    }
    return (int)n;
}

inline int ungetByte(FileHandle* f, int byte)
{
    Handle* h = (Handle*)f;
    // One byte can be held at a time, and none at the start, where pos would turn negative. The
    // file's own bytes stay unchanged.
    if (h->pushed >= 0 || h->pos == 0) return 0;
    h->pushed = byte & 0xFF;
    h->pos--;
    return 1;
}

inline int writeFile(FileHandle* f, const void* buf, unsigned int len)
{
    Handle* h = (Handle*)f;
    // A position past the end is legal after a seek, so the gap is filled with zero bytes first;
    // replace would throw otherwise.
    if ((size_t)h->pos > h->data->size()) h->data->resize((size_t)h->pos);
    // Overwrites what overlaps and appends the rest: 5 bytes at position 8 of a 10-byte file
    // replace 2 and leave 13.
    h->data->replace((size_t)h->pos, std::min<size_t>(len, h->data->size() - (size_t)h->pos), (const char*)buf, len);
    h->pos += len;
    return (int)len;
}

inline int flushFile(FileHandle*) { return 0; }
inline int tellFile(FileHandle* f) { return (int)((Handle*)f)->pos; }
inline int seekFile(FileHandle* f, int offset, int whence)
{
    Handle* h = (Handle*)f;
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? h->pos : (long)h->data->size();
    if (base + offset < 0) return errno = EINVAL, -1;
    h->pos = base + offset;
    // A byte pushed back belongs to the old position and would otherwise be read at the new one.
    h->pushed = -1;
    return 0;
}
inline int truncateFile(FileHandle* f, int length)
{
    ((Handle*)f)->data->resize((size_t)length);
    return 0;
}
inline void* openDir(const char*) { return errno = ENOENT, nullptr; }
inline int readDir(void*, char*, int, FileStat*, int) { return 0; }
inline int closeDir(void*) { return 0; }

inline const FileBackend* backend()
{
    // The initialisers are positional, so their order must match the members of FileBackend.
    static const FileBackend table = { diskSpace, statPath, mkdirPath, removePath, renamePath, openPath,
                                       closeFile, readFile, ungetByte, writeFile, flushFile, tellFile,
                                       seekFile, truncateFile, openDir, readDir, closeDir };
    return &table;
}

}  // namespace memfs
