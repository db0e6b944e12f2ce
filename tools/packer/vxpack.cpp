// vxpack: makes a Lua game bundle. Compiles Lua source files with our own
// compiler, dumps them as binary chunks and writes the bundle folder: the
// info file "vxxinfo" and the archive "main.vxz" (16-byte asset header, then
// one entry per chunk or image, the main chunk last). Used by the build for
// the example game and the test fixtures.
//
//   vxpack -o Game.vxx [-z] [-s] [-I vxxinfo] [-D key=value]...
//          [--image name=file.vxi]... [name=]file.lua...
//
// -z compresses every entry with zlib; -s strips debug information; -I
// copies an info file; -D adds a line to it ("vxxversion=30101" unless one
// is given). A source is named after its file without ".lua" unless a name
// is given; one must be named "main", and it is stored last. The bundle is
// written whole or not at all.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pack.h"

namespace fs = std::filesystem;

namespace {
using vxpack::Entry;
[[noreturn]] void fail(const std::string& message)
{
    fprintf(stderr, "vxpack: %s\n", message.c_str());
    exit(1);
}

std::string readFile(const std::string& path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) fail("cannot read " + path + ": it is a folder");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path + (errno ? std::string(": ") + strerror(errno) : std::string()));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) fail("cannot read " + path);
    return s.str();
}

const char kUsage[] =
    "usage: vxpack -o Game.vxx [-z] [-s] [-I vxxinfo] [-D key=value]...\n"
    "              [--image name=file.vxi]... [name=]file.lua...\n"
    "\n"
    "  -o Game.vxx            the bundle folder to write\n"
    "  -z                     compress every entry\n"
    "  -s                     strip debug information from the chunks\n"
    "  -I file                start the info file \"vxxinfo\" from this file\n"
    "  -D key=value           add a line to the info file\n"
    "  --image name=file.vxi  add a compiled image under this name\n"
    "  -h, --help             show this text\n"
    "\n"
    "Each Lua source is named after its file without \".lua\" unless a name is\n"
    "given; one of them must be named \"main\": the game starts there.\n"
    "\n"
    "example: vxpack -o MyGame.vxx -I vxxinfo main.lua enemies.lua\n";

bool writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return out && out.write(bytes.data(), (std::streamsize)bytes.size()) && out.flush();
}

// Writes both files beside their final names first and renames them into
// place only when both are whole, so a failed run leaves no half bundle
// (and a bundle folder made by this run is taken away again).
void writeBundle(const fs::path& dir, const std::string& info, const std::string& archive)
{
    std::error_code ec;
    bool existed = fs::exists(dir, ec);
    if (existed && !fs::is_directory(dir, ec)) fail("cannot write " + dir.string() + ": not a folder");
    if (!existed && !fs::create_directories(dir, ec)) fail("cannot create " + dir.string() + ": " + ec.message());
    fs::path infoTmp = dir / "vxxinfo.vxpack-tmp", archiveTmp = dir / "main.vxz.vxpack-tmp";
    auto undo = [&](const std::string& message) {
        fs::remove(infoTmp, ec);
        fs::remove(archiveTmp, ec);
        if (!existed) fs::remove(dir, ec);
        fail(message);
    };
    if (!writeFile(infoTmp, info)) undo("cannot write " + (dir / "vxxinfo").string());
    if (!writeFile(archiveTmp, archive)) undo("cannot write " + (dir / "main.vxz").string());
    fs::rename(infoTmp, dir / "vxxinfo", ec);
    if (ec) undo("cannot write " + (dir / "vxxinfo").string() + ": " + ec.message());
    fs::rename(archiveTmp, dir / "main.vxz", ec);
    if (ec) undo("cannot write " + (dir / "main.vxz").string() + ": " + ec.message());
}

std::string stem(const std::string& path)
{
    std::string base = fs::path(path).filename().string();
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".lua") == 0) base.resize(base.size() - 4);
    return base;
}
}  // namespace

static int run(int argc, char** argv)
{
    std::string output, info;
    std::vector<std::string> defines;
    std::vector<Entry> entries;
    bool compressed = false, strip = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value after " + a);
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o") {
            output = next();
        } else if (a == "-z") {
            compressed = true;
        } else if (a == "-s") {
            strip = true;
        } else if (a == "-I") {
            info = readFile(next());
        } else if (a == "-D") {
            std::string d = next();
            if (d.find('=') == std::string::npos || d[0] == '=') fail("-D wants key=value, not \"" + d + "\"");
            if (d.find('\n') != std::string::npos) fail("-D value holds a line break: \"" + d + "\"");
            defines.push_back(d);
        } else if (a == "--image") {
            std::string spec = next();
            size_t eq = spec.find('=');
            if (eq == std::string::npos) fail("--image wants name=file");
            const std::string file = spec.substr(eq + 1);
            entries.push_back({spec.substr(0, eq), 2, vxpack::imageBody(readFile(file), file)});
        } else if (!a.empty() && a[0] == '-') {
            fail("unknown option " + a);
        } else {
            size_t eq = a.find('=');
            std::string name = eq == std::string::npos ? stem(a) : a.substr(0, eq);
            std::string path = eq == std::string::npos ? a : a.substr(eq + 1);
            entries.push_back({name, 1, vxpack::compileLua(readFile(path), fs::path(path).filename().string(), strip)});
        }
    }
    if (output.empty()) fail("no output bundle (-o); see vxpack --help");
    // The main chunk goes last: the loader takes the last chunk as main.
    bool hasSource = false;
    int mains = 0;
    size_t mainAt = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type != 1) continue;
        hasSource = true;
        if (entries[i].name == "main") ++mains, mainAt = i;
    }
    if (mains > 1) fail("two sources are named \"main\"");
    bool hasMain = mains == 1;
    if (hasMain) {
        Entry m = entries[mainAt];
        entries.erase(entries.begin() + (long)mainAt);
        entries.push_back(m);
    }
    if (!hasSource) fail("no Lua sources given: a game needs one named \"main\" (main.lua)");
    if (!hasMain) fail("no source is named \"main\": the game starts in main.lua (or give main=file.lua)");
    if (!info.empty() && info.back() != '\n') info.push_back('\n');
    bool hasVersion = info.find("vxxversion=") != std::string::npos;
    for (const std::string& d : defines) {
        info += d + "\n";
        if (d.rfind("vxxversion=", 0) == 0) hasVersion = true;
    }
    if (!hasVersion) info += "vxxversion=30101\n";

    writeBundle(output, info, vxpack::archive(entries, compressed));
    return 0;
}

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const vxpack::Error& e) {
        fail(e.what());
    }
}
