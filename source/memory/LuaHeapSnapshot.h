// A snapshot of what a Lua game's heap holds from its global table: one node
// per table (walked once however many paths reach it, which also stops
// cycles), with key texts, value texts and byte sizes, and the rows of the
// memory browser built from it. Nesting deeper than kMaxDepth tables ends in
// a "..." entry so that neither the native nor the Lua stack can overflow.
// GUI thread, while the game is paused; the Lua API takes the Lua lock.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>

struct lua_State;
struct MemoryViewNode;
class MemoryViewModel;

struct LuaTableNode;

struct LuaTableEntry {
    std::string type, value;
    uint32_t size = 0;
    LuaTableNode* child = nullptr;  // not owned
};

struct LuaTableNode {
    uint32_t totalSize = 0;
    int32_t entryCount = 0;
    std::map<std::string, LuaTableEntry> entries;  // by key text (UTF-8, byte order)
    const void* identity = nullptr;
    LuaTableNode* metatable = nullptr;
};

class LuaHeapSnapshot {
public:
    static constexpr int kMaxDepth = 200;

    LuaHeapSnapshot() = default;
    ~LuaHeapSnapshot() { Clear(); }
    LuaHeapSnapshot(const LuaHeapSnapshot&) = delete;
    LuaHeapSnapshot& operator=(const LuaHeapSnapshot&) = delete;

    // Walks _G of L; false (and an empty snapshot) when _G is not a table.
    bool Build(lua_State* L);
    void Clear();
    const LuaTableNode* Root() const { return root; }

    // Adds the rows of the root's entries to model (a table reached again
    // shows "*" and no children; "_G" shows nowhere).
    void AddRows(MemoryViewModel& model);

private:
    LuaTableNode* GetTableNode(lua_State* L, int depth);
    void DescribeLuaTable(LuaTableNode* node, lua_State* L, int depth);
    void DescribeValue(lua_State* L, LuaTableEntry& entry, int& count, int depth);
    void AddEntryRows(MemoryViewModel& model, MemoryViewNode* parent, const std::string& key,
                      const LuaTableEntry& entry, std::set<const void*>& shown, int depth);

    LuaTableNode* root = nullptr;
    std::map<const void*, LuaTableNode*> tableNodes;
    const void* classMetatables[8] = {};
};

// Display texts: printable characters kept, others escaped.
std::string EscapeText(const std::string& utf8);
std::string EscapeBytes(const char* bytes);
// The display text of a string value (decoded as strict UTF-8, else bytes;
// cut at 501 characters followed by "...").
std::string StringDisplayText(const char* bytes, size_t length);
