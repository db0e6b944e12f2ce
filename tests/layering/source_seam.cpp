// Checks how the application reaches the runtime and its own main window:
// a file of a room of source/ (app/, window/, ...) includes a Core/ header
// only through its room's RuntimeSeam.h, except the interpreter's lua.h and
// lauxlib.h, and no other room's seam; and the rooms include each other
// only downwards: window/ uses the others and none includes it (they reach
// the main window through shared/MainWindow.h), shared/ (app-wide state) is
// open to every room and uses none, and any other pair of rooms is one that
// kRoomPairs allows. Prints every offending file:line; exits 1 when there is
// one.
// Usage: source_seam <source folder> <Core folder>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Core/ headers any application file may include directly.
const char* const kAllowedCore[] = {"minilua/lua.h", "minilua/lauxlib.h"};
// Each room's one header that includes Core/ headers.
const char* const kSeam = "RuntimeSeam.h";
// The room that uses the others, and the one every room may use.
const char* const kTopRoom = "window";
const char* const kSharedRoom = "shared";

// The other rooms a room uses, and why.
struct RoomPair {
    const char* from;
    const char* to;
};
const RoomPair kRoomPairs[] = {
    {"app", "console"},      // the preferences page sets the console font
    {"debugger", "app"},     // the connection's byte buffer
    {"device", "app"},       // the serial line's byte buffer
    {"device", "console"},   // device lines go to the console log
    {"device", "memory"},    // the device's memory pages show memory blocks
    {"sampler", "console"},  // device sampling reports to the console log
    {"sampler", "device"},   // device samples come over the device connection
};

bool roomMayUse(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty() || from == to || from == kTopRoom || to == kSharedRoom)
        return true;
    return std::any_of(std::begin(kRoomPairs), std::end(kRoomPairs),
                       [&](const RoomPair& p) { return from == p.from && to == p.to; });
}

bool within(const fs::path& root, const fs::path& p)
{
    fs::path rel = p.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// The file an include names, found as the compiler finds it: beside the
// including file (quoted form only), then the application's, the runtime's
// and the interpreter's include folders. Empty when none has it.
fs::path resolve(const fs::path& source, const fs::path& core, const fs::path& from, const std::string& name,
                 bool quoted)
{
    std::vector<fs::path> bases;
    if (quoted)
        bases.push_back(from.parent_path());
    for (const fs::path& base : {source, core, core / "minilua"})
        bases.push_back(base);
    for (const fs::path& base : bases) {
        fs::path p = (base / name).lexically_normal();
        if (fs::is_regular_file(p))
            return p;
    }
    return fs::path();
}

// The room a path relative to source/ is in ("console/ConsoleFrame.cpp" is in
// "console"); empty for the files beside the rooms.
std::string roomOf(const std::string& rel)
{
    const size_t slash = rel.find('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

bool isSeam(const std::string& rel) { return !roomOf(rel).empty() && rel == roomOf(rel) + "/" + kSeam; }

bool allowedCore(const std::string& rel)
{
    return std::any_of(std::begin(kAllowedCore), std::end(kAllowedCore), [&](const char* a) { return rel == a; });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: source_seam <source folder> <Core folder>\n");
        return 2;
    }
    const fs::path source = fs::path(argv[1]).lexically_normal();
    const fs::path core = fs::path(argv[2]).lexically_normal();
    for (const fs::path& dir : {source, core})
        if (!fs::is_directory(dir)) {
            fprintf(stderr, "source_seam: %s is not a folder\n", dir.c_str());
            return 2;
        }
    const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(source))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    int faults = 0, checked = 0;
    for (const fs::path& file : files) {
        const std::string ext = file.extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".hpp")
            continue;
        const std::string self = file.lexically_relative(source).generic_string();
        const std::string room = roomOf(self);
        const std::string ownSeam = room.empty() ? std::string("a room's ") + kSeam : room + "/" + kSeam;
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include))
                continue;
            ++checked;
            const std::string name = m[2];
            const fs::path target = resolve(source, core, file, name, m[1] == "\"");
            if (target.empty())
                continue;
            if (within(core, target)) {
                const std::string rel = target.lexically_relative(core).generic_string();
                if ((room.empty() || self != ownSeam) && !allowedCore(rel)) {
                    printf("%s:%d: \"%s\" is Core/%s: include it through %s\n", file.c_str(), number,
                           name.c_str(), rel.c_str(), ownSeam.c_str());
                    ++faults;
                }
                continue;
            }
            if (!within(source, target))
                continue;
            const std::string to = target.lexically_relative(source).generic_string();
            if (isSeam(to) && to != ownSeam) {
                printf("%s:%d: includes %s, the seam of another room: include %s\n", file.c_str(), number,
                       to.c_str(), ownSeam.c_str());
                ++faults;
            } else if (const std::string toRoom = roomOf(to); !roomMayUse(room, toRoom)) {
                if (toRoom == kTopRoom)
                    printf("%s:%d: includes %s: no room includes %s/ (the main window is shared/MainWindow.h)\n",
                           file.c_str(), number, to.c_str(), kTopRoom);
                else
                    printf("%s:%d: includes %s: %s/ does not use %s/\n", file.c_str(), number, to.c_str(),
                           room.c_str(), toRoom.c_str());
                ++faults;
            }
        }
    }
    if (faults != 0) {
        printf("%d include(s) bypass the application's seams\n", faults);
        return 1;
    }
    printf("%d includes of %zu files keep the application's seams\n", checked, files.size());
    return 0;
}
