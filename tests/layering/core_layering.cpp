// Checks the runtime's include rules from the sources: no toolkit or SDL
// header anywhere under Core/, no include from a lower layer of Core/ into a
// higher one (sound and graphics sit side by side and include neither the
// other), of the interpreter only its public headers outside it, and inside
// a layer's rooms (system/web, ...) no use of a sibling room, nor of a room
// by the files of its parent, unless kRoomPairs allows it. Each rule is a row
// of kRules; prints every offending file:line and exits 1 when there is one.
// Usage: core_layering <Core folder> [layer...]   (only those layers' files)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Height of each layer; a file may include its own layer and lower ones.
const std::map<std::string, int> kLayers = {
    {"sim", 7}, {"gameapi", 6}, {"system", 5}, {"luahost", 4}, {"sound", 3}, {"graphics", 3}, {"foundation", 2}, {"minilua", 1},
};

// Rooms: sub-folders of a layer. A room uses its own room, the files of its
// parent layer and the layers below; the layers above see rooms as part of
// their layer.
const char* const kRooms[] = {"system/launcher", "system/web", "system/lua"};

// The exceptions to the room rule, and why. The left side is a room, a
// layer (its files outside every room) or one file.
struct RoomPair {
    const char* from;
    const char* to;
};
const RoomPair kRoomPairs[] = {
    // refresh and downloads go through the web queue and the web-service client
    {"system/launcher", "system/web"},
    // the Lua bindings of the launcher, the network, the scores and the video stream
    {"system/lua", "system/launcher"},
    {"system/lua", "system/web"},
    // the launch registers the system Lua API and uploads pending scores on the way back to the launcher
    {"system/game_launch.cpp", "system/lua"},
    {"system/game_launch.cpp", "system/web"},
};

// The interpreter's headers the rest of the runtime may include.
const char* const kInterpreterPublic[] = {"lua.h", "lauxlib.h", "lualib.h", "luaconf.h"};

// One include line. Places are paths relative to Core/ ("system/web/net_tcp.cpp");
// a unit is the room or, outside rooms, the layer a place is in.
struct Include {
    std::string fromPlace, fromUnit, fromLayer;
    std::string name;                    // as written
    std::string toPlace, toUnit, toLayer;  // empty when it is not a file of a layer
};

std::string layerOf(const std::string& place)
{
    std::string first = place.substr(0, place.find('/'));
    return kLayers.count(first) ? first : std::string();
}

std::string unitOf(const std::string& place)
{
    for (const char* room : kRooms) {
        std::string prefix = std::string(room) + "/";
        if (place.rfind(prefix, 0) == 0) return room;
    }
    return layerOf(place);
}

bool isRoom(const std::string& unit)
{
    for (const char* room : kRooms)
        if (unit == room) return true;
    return false;
}

bool isInterpreterPublic(const std::string& name)
{
    std::string base = name.substr(name.rfind('/') + 1);
    for (const char* p : kInterpreterPublic)
        if (base == p) return true;
    return false;
}

// Rules: each returns the fault's text, or an empty string when the include keeps it.
std::string toolkitRule(const Include& in)
{
    if (in.name.rfind("wx/", 0) == 0 || in.name.rfind("SDL", 0) == 0)
        return "toolkit or SDL header <" + in.name + "> in the runtime";
    return std::string();
}

std::string layerRule(const Include& in)
{
    if (in.fromLayer.empty() || in.toLayer.empty() || in.fromLayer == in.toLayer) return std::string();
    if (kLayers.at(in.toLayer) < kLayers.at(in.fromLayer)) return std::string();
    return in.fromLayer + "/ includes \"" + in.name + "\" of " + in.toLayer + "/, which is not below it";
}

std::string interpreterRule(const Include& in)
{
    if (in.toLayer != "minilua" || in.fromLayer.empty() || in.fromLayer == "minilua" || isInterpreterPublic(in.name))
        return std::string();
    return in.fromLayer + "/ includes the interpreter's internal \"" + in.name + "\" (only lua.h, lauxlib.h, lualib.h)";
}

std::string roomRule(const Include& in)
{
    // Rooms order themselves only within their layer; across layers the layer rule holds.
    if (in.fromLayer.empty() || in.fromLayer != in.toLayer || in.fromUnit == in.toUnit || !isRoom(in.toUnit))
        return std::string();
    for (const RoomPair& pair : kRoomPairs)
        if (in.toUnit == pair.to && (in.fromUnit == pair.from || in.fromPlace == pair.from)) return std::string();
    bool sibling = isRoom(in.fromUnit);
    return in.fromUnit + "/ includes \"" + in.name + "\" of " + in.toUnit + "/, " +
           (sibling ? "a sibling room" : "a room above it") + " not in the allowed pairs";
}

struct Rule {
    const char* name;
    std::string (*check)(const Include&);
};
const Rule kRules[] = {
    {"toolkit", toolkitRule},
    {"layers", layerRule},
    {"interpreter", interpreterRule},
    {"rooms", roomRule},
};

// The place of the file an include names, found as the compiler finds it:
// beside the including file, then from Core/, then in the interpreter's
// folder (the runtime's two include paths). Empty for anything else.
std::string targetPlace(const fs::path& core, const fs::path& from, const std::string& name)
{
    for (const fs::path& base : {from.parent_path(), core, core / "minilua"}) {
        fs::path p = (base / name).lexically_normal();
        if (!fs::is_regular_file(p)) continue;
        fs::path rel = p.lexically_relative(core);
        if (rel.empty() || *rel.begin() == "..") return std::string();
        return rel.generic_string();
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: core_layering <Core folder> [layer...]\n");
        return 2;
    }
    fs::path core = fs::path(argv[1]).lexically_normal();
    if (!fs::is_directory(core)) {
        fprintf(stderr, "core_layering: %s is not a folder\n", argv[1]);
        return 2;
    }
    std::vector<std::string> only(argv + 2, argv + argc);
    const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(core))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    int faults = 0, checked = 0;
    for (const fs::path& file : files) {
        std::string ext = file.extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".hpp") continue;
        Include in;
        in.fromPlace = fs::relative(file, core).generic_string();
        in.fromLayer = layerOf(in.fromPlace);
        in.fromUnit = unitOf(in.fromPlace);
        std::string top = in.fromPlace.substr(0, in.fromPlace.find('/'));
        if (!only.empty() && std::find(only.begin(), only.end(), top) == only.end()) continue;
        std::ifstream stream(file);
        std::string line;
        for (int number = 1; std::getline(stream, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            ++checked;
            in.name = m[2];
            in.toPlace = targetPlace(core, file, in.name);
            in.toLayer = layerOf(in.toPlace);
            in.toUnit = in.toLayer.empty() ? std::string() : unitOf(in.toPlace);
            // One fault per line: the first rule it breaks.
            for (const Rule& rule : kRules) {
                std::string fault = rule.check(in);
                if (fault.empty()) continue;
                printf("%s:%d: %s\n", file.c_str(), number, fault.c_str());
                ++faults;
                break;
            }
        }
    }
    if (faults != 0) {
        printf("%d include(s) break the runtime's layers\n", faults);
        return 1;
    }
    printf("%d includes of %zu files keep the layers\n", checked, files.size());
    return 0;
}
