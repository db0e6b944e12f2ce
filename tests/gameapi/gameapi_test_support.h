// Shared by the C game interface tests: the runtime's view of the game
// headers, the slot list read from its data file, and a table's slots
// looked up by path ("sound.effect.delayline") from the record.
#pragma once
#include "gameapi/gameapi.h"
#include "gameapi/gameapi_internal.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace gat {

struct Table {
    std::string type;
    std::vector<std::string> slots;
    int slot(const std::string& name) const
    {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i] == name) return (int)i;
        throw std::runtime_error("no slot " + name);
    }
};

inline std::map<std::string, Table> readSlotList()
{
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/tests/gameapi/gameapi_slots.txt");
    std::map<std::string, Table> tables;
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string first;
        s >> first;
        if (first == "table") {
            int count = 0;
            s >> current;
            s >> tables[current].type >> count;
            tables[current].slots.resize((size_t)count);
        } else {
            s >> tables[current].slots.at((size_t)std::stoi(first));
        }
    }
    return tables;
}

// The table at a path of slot names from the record, as its array of slots.
inline void* const* tableAt(const std::map<std::string, Table>& list, const std::string& path)
{
    void* const* table = (void* const*)vx_getGameAPI();
    std::string parent = "GameAPI", rest = path;
    for (;;) {
        size_t dot = rest.find('.');
        std::string name = rest.substr(0, dot);
        table = (void* const*)table[list.at(parent).slot(name)];
        if (dot == std::string::npos) return table;
        parent = parent == "GameAPI" ? name : parent + "." + name;
        rest = rest.substr(dot + 1);
    }
}

}  // namespace gat
