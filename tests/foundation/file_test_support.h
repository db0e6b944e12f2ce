// A simulated disk in a temporary folder for the file tests: Disk/ with the
// device's top folders, Disk/Data as the data root, the POSIX backend
// installed, and a running game whose identity the test chooses.
#pragma once
#include <gtest/gtest.h>

#include <errno.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/file_internal.h"
#include "foundation/platform.h"

namespace filetest {

// The identity callbacks are plain functions without a context argument, so the path lives in a
// static they can reach. An inline function shares one string among all files that include this
// header.
inline std::string& gamePathText()
{
    static std::string text;
    return text;
}
// The pointer holds only until the text is next changed.
inline const char* testGamePath() { return gamePathText().c_str(); }
// An empty path also counts as a system game. The closing slash in the prefix matters:
// "/SystemX/a" does not match.
inline int testIsSystemGame()
{
    const std::string& p = gamePathText();
    return p.empty() || p.rfind("/System/", 0) == 0;
}

inline std::vector<std::string>& logLines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline void captureLog(int, const char* text) { logLines().push_back(text); }

inline bool logHas(const std::string& piece)
{
    for (const std::string& l : logLines())
        if (l.find(piece) != std::string::npos)
            return true;
    return false;
}

// A nonzero result from remove stops the nftw walk.
inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Replaces an existing file. A missing parent folder is not reported, so tests make folders first.
inline void writeHostFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// A missing file reads as "", the same as an empty one; hostExists tells them apart.
inline std::string readHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat does not follow links, so a link whose target is gone still exists here.
inline bool hostExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class TempDisk : public ::testing::Test {
protected:
    std::string top;  // holds Disk/ and an Outside/ folder no game may reach
    std::string disk; // Disk/
    std::string data; // Disk/Data/

    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a string literal pointer.
        char tmpl[] = "/tmp/vxfiles.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        disk = top + "/Disk/";
        data = disk + "Data/";
        // The order matters: "" makes Disk/ itself, and each parent comes before its children.
        for (const char* d : { "", "System", "System/Fonts", "Games", "Games/A.vxx", "Games/B.vxx", "Data", "Shared",
                               "Scores", "Screenshots" })
            mkdir((disk + d).c_str(), 0777);
        mkdir((top + "/Outside").c_str(), 0777);
        writeHostFile(top + "/Outside/secret", "outside");
        simfs_setDiskRoot(disk.c_str());
        simfs_setDataRoot(data.c_str());
        simfs_setGameRoot(disk.c_str());
        simfs_resetOpenFileCount();
        vx_fileSetBackend(simfs_posixBackend());
        vx_fileGameIdentity id = { testGamePath, testIsSystemGame };
        vx_fileSetGameIdentity(&id);
        runGame("/Games/A.vxx", "com.example.a");
        logLines().clear();
        platform_setConsoleSink(captureLog);
    }

    void TearDown() override
    {
        platform_setConsoleSink(nullptr);
        simfs_resetOpenFileCount();
        gamePathText().clear();
        vx_fileSetDataDirectory(nullptr);
        vx_fileSetBundlePath("/System/");
        vx_fileSetGameIdentity(nullptr);
        simfs_setGameDataDir(nullptr);
        // FTW_DEPTH visits a folder after its contents, when remove can delete it. FTW_PHYS keeps
        // the walk from following links that tests leave behind.
        nftw(top.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    void runGame(const char* devicePath, const char* bundleID)
    {
        gamePathText() = devicePath;
        vx_fileSetBundlePath(devicePath);
        vx_fileSetDataDirectory(bundleID);
    }

    // Fixed to the id SetUp uses; it does not follow a later runGame with another id.
    std::string gameData() const { return data + "com.example.a/"; }
};

} // namespace filetest
