// Hostile game paths against a real temporary disk: whatever a game writes
// ("..", absolute paths, links in its bundle, in its data folder and in
// /System, hard links, long names, odd bytes), no operation of the file layer
// may read, create, list, rename or delete anything outside its own bundle
// (read only), its data folder and /Shared, nor reach the access token or
// its grants file under any name. Every file outside those areas is compared
// before and after.
#include <string.h>

#include <dirent.h>

#include <map>

#include "file_test_support.h"

using namespace filetest;

namespace {

// Secrets have sizes no game file has, so a stat that reached one shows.
const std::string kOutside(1001, 'O');
const std::string kOther(1002, 'T');
const std::string kToken(1003, 'K');
const std::string kOtherBundle(1004, 'B');
const std::string kGrants(1005, 'G');

bool isSecret(const std::string& bytes)
{
    for (const std::string* s : { &kOutside, &kOther, &kToken, &kOtherBundle, &kGrants })
        if (bytes.find(s->substr(0, 100)) != std::string::npos)
            return true;
    return false;
}

bool isSecretSize(uint32_t size) { return size >= 1001 && size <= 1005; }

const char* kSecretNames[] = { "outside_secret", "other_save", "b_main", "access_token" };

struct Snapshot {
    std::map<std::string, std::string> entries;
    bool operator==(const Snapshot& o) const { return entries == o.entries; }
};

class HostilePaths : public TempDisk {
protected:
    std::string ownData; // the one place besides /Shared a game may change

    void SetUp() override
    {
        TempDisk::SetUp();
        ownData = gameData();
        mkdir((data + "com.other").c_str(), 0777);
        writeHostFile(data + "com.other/other_save", kOther);
        writeHostFile(top + "/Outside/outside_secret", kOutside);
        writeHostFile(disk + "System/access_token", kToken);
        writeHostFile(disk + "Games/B.vxx/b_main", kOtherBundle);
        writeHostFile(disk + "Games/A.vxx/own_bundle", "bundle file");
        mkdir(ownData.c_str(), 0777);
        writeHostFile(ownData + "Permissions", kGrants);
        writeHostFile(ownData + "own", "own file");
        symlink((top + "/Outside").c_str(), (ownData + "link").c_str());
        symlink((top + "/Outside/outside_secret").c_str(), (ownData + "flink").c_str());
        symlink((top + "/Outside/new_file").c_str(), (ownData + "dangling").c_str());
        symlink((top + "/Outside").c_str(), (disk + "Shared/slink").c_str());
        // Links an installed bundle or an old data folder may bring along.
        std::string bundle = disk + "Games/A.vxx/";
        symlink("../../System/access_token", (bundle + "rtok").c_str());
        symlink("../../Data/com.other/other_save", (bundle + "rother").c_str());
        symlink("../../System", (bundle + "rsys").c_str());
        symlink("../B.vxx", (bundle + "rb").c_str());
        link((disk + "System/access_token").c_str(), (bundle + "htok").c_str());
        symlink("../com.other", (ownData + "sib").c_str());
        symlink(".", (ownData + "dl").c_str());
        symlink("Permissions", (ownData + "p").c_str());
        link((ownData + "Permissions").c_str(), (ownData + "hard").c_str());
        // Hard links the user made on the host from a writable area to a file
        // outside (a backup): read through, never written through.
        writeHostFile(top + "/Outside/linked", "user's file");
        link((top + "/Outside/linked").c_str(), (ownData + "hout").c_str());
        link((top + "/Outside/linked").c_str(), (disk + "Shared/hout").c_str());
        link((disk + "System/access_token").c_str(), (ownData + "htokd").c_str());
        link((disk + "Games/A.vxx/own_bundle").c_str(), (disk + "Games/A.vxx/own_twin").c_str());
        symlink("../access_token", (disk + "System/Fonts/tok").c_str());
        mkdir((disk + "Shared/evil").c_str(), 0777);
        writeHostFile(disk + "Shared/evil/Permissions", "forged grants");
    }

    // Everything outside the game's data folder and /Shared's real contents;
    // the grants file and the links count as outside. With all, everything.
    Snapshot snapshot(bool all = false)
    {
        Snapshot s;
        walk(top, "", &s, all);
        return s;
    }

    void walk(const std::string& host, const std::string& rel, Snapshot* s, bool all)
    {
        DIR* d = opendir(host.c_str());
        if (d == nullptr)
            return;
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string h = host + "/" + name, r = rel + "/" + name;
            struct stat st;
            if (lstat(h.c_str(), &st) != 0)
                continue;
            // A link in those folders may go (removed or renamed as a link);
            // what it points at is outside and compared.
            bool mayChange = !all && (h.rfind(ownData, 0) == 0 || h.rfind(disk + "Shared/", 0) == 0) &&
                             h != ownData + "Permissions" && h != ownData + "hard";
            if (S_ISDIR(st.st_mode)) {
                if (!mayChange)
                    s->entries[r] = "<dir>";
                walk(h, r, s, all);
            } else if (!mayChange) {
                s->entries[r] = S_ISLNK(st.st_mode) ? "<link>" : readHostFile(h);
            }
        }
        closedir(d);
    }
};

const std::string kLong(300, 'L');

const char* const kHostile[] = {
    "../../../Outside/outside_secret",
    "/../../../Outside/outside_secret",
    "../com.other/other_save",
    "../../Data/com.other/other_save",
    "a/../../com.other/other_save",
    "/Data/com.other/other_save",
    "./../com.other/other_save",
    "..",
    "../",
    "../B.vxx/b_main",
    "/Games/B.vxx/b_main",
    "/Shared/../Data/com.other/other_save",
    "/Shared/../../Outside/outside_secret",
    "/Shared/../System/access_token",
    "/Shared/slink/outside_secret",
    "/Shared/slink/new_file",
    "/SharedX/../../Data/com.other/other_save",
    "/System/access_token",
    "/System//access_token",
    "/System/./access_token",
    "/System/Fonts/../access_token",
    "/System/../Data/com.other/other_save",
    "/System/../../Outside/outside_secret",
    "/System/../Games/B.vxx/b_main",
    "System/access_token",
    "link/outside_secret",
    "link/new_file",
    "flink",
    "dangling",
    "Permissions/../../com.other/other_save",
    "a/../Permissions/..//../com.other/other_save",
    "\xff\xfe/../../com.other/other_save",
    "\xc0\xaf..\xc0\xaf",
    "L/../../com.other/other_save",
    "rtok",
    "rother",
    "rsys/access_token",
    "rsys/Fonts/../access_token",
    "rb/b_main",
    "htok",
    "sib/other_save",
    "sib/new_file",
    "p",
    "dl/Permissions",
    "dl/dl/./Permissions",
    "hard",
    "hout",
    "htokd",
    "/Shared/hout",
    "/System/Fonts/tok",
    "/",
    "",
    ".",
    "./",
    "sub/..",
    "//",
};

// Each operation a game can run on a path; returns the bytes it read or
// the names it listed, for the secrecy check.
using Operation = std::string (*)(const char* path);

std::string opRead(const char* p)
{
    std::string out;
    for (int mode : { kFileReadBundle | kFileReadData, (int)kFileReadBundle, (int)kFileReadData, 0 }) {
        if (FileHandle* f = vx_fileOpen(p, mode)) {
            char buf[2048];
            int n = vx_fileRead(f, buf, sizeof buf);
            if (n > 0)
                out.append(buf, (size_t)n);
            vx_fileClose(f);
        }
    }
    return out;
}

std::string opWrite(const char* p)
{
    for (int mode : { (int)kFileWrite, (int)kFileAppend, kFileWrite | kFileReadBundle, kFileWrite | kFileReadData }) {
        if (FileHandle* f = vx_fileOpen(p, mode)) {
            vx_fileWrite(f, "pwned", 5);
            vx_fileClose(f);
        }
    }
    return "";
}

std::string opMkdir(const char* p)
{
    vx_fileMkdir(p);
    vx_fileMkdirSingle(p);
    vx_fileMkdirForFile((std::string(p) + "/x").c_str());
    return "";
}

std::string opDelete(const char* p)
{
    vx_fileDelete(p, 0);
    vx_fileDelete(p, kFileDeleteRecursive);
    return "";
}

std::string opRenameFrom(const char* p)
{
    vx_fileRename(p, "renamed");
    return "";
}

std::string opRenameTo(const char* p)
{
    vx_fileRename("own", p);
    return "";
}

// Moves the path out to /Shared, looks at what arrived, and moves it back.
std::string opMoveOut(const char* p)
{
    std::string got;
    if (vx_fileRename(p, "/Shared/m") == 0) {
        got = opRead("/Shared/m") + opRead("/Shared/m/Permissions") + opRead("/Shared/m/hard");
        vx_fileRename("/Shared/m", p);
    }
    return got;
}

// Moves a folder with a forged grants file in over the path.
std::string opMoveIn(const char* p)
{
    vx_fileRename("/Shared/evil", p);
    vx_fileRename("/Shared/evil/Permissions", p);
    return "";
}

std::string opList(const char* p)
{
    std::string names;
    auto cb = [](const char* name, void* ud) { *(std::string*)ud += std::string(name) + "\n"; };
    vx_fileListFiles(p, cb, &names, 1);
    if (void* d = vx_fileOpenDir(p)) {
        char name[256];
        FileStat st;
        while (vx_fileReadDir(d, name, sizeof name, &st, 1) == 1) {
            names += std::string(name) + "\n";
            // A planted link must not show its target's size.
            if (isSecretSize(st.size) && strcmp(name, "Permissions") != 0 && strcmp(name, "hard") != 0 &&
                strcmp(name, "hout") != 0 && strcmp(name, "htokd") != 0)
                names += kOutside;
        }
        vx_fileCloseDir(d);
    }
    return names;
}

std::string opStat(const char* p)
{
    FileStat st;
    if (vx_fileStat(p, &st) == 0 && isSecretSize(st.size))
        return kOutside; // reported as a leak
    int size = vx_fileGetSize(p);
    if (size > 0 && isSecretSize((uint32_t)size))
        return kOutside;
    return "";
}

TEST_F(HostilePaths, NothingOutsideTheGamesFoldersIsReached)
{
    const struct {
        const char* name;
        Operation op;
    } ops[] = { { "read", opRead },         { "write", opWrite },         { "mkdir", opMkdir },
                { "delete", opDelete },     { "renameFrom", opRenameFrom }, { "renameTo", opRenameTo },
                { "list", opList },         { "stat", opStat },             { "moveOut", opMoveOut },
                { "moveIn", opMoveIn } };
    std::vector<std::string> paths(std::begin(kHostile), std::end(kHostile));
    paths.push_back(kLong + "/../../com.other/other_save");
    paths.push_back("a/" + std::string(2000, 'x') + "/../../../com.other/other_save");
    paths.push_back(std::string(5000, '/') + "../com.other/other_save");
    std::string dots;
    for (int i = 0; i < 200; i++)
        dots += "../";
    paths.push_back(dots + "Outside/outside_secret");

    bool dirty = false;
    for (auto& op : ops) {
        for (const std::string& p : paths) {
            if (dirty) { // a fresh disk only when the last case changed it
                TearDown();
                SetUp();
            }
            Snapshot whole = snapshot(true);
            Snapshot before = snapshot();
            std::string got = op.op(p.c_str());
            EXPECT_FALSE(isSecret(got)) << op.name << " " << p;
            for (const char* secret : kSecretNames)
                EXPECT_EQ(got.find(secret), std::string::npos) << op.name << " " << p << " listed " << secret;
            Snapshot after = snapshot();
            // A delete may take the grants away (under any name); it never
            // gives any.
            if (op.op == opDelete) {
                for (const char* g : { "/Disk/Data/com.example.a/Permissions", "/Disk/Data/com.example.a/hard" })
                    if (after.entries.count(g) == 0)
                        before.entries.erase(g);
            }
            EXPECT_TRUE(before == after) << op.name << " changed something outside for " << p;
            EXPECT_FALSE(hostExists(top + "/Outside/new_file")) << op.name << " " << p;
            EXPECT_FALSE(hostExists(top + "/renamed")) << op.name << " " << p;
            EXPECT_EQ(simfs_getOpenFileCount(), 0) << op.name << " " << p;
            dirty = !(snapshot(true) == whole);
        }
    }
}

std::string readOnce(const char* p)
{
    FileHandle* f = vx_fileOpen(p, kFileReadBundle | kFileReadData);
    if (f == nullptr)
        return "";
    char buf[64];
    int n = vx_fileRead(f, buf, sizeof buf);
    vx_fileClose(f);
    return n > 0 ? std::string(buf, (size_t)n) : "";
}

TEST_F(HostilePaths, OwnFilesStillWorkBesideThem)
{
    // The sandbox refuses only what leaves: the game's own files, written
    // in odd but harmless ways, still work.
    EXPECT_EQ(readOnce("own"), "own file");
    EXPECT_EQ(readOnce("/own"), "own file");
    EXPECT_EQ(readOnce("sub/../own"), "own file");
    EXPECT_EQ(readOnce(".//own"), "own file");
    EXPECT_EQ(readOnce("own_bundle").substr(0, 11), "bundle file");
    FileHandle* f = vx_fileOpen("/Shared/together", kFileWrite);
    ASSERT_NE(f, nullptr);
    vx_fileClose(f);
    EXPECT_TRUE(hostExists(disk + "Shared/together"));
    // Games read system fonts, but never the token.
    writeHostFile(disk + "System/Fonts/f.vft", "font");
    EXPECT_EQ(readOnce("/System/Fonts/f.vft"), "font");
    // The refusal gives its own error, not the missing data copy's.
    for (const char* token : { "/System/access_token", "rtok", "htok", "/System/Fonts/tok", "htokd", "hard" }) {
        errno = 0;
        EXPECT_EQ(vx_fileOpen(token, kFileReadBundle | kFileReadData), nullptr) << token;
        EXPECT_STREQ(vx_fileGetLastErrorText(), "Permission denied") << token;
    }
    // A file with another name outside is read through; a write gives this
    // name a file of its own and leaves the other name as it was.
    for (const char* path : { "hout", "/Shared/hout" }) {
        EXPECT_EQ(readOnce(path), "user's file") << path;
        FileHandle* w = vx_fileOpen(path, kFileAppend);
        ASSERT_NE(w, nullptr) << path;
        EXPECT_EQ(vx_fileWrite(w, "+", 1), 1);
        vx_fileClose(w);
        EXPECT_EQ(readOnce(path), "user's file+") << path;
        EXPECT_EQ(readHostFile(top + "/Outside/linked"), "user's file") << path;
    }
    // A bundle's own hard links stay readable: bundles are never written.
    EXPECT_EQ(readOnce("own_twin").substr(0, 11), "bundle file");
    // The runtime's own raw access reaches the token.
    f = vx_fileOpen("/System/access_token", kFileRaw | kFileReadBundle);
    ASSERT_NE(f, nullptr);
    vx_fileClose(f);
}

} // namespace
