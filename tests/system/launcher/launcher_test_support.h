// Fixtures of the launcher library's tests: a runtime with an idle game
// whose frames drain the library's queued passes, host file helpers, and
// zip archives written with minizip's writer (any entry name, links too).
#pragma once
#include <gtest/gtest.h>

#include <minizip/zip.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/runtime_harness.h"
#include "system/launcher/launcher_internal.h"
#include "system/launcher/launcher_library.h"
#include "system/system.h"

namespace lt {

namespace fs = std::filesystem;

inline std::string readHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeHost(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool hostExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct ZipEntry {
    std::string name;
    std::string data;
    bool link = false;  // a Unix symbolic link whose target is data
};

// A zip archive of the entries, stored or deflated.
inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries, bool deflate = true)
{
    fs::create_directories(fs::path(path).parent_path());
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const ZipEntry& e : entries) {
        zip_fileinfo info = {};
        uLong mode = e.link ? (S_IFLNK | 0777) : (e.name.back() == '/' ? (S_IFDIR | 0755) : (S_IFREG | 0644));
        info.external_fa = mode << 16;
        int method = deflate && !e.link ? Z_DEFLATED : 0;
        ASSERT_EQ(zipOpenNewFileInZip4(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                       Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                       nullptr, 0, 3 << 8 | 20, 0),
                  ZIP_OK);
        if (!e.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(z, e.data.data(), (unsigned)e.data.size()), ZIP_OK);
        }
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
}

// A runtime running an idle game ("/Games/Test.vxx"), so that frames run
// the deferred-callback queue.
class Library : public ::testing::Test {
protected:
    void SetUp() override { rt = std::make_unique<vxh::Runtime>(); }
    void TearDown() override { rt.reset(); }

    std::string disk(const std::string& devicePath) const { return rt->diskRoot() + devicePath; }
    std::string bundle(const std::string& devicePath, const std::string& info = "")
    {
        return rt->addBundle(devicePath, info);
    }
    // Loads (or builds) the library and waits for its completion.
    void load()
    {
        static bool done;
        done = false;
        gameList_loadOrCreate([](void*) -> int {
            done = true;
            return 0;
        });
        for (int i = 0; i < 500 && !done; ++i) rt->runFrames(1);
        ASSERT_TRUE(done) << "the library never finished loading";
    }
    // Frames until nothing of the library waits in the queue.
    void settle(int frames = 40) { rt->runFrames(frames); }

    GameGroup* group(const char* name, int kind) { return gameList_getGroup(name, kind, 0); }
    LauncherGame* gameAtPath(const std::string& path)
    {
        PointerArray* groups = gameList_getGroups();
        for (uint32_t i = 0; i < groups->count; ++i) {
            GameGroup* g = (GameGroup*)groups->items[i];
            if (g->kind == kGroupCustom) continue;
            for (uint32_t j = 0; j < g->games.count; ++j) {
                LauncherGame* game = (LauncherGame*)g->games.items[j];
                if (path == game->path) return game;
            }
        }
        return nullptr;
    }
    std::string groupFolder(GameGroup* g) { return disk("/System/Data/groups/") + g->uuid + "/"; }

    std::unique_ptr<vxh::Runtime> rt;
};

}  // namespace lt
