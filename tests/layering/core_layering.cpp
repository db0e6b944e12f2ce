// Checks the runtime's include rules from the sources: no toolkit or SDL
// header anywhere under Core/, no include from a lower layer of Core/ into a
// higher one (sound and graphics sit side by side and include neither the
// other), and of the interpreter only its public headers outside it. Prints
// every offending file:line; exits 1 when there is one.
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

// The interpreter's headers the rest of the runtime may include.
const char* const kInterpreterPublic[] = {"lua.h", "lauxlib.h", "lualib.h", "luaconf.h"};

bool isInterpreterPublic(const std::string& name)
{
    std::string base = name.substr(name.rfind('/') + 1);
    for (const char* p : kInterpreterPublic)
        if (base == p) return true;
    return false;
}

bool mayInclude(const std::string& from, const std::string& to)
{
    if (from == to) return true;
    return kLayers.at(to) < kLayers.at(from);
}

// The layer of the file an include names, found as the compiler finds it:
// beside the including file, then from Core/, then in the interpreter's
// folder (the runtime's two include paths). Empty for anything else.
std::string targetLayer(const fs::path& core, const fs::path& from, const std::string& name)
{
    for (const fs::path& base : {from.parent_path(), core, core / "minilua"}) {
        fs::path p = (base / name).lexically_normal();
        if (!fs::is_regular_file(p)) continue;
        fs::path rel = p.lexically_relative(core);
        if (rel.empty() || *rel.begin() == "..") return std::string();
        std::string first = rel.begin()->string();
        return kLayers.count(first) ? first : std::string();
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
        std::string layer = fs::relative(file, core).begin()->string();
        bool layered = kLayers.count(layer) != 0;
        if (!only.empty() && std::find(only.begin(), only.end(), layer) == only.end()) continue;
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            ++checked;
            std::string name = m[2];
            if (name.rfind("wx/", 0) == 0 || name.rfind("SDL", 0) == 0) {
                printf("%s:%d: toolkit or SDL header <%s> in the runtime\n", file.c_str(), number, name.c_str());
                ++faults;
                continue;
            }
            if (!layered) continue;
            std::string to = targetLayer(core, file, name);
            if (!to.empty() && !mayInclude(layer, to)) {
                printf("%s:%d: %s/ includes \"%s\" of %s/, which is not below it\n", file.c_str(), number,
                       layer.c_str(), name.c_str(), to.c_str());
                ++faults;
            } else if (to == "minilua" && layer != "minilua" && !isInterpreterPublic(name)) {
                printf("%s:%d: %s/ includes the interpreter's internal \"%s\" (only lua.h, lauxlib.h, lualib.h)\n",
                       file.c_str(), number, layer.c_str(), name.c_str());
                ++faults;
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
