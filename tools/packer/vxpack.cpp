// vxpack: makes a game bundle. Compiles Lua source files with our own
// compiler, dumps them as binary chunks into the archive "main.vxz" (16-byte
// asset header, then one entry per chunk or image, the main chunk last),
// converts the developer's pictures, sounds, fonts and frame sequences into the compiled
// files the runtime loads, copies every other file as it is and writes the
// info file "vxxinfo". Used by game developers, by the build for the
// example game and by the test fixtures.
//
//   vxpack -o Game.vxx [-z] [-s] [-I vxxinfo] [-D key=value]...
//          [--image name=file.vxi]... [name=]file... folder...
//
// -z compresses the archive's entries, images and tables with zlib and
// stores sounds as ADPCM; -s strips debug information; -I copies an info
// file; -D adds a line to it ("vxxversion=30101" unless one is given). A
// folder is packed whole, each file under its path inside the folder (its
// "vxxinfo" is the info file unless -I gives one). A file given alone goes
// to the bundle's top under its own name, or under the name given. One
// source must be named "main"; it is stored last. Nothing is written unless
// every input converts.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pack.h"
#include "pack_assets.h"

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
    "              [--image name=file.vxi]... [name=]file... folder...\n"
    "\n"
    "  -o Game.vxx            the bundle folder to write\n"
    "  -z                     compress the code, images and tables; sounds as ADPCM\n"
    "  -s                     strip debug information from the chunks\n"
    "  -I file                start the info file \"vxxinfo\" from this file\n"
    "  -D key=value           add a line to the info file\n"
    "  --image name=file.vxi  add a compiled image to the archive under this name\n"
    "  -h, --help             show this text\n"
    "\n"
    "Files are converted by their kind: name.lua is compiled into the archive\n"
    "(named \"name\"), name.png becomes an image and name-table-W-H.png an image\n"
    "table of W x H cells, name.wav (8 or 16-bit PCM) a sample, name.bdf a font,\n"
    "a folder name-video-FPS of PNG frames a video; every other file is copied\n"
    "as it is. A folder is packed with everything in it, each file under its path\n"
    "inside the folder; a file given alone goes to the bundle's top, or under\n"
    "path=file. One Lua source must be named \"main\": the game starts there.\n"
    "\n"
    "example: vxpack -o MyGame.vxx -I vxxinfo main.lua enemies.lua\n"
    "         vxpack -o MyGame.vxx MyGame/\n";

bool writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return out && out.write(bytes.data(), (std::streamsize)bytes.size()) && out.flush();
}

// Writes every file beside its final name first and renames them into
// place only when all are whole, so a failed run leaves no half bundle
// (and folders made by this run are taken away again).
void writeBundle(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files)
{
    std::error_code ec;
    bool existed = fs::exists(dir, ec);
    if (existed && !fs::is_directory(dir, ec)) fail("cannot write " + dir.string() + ": not a folder");
    if (!existed && !fs::create_directories(dir, ec)) fail("cannot create " + dir.string() + ": " + ec.message());
    std::vector<fs::path> temps, made;
    auto undo = [&](const std::string& message) {
        for (const fs::path& t : temps) fs::remove(t, ec);
        for (auto m = made.rbegin(); m != made.rend(); ++m) fs::remove(*m, ec);
        if (!existed) fs::remove(dir, ec);
        fail(message);
    };
    for (const auto& [name, bytes] : files) {
        fs::path target = dir / name;
        for (fs::path up = target.parent_path(); up != dir && !fs::exists(up, ec); up = up.parent_path())
            made.insert(made.begin(), up);
        if (!fs::exists(target.parent_path(), ec) && !fs::create_directories(target.parent_path(), ec))
            undo("cannot create " + target.parent_path().string() + ": " + ec.message());
        fs::path temp = target;
        temp += ".vxpack-tmp";
        temps.push_back(temp);
        if (!writeFile(temp, bytes)) undo("cannot write " + target.string());
    }
    for (size_t i = 0; i < files.size(); ++i) {
        fs::rename(temps[i], dir / files[i].first, ec);
        if (ec) undo("cannot write " + (dir / files[i].first).string() + ": " + ec.message());
    }
}

bool endsWith(const std::string& s, const char* tail)
{
    size_t n = strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower((unsigned char)s[s.size() - n + i]) != tail[i]) return false;
    return true;
}

// A name the developer gives a file in the bundle ("name=file") must stay
// inside it: relative, with no empty, "." or ".." part.
void checkBundleName(const std::string& name, const std::string& arg)
{
    const char* wrong = nullptr;
    if (name.empty()) wrong = "an empty name";
    else if (name[0] == '/') wrong = "an absolute name";
    else if (name.find('\0') != std::string::npos) wrong = "a name with a NUL byte";
    else {
        size_t at = 0;
        while (wrong == nullptr) {
            size_t end = name.find('/', at);
            std::string part = name.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (part.empty()) wrong = "a name with an empty part";
            else if (part == "." || part == "..") wrong = "a name with a \".\" or \"..\" part";
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    if (wrong) fail(arg + ": \"" + name + "\" is " + wrong + ": names stay inside the bundle");
}

std::string withoutExtension(const std::string& path, size_t length) { return path.substr(0, path.size() - length); }

std::string stem(const std::string& path)
{
    std::string base = fs::path(path).filename().string();
    if (endsWith(base, ".lua")) base.resize(base.size() - 4);
    return base;
}

// The font compiler: beside this program (an SDK's tools), else the one
// this tree built.
std::string fontCompiler()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = self.parent_path() / "vx_fontc";
        if (fs::exists(beside, ec)) return beside.string();
    }
    return VX_FONTC_PATH;
}

struct Packing {
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> files;  // bundle path, bytes
    std::vector<std::string> sources;                        // of files, for the error texts
    std::string folderInfo;                                  // a packed folder's "vxxinfo"
    bool compressed = false, strip = false;

    void addFile(const std::string& name, std::string bytes, const std::string& source)
    {
        if (name == "vxxinfo" || name == "main.vxz")
            fail(source + ": \"" + name + "\" is the name of the bundle's own file");
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].first == name) fail(sources[i] + " and " + source + " would both be " + name);
        files.emplace_back(name, std::move(bytes));
        sources.push_back(source);
    }

    // One input file under its bundle path, converted by its kind.
    void add(const std::string& name, const std::string& path)
    {
        std::string table;
        int w = 0, h = 0;
        if (endsWith(path, ".lua")) {
            std::string entry = endsWith(name, ".lua") ? withoutExtension(name, 4) : name;
            entries.push_back({entry, 1, vxpack::compileLua(readFile(path), fs::path(path).filename().string(), strip)});
        } else if (endsWith(path, ".png")) {
            std::string base = endsWith(name, ".png") ? withoutExtension(name, 4) : name;
            if (vxpack::tableName(base, &table, &w, &h))
                addFile(table + ".vxt", vxpack::imageTableFile(readFile(path), w, h, path, compressed), path);
            else
                addFile(base + ".vxi", vxpack::imageFile(readFile(path), path, compressed), path);
        } else if (endsWith(path, ".wav")) {
            std::string base = endsWith(name, ".wav") ? withoutExtension(name, 4) : name;
            addFile(base + ".vxa", vxpack::sampleFile(readFile(path), path, compressed), path);
        } else if (endsWith(path, ".bdf")) {
            readFile(path);  // the same errors as for any other input
            std::string base = endsWith(name, ".bdf") ? withoutExtension(name, 4) : name;
            addFile(base + ".vft", vxpack::fontFile(fontCompiler(), path), path);
        } else {
            addFile(name, readFile(path), path);
        }
    }

    // A folder "name-video-FPS" of PNG frames (taken in name order) as
    // "name.vxv" beside where the folder is.
    void addVideo(const std::string& bundleFolder, const fs::path& folder, const std::string& name, float rate)
    {
        std::error_code ec;
        std::vector<fs::path> pngs;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && endsWith(it->path().string(), ".png")) pngs.push_back(it->path());
        if (ec) fail("cannot read " + folder.string() + ": " + ec.message());
        std::sort(pngs.begin(), pngs.end());
        std::vector<std::pair<std::string, std::string>> frames;
        for (const fs::path& f : pngs) frames.emplace_back(f.string(), readFile(f.string()));
        std::string target = bundleFolder.empty() ? name + ".vxv" : bundleFolder + "/" + name + ".vxv";
        addFile(target, vxpack::videoFile(frames, rate, folder.string()), folder.string());
    }

    // Everything below root, in a stable order; dot files, bundles and the
    // output itself are left out.
    void addFolder(const std::string& prefix, const fs::path& root, const fs::path& output)
    {
        std::error_code ec;
        std::vector<fs::path> found, videos;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::string base = it->path().filename().string(), name;
            float rate = 0;
            bool skip = base.empty() || base[0] == '.' || endsWith(base, ".vxx") ||
                        fs::equivalent(it->path(), output, ec);
            bool video = !skip && it->is_directory(ec) && vxpack::videoName(base, &name, &rate);
            if (video) videos.push_back(it->path());
            if (skip || video) {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec)) found.push_back(it->path());
        }
        if (ec) fail("cannot read " + root.string() + ": " + ec.message());
        std::sort(found.begin(), found.end());
        std::sort(videos.begin(), videos.end());
        auto inBundle = [&](const fs::path& p) {
            std::string relative = p.lexically_relative(root).generic_string();
            if (relative == ".") relative.clear();
            if (prefix.empty()) return relative;
            return relative.empty() ? prefix : prefix + "/" + relative;
        };
        for (const fs::path& f : found) {
            if (prefix.empty() && inBundle(f) == "vxxinfo") {
                folderInfo = readFile(f.string());
                continue;
            }
            add(inBundle(f), f.string());
        }
        for (const fs::path& v : videos) {
            std::string name;
            float rate = 0;
            vxpack::videoName(v.filename().string(), &name, &rate);
            addVideo(inBundle(v.parent_path()), v, name, rate);
        }
    }
};
}  // namespace

static int run(int argc, char** argv)
{
    std::string output, info;
    std::vector<std::string> defines;
    struct Input {
        bool image;  // --image name=file.vxi
        std::string arg;
    };
    std::vector<Input> inputs;
    Packing pack;
    bool haveInfo = false;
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
            pack.compressed = true;
        } else if (a == "-s") {
            pack.strip = true;
        } else if (a == "-I") {
            info = readFile(next());
            haveInfo = true;
        } else if (a == "-D") {
            std::string d = next();
            if (d.find('=') == std::string::npos || d[0] == '=') fail("-D wants key=value, not \"" + d + "\"");
            if (d.find('\n') != std::string::npos) fail("-D value holds a line break: \"" + d + "\"");
            defines.push_back(d);
        } else if (a == "--image") {
            std::string spec = next();
            if (spec.find('=') == std::string::npos) fail("--image wants name=file");
            inputs.push_back({true, spec});  // kept in its place among the inputs
        } else if (!a.empty() && a[0] == '-') {
            fail("unknown option " + a);
        } else {
            inputs.push_back({false, a});
        }
    }
    if (output.empty()) fail("no output bundle (-o); see vxpack --help");
    for (const Input& in : inputs) {
        const std::string& a = in.arg;
        size_t eq = a.find('=');
        std::string given;  // the name the argument gives, a folder's trailing '/' dropped
        if (eq != std::string::npos) {
            given = a.substr(0, eq);
            while (given.size() > 1 && given.back() == '/') given.pop_back();
            checkBundleName(given, a);
        }
        if (in.image) {
            const std::string file = a.substr(eq + 1);
            pack.entries.push_back({given, 2, vxpack::imageBody(readFile(file), file)});
            continue;
        }
        std::string path = eq == std::string::npos ? a : a.substr(eq + 1);
        std::error_code ec;
        if (!endsWith(path, ".lua") && fs::is_directory(path, ec)) {
            std::string video;
            float rate = 0;
            std::string folderName = fs::path(path).lexically_normal().filename().string();
            if (folderName.empty()) folderName = fs::path(path).lexically_normal().parent_path().filename().string();
            // Packed in place, the bundle's own files would be read back
            // as inputs next time and the folder's "vxxinfo" overwritten.
            if (fs::equivalent(path, output, ec))
                fail("-o " + output + " is the input folder " + path +
                     " itself: write the bundle outside the folder it packs");
            if (vxpack::videoName(folderName, &video, &rate))
                pack.addVideo("", path, eq == std::string::npos ? video : given, rate);
            else
                pack.addFolder(given, path, output);
            continue;
        }
        std::string name = eq != std::string::npos ? given
                           : endsWith(path, ".lua") ? stem(path)
                                                    : fs::path(path).filename().string();
        pack.add(name, path);
    }
    std::vector<Entry>& entries = pack.entries;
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
    if (!haveInfo) info = pack.folderInfo;
    if (!info.empty() && info.back() != '\n') info.push_back('\n');
    bool hasVersion = info.find("vxxversion=") != std::string::npos;
    for (const std::string& d : defines) {
        info += d + "\n";
        if (d.rfind("vxxversion=", 0) == 0) hasVersion = true;
    }
    if (!hasVersion) info += "vxxversion=30101\n";

    std::vector<std::pair<std::string, std::string>> files = {{"vxxinfo", info},
                                                              {"main.vxz", vxpack::archive(entries, pack.compressed)}};
    files.insert(files.end(), pack.files.begin(), pack.files.end());
    writeBundle(output, files);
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
