// docs/c-api.md against the slot list: every table of the C game interface
// has a section headed by its path and record type, and the section lists
// the table's slots, each once and in slot order, and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gameapi_test_support.h"

namespace {

struct Section {
    std::string type;
    std::vector<std::string> entries;
};

// "## `path` (`Type`)" opens a section; "- `name`" lines are its entries.
std::map<std::string, Section> readReference(std::string* faults)
{
    std::map<std::string, Section> sections;
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/docs/c-api.md");
    static const std::regex heading(R"(^#+ `([A-Za-z.]+)` \(`([A-Za-z]+)`\))");
    static const std::regex entry(R"(^- `([A-Za-z0-9_]+)`)");
    Section* current = nullptr;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, heading)) {
            if (sections.count(m[1])) *faults += "\n  two sections for " + m[1].str();
            current = &sections[m[1]];
            current->type = m[2];
        } else if (line.rfind("#", 0) == 0) {
            current = nullptr;
        } else if (std::regex_search(line, m, entry) && current != nullptr) {
            current->entries.push_back(m[1]);
        }
    }
    return sections;
}

TEST(CReference, EveryTableAndSlotHasALineInSlotOrder)
{
    auto list = gat::readSlotList();
    ASSERT_FALSE(list.empty());
    std::string faults;
    auto sections = readReference(&faults);
    for (const auto& [path, table] : list) {
        auto s = sections.find(path);
        if (s == sections.end()) {
            faults += "\n  no section for " + path;
            continue;
        }
        if (s->second.type != table.type) faults += "\n  " + path + " is a " + table.type;
        if (s->second.entries != table.slots) {
            std::string listed;
            for (const std::string& e : s->second.entries) listed += " " + e;
            std::string slots;
            for (const std::string& e : table.slots) slots += " " + e;
            faults += "\n  " + path + " lists" + listed + "\n    its slots are" + slots;
        }
    }
    for (const auto& [path, section] : sections)
        if (!list.count(path)) faults += "\n  " + path + " is no table";
    EXPECT_EQ(faults, "") << "docs/c-api.md against tests/gameapi/gameapi_slots.txt";
}

}  // namespace
