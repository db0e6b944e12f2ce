// Unpacking a downloaded game archive over arbitrary bytes: whatever the
// archive holds, nothing is written outside the unpack folder and no link
// is made, and a success names one bundle folder.
#include "fuzz_temp.h"
#include "system/launcher/launcher_library.h"

#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

char root[4096];
std::string rootPath, outPath;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

int seen;
int checkEntry(const char* path, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_SL || S_ISLNK(st->st_mode)) abort();
    std::string p = path;
    // Below the root only the archive and the unpack folder may exist.
    if (p != rootPath && p != rootPath + "/in.zip" && p.rfind(outPath, 0) != 0) abort();
    ++seen;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (root[0] == '\0') {
        fuzz_makeTempFolder(root, "vxfuzzzip");
        rootPath = root;
        outPath = rootPath + "/out";
    }
    nftw(outPath.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    std::string zip = rootPath + "/in.zip";
    FILE* f = fopen(zip.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    char top[256];
    int ok = gameDownload_unzip(zip.c_str(), outPath.c_str(), top, nullptr, nullptr, nullptr);
    if (ok && !gameDownload_isBundleFolderName(top)) abort();
    nftw(rootPath.c_str(), checkEntry, 16, FTW_PHYS);
    return 0;
}
