// The Lua heap walk of the memory browser; see the header.
#include "memory/LuaHeapSnapshot.h"
#include "memory/MemoryViewModel.h"

#include "RuntimeSeam.h"
#include "minilua/lua.h"

#include <cstring>
#include <fmt/format.h>
#include <wx/log.h>

namespace {

// Registry keys of the class metatables, in the order of the enum below. Build and DescribeValue
// use one number for both, so a new class also changes classMetatables and the loop bounds.
const char* const kClassKeys[8] = {
    "vantorix.graphics.image", "vantorix.graphics.imagetable", "vantorix.graphics.font",
    "vantorix.graphics.sprite", "vantorix.file.file", "vantorix.sound.synth",
    "vantorix.sound.sampleplayer", "vantorix.sound.fileplayer",
};
enum { kImage, kImageTable, kFont, kSprite, kFile, kSynth, kSamplePlayer, kFilePlayer };

// Strict UTF-8: code points, or false on any bad sequence.
bool DecodeUTF8(const std::string& s, std::u32string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        int extra;
        char32_t cp;
        // Leads 0xC0 and 0xC1 could only start overlong forms and 0xF5 upward would pass U+10FFFF,
        // so they fail, as does a continuation byte without a lead.
        if (c < 0x80) { cp = c; extra = 0; }
        else if (c >= 0xC2 && c < 0xE0) { cp = c & 0x1F; extra = 1; }
        else if (c >= 0xE0 && c < 0xF0) { cp = c & 0x0F; extra = 2; }
        else if (c >= 0xF0 && c < 0xF5) { cp = c & 0x07; extra = 3; }
        else return false;
        if (extra > 0 && i + (size_t)extra >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char d = (unsigned char)s[i + k];
            if ((d & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) |
            // 0x29 = 0xE9.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Rejects overlong three and four byte forms, UTF-16 surrogates and values past U+10FFFF,
        // which the lead byte alone can't rule out. Two byte forms need no test because their
        // leads start at 0xC2.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        out.push_back(cp);
        i += (size_t)extra + 1;
    }
    return true;
}

void AppendUTF8(std::string& out, char32_t cp)
{
    if (cp < 0x80) out += (char)cp;
    else if (cp < 0x800) { out += (char)(0xC0 | (cp >> 6)); out += (char)(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12)); out += (char)(0x80 | ((cp >> 6) & 0x3F)); out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18)); out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F)); out += (char)(0x80 | (cp & 0x3F));
    }
}

// Printable: not a C0 or C1 control, not DEL, not a line or paragraph separator.
bool Printable(char32_t cp)
{
    return cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0) && cp != 0x2028 && cp != 0x2029;
}

// Only a real string reaches lua_tolstring: on a number it would turn the key into a string in
// place and upset the lua_next loop in DescribeLuaTable.
std::string KeyText(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(L, index, &n);
        std::string key(s, n);
        std::u32string decoded;
        return DecodeUTF8(key, decoded) ? key : EscapeBytes(key.c_str());
    }
    case LUA_TNUMBER:
        if (lua_isinteger(L, index))
            return fmt::format("{}", (long long)lua_tointeger(L, index));
        return fmt::format("{:.4f}", (double)lua_tonumber(L, index));
    default:
        return fmt::format("<{}: {}>", lua_typename(L, lua_type(L, index)), lua_topointer(L, index));
    }
}

} // namespace

std::string EscapeBytes(const char* bytes)
{
    std::string out;
    for (const unsigned char* p = (const unsigned char*)bytes; *p; ++p) {
        if (*p >= 0x20 && *p < 0x7F)
            out += (char)*p;
        else
            out += fmt::format("\\x{:02X}", (unsigned)*p);
    }
    return out;
}

std::string EscapeText(const std::string& utf8)
{
    std::u32string text;
    if (!DecodeUTF8(utf8, text))
        return EscapeBytes(utf8.c_str());
    std::string out;
    for (char32_t cp : text) {
        if (cp == '\n') out += "\\n";
        else if (cp == '\r') out += "\\r";
        else if (cp == '\t') out += "\\t";
        else if (Printable(cp)) AppendUTF8(out, cp);
        else out += fmt::format("\\x{:02X}", (unsigned)(cp & 0xFFFF));
    }
    return out;
}

std::string StringDisplayText(const char* bytes, size_t length)
{
    const size_t n = strnlen(bytes, length);
    const std::string raw(bytes, n);
    std::u32string decoded;
    const bool valid = DecodeUTF8(raw, decoded);
    std::string shown = (n == 0 || (valid && !decoded.empty())) ? EscapeText(raw) : EscapeBytes(raw.c_str());
    // Cut after 501 characters (code points of the UTF-8 display text).
    size_t chars = 0, cut = 0;
    // Stops on the first byte of character 502, so a multi-byte character is never split. Exactly
    // 501 characters get no dots; 600 ASCII letters become 501 plus "...". An escape such as \x01
    // counts as four.
    for (; cut < shown.size(); ++cut) {
        if (((unsigned char)shown[cut] & 0xC0) != 0x80) {
            if (chars == 501)
                break;
            ++chars;
        }
    }
    if (cut < shown.size())
        shown = shown.substr(0, cut) + "...";
    return shown;
}

// Clears first, so a failed call leaves no old nodes. The metatable addresses belong to L and are
// read again each time. Every path leaves the Lua stack as it was.
bool LuaHeapSnapshot::Build(lua_State* L)
{
    Clear();
    if (!L || !lua_checkstack(L, 8))
        return false;
    for (int i = 0; i < 8; ++i) {
        lua_getfield(L, LUA_REGISTRYINDEX, kClassKeys[i]);
        classMetatables[i] = lua_isnil(L, -1) ? nullptr : lua_topointer(L, -1);
        lua_pop(L, 1);
    }
    lua_getglobal(L, "_G");
    if (lua_type(L, -1) != LUA_TTABLE) {
        wxLogMessage("luatable is expected to be on lua stack");
        lua_pop(L, 1);
        return false;
    }
    // root stays out of tableNodes, so a reference back to _G gets a second node there. Clear can
    // therefore delete root and the map's nodes without freeing one twice.
    root = new LuaTableNode();
    DescribeLuaTable(root, L, 0);
    lua_pop(L, 1);
    return true;
}

void LuaHeapSnapshot::Clear()
{
    delete root;
    root = nullptr;
    // The map owns these nodes; child and metatable pointers only refer to them, so shared tables
    // and cycles are freed once.
    for (auto& entry : tableNodes)
        delete entry.second;
    tableNodes.clear();
}

// Expects the table on top of the stack and leaves it there. Within a cycle the node returned may
// still be unfinished, with count and size 0, so the closing reference adds nothing to the totals.
LuaTableNode* LuaHeapSnapshot::GetTableNode(lua_State* L, int depth)
{
    const void* identity = lua_topointer(L, -1);
    auto found = tableNodes.find(identity);
    if (found != tableNodes.end())
        return found->second;
    auto* node = new LuaTableNode();
    tableNodes[identity] = node;  // before filling: a cycle finds the unfinished node
    DescribeLuaTable(node, L, depth);
    return node;
}

void LuaHeapSnapshot::DescribeLuaTable(LuaTableNode* node, lua_State* L, int depth)
{
    node->identity = lua_topointer(L, -1);
    if (!lua_checkstack(L, 4))
        return;
    // The metatable is walked into its own node and kept out of this table's size and count.
    if (lua_getmetatable(L, -1)) {
        node->metatable = GetTableNode(L, depth + 1);
        lua_pop(L, 1);
    }
    int arraySize = 0, hashSize = 0;
    lua_gettablesize(L, -1, &arraySize, &hashSize);
    // Own size before the entries: 4 array slots and no hash slots give 56 + 64 + 24 = 144,
    // because an empty hash part counts as one slot.
    uint64_t total = 56 + 16 * (uint64_t)arraySize + 24 * (uint64_t)(hashSize > 0 ? hashSize : 1);
    int count = 0;
    // A nil key starts the walk. Each round lua_next takes the old key and leaves the new key at
    // -2 and its value at -1; popping only the value keeps the key for the next round.
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        ++count;
        const std::string key = KeyText(L, -2);
        LuaTableEntry entry;
        DescribeValue(L, entry, count, depth);
        total += entry.size;
        node->entries[key] = entry;
        lua_pop(L, 1);
    }
    node->totalSize = (uint32_t)total;
    node->entryCount = count;
}

// Describes the value on top of the stack and leaves the stack level. Cases that set no size leave
// it 0. count is the caller's running entry count, raised here by a nested table's entries.
void LuaHeapSnapshot::DescribeValue(lua_State* L, LuaTableEntry& e, int& count, int depth)
{
    const int type = lua_type(L, -1);
    e.type = lua_typename(L, type);
    switch (type) {
    case LUA_TNIL: e.value = "nil"; break;
    case LUA_TBOOLEAN: e.value = lua_toboolean(L, -1) ? "true" : "false"; break;
    case LUA_TLIGHTUSERDATA: e.value = fmt::format("light userdata <{}>", lua_touserdata(L, -1)); break;
    case LUA_TNUMBER:
        e.value = lua_isinteger(L, -1) ? fmt::format("{}", (long long)lua_tointeger(L, -1))
                                       : fmt::format("{:.4f}", (double)lua_tonumber(L, -1));
        break;
    case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        e.value = std::string(1, '"').append(StringDisplayText(s, n)).append(1, '"');
        e.size = (uint32_t)(strnlen(s, n) + 33);
        break;
    }
    case LUA_TTABLE:
        // _G is depth 0 and 199 is the last depth walked. The test comes before the node lookup,
        // so even a table walked elsewhere ends here, with no child and size 0.
        if (depth + 1 >= kMaxDepth || !lua_checkstack(L, 8)) {
            e.value = "...";  // too deep to walk: shown, not descended
            break;
        }
        e.child = GetTableNode(L, depth + 1);
        // Counts cover all levels: in {1, {2, 3}} the inner table has 2 items and the outer 1 + 1
        // + 2 = 4. A table held twice is added twice.
        count += e.child->entryCount;
        e.value = fmt::format("{} items", e.child->entryCount);
        e.size = e.child->totalSize;
        break;
    case LUA_TFUNCTION:
        if (lua_iscfunction(L, -1)) {
            e.type = "C function";
            e.value = "function <C>";
        } else {
            e.type = "lua function";
            lua_Debug ar;
            // The ">" option pops the function it asks about, so a copy is pushed and the original
            // stays for lua_getprotosizes.
            lua_pushvalue(L, -1);
            lua_getinfo(L, ">S", &ar);
            if (ar.source && *ar.source)
                e.value = fmt::format("function <{}:{}>", ar.source[0] == '@' ? ar.source + 1 : ar.source,
                                      ar.linedefined);
            else
                e.value = "function <?>";
            lua_ProtoSizes p;
            lua_getprotosizes(L, -1, &p);
            // With sizecode 10, sizep 1, sizeupvalues 2 and sizek 3 this is 4 * (32 + 10 + 2 + 20)
            // = 256.
            e.size = 4u * (32u + p.sizecode + 2u * p.sizep + 4u * (p.sizeupvalues + p.sizek));
        }
        break;
    case LUA_TUSERDATA: {
        const void* mt = nullptr;
        if (lua_getmetatable(L, -1)) {
            mt = lua_topointer(L, -1);
            lua_pop(L, 1);
        }
        int cls = -1;
        for (int i = 0; i < 8 && cls < 0; ++i)
            if (mt && classMetatables[i] == mt)
                cls = i;
        const auto* proxy = static_cast<const LuaProxyObject*>(lua_touserdata(L, -1));
        void* object = (cls >= 0 && proxy) ? proxy->object : nullptr;
        char origin[4096];
        // A font object points at the data block that was loaded.
        const bool known = object && (cls == kImage || cls == kImageTable || cls == kFont) &&
                           (GetBufferOrigin(object, origin, sizeof origin) ||
                            (cls == kFont && GetBufferOrigin(static_cast<LCDFont*>(object)->data, origin, sizeof origin)));
        const std::string suffix = known ? fmt::format(" <{}>", origin) : std::string();
        switch (cls) {
        case kImage: {
            auto* b = static_cast<LCDBitmap*>(object);
            e.value = b ? fmt::format("image ({}x{}){}", b->width, b->height, suffix) : "image";
            e.size = b ? (uint32_t)LCDBitmap_size(b) + 20 : 0;
            break;
        }
        case kImageTable: {
            auto* t = static_cast<LCDBitmapTable*>(object);
            e.value = t ? fmt::format("image table ({} images){}", t->count, suffix) : "image table";
            e.size = t ? (uint32_t)LCDBitmapTable_size(t) + 20 : 0;
            break;
        }
        case kFont:
            e.value = "font" + suffix;
            e.size = object ? (uint32_t)LCDFont_dataSize(static_cast<LCDFont*>(object)) + 20 : 0;
            break;
        case kSprite: e.value = "sprite"; break;
        case kFile: e.value = "file"; break;
        case kSynth: e.value = "sound synth"; break;
        case kSamplePlayer: {
            auto* player = static_cast<SamplePlayer*>(object);
            e.value = "sample player";
            e.size = 196 + (player && player->sample ? (uint32_t)player->sample->capacity : 0);
            break;
        }
        case kFilePlayer: e.value = "sound fileplayer"; break;
        default: e.value = fmt::format("userdata mt=<{}>", mt); break;
        }
        break;
    }
    default: e.value = e.type; break;  // thread
    }
}

void LuaHeapSnapshot::AddRows(MemoryViewModel& model)
{
    if (!root)
        return;
    std::set<const void*> shown;
    for (const auto& [key, entry] : root->entries)
        AddEntryRows(model, nullptr, key, entry, shown, 0);
}

void LuaHeapSnapshot::AddEntryRows(MemoryViewModel& model, MemoryViewNode* parent, const std::string& key,
                                   const LuaTableEntry& entry, std::set<const void*>& shown, int depth)
{
    bool descend = false;
    std::string suffix;
    if (entry.child) {
        if (shown.count(entry.child->identity))
            suffix = "*";
        else {
            shown.insert(entry.child->identity);
            descend = true;
        }
    }
    // Tested only after the set is updated: a skipped "_G" still marks the globals table as shown,
    // so later references to it get "*" instead of another copy of the globals.
    if (key == "_G")
        return;
    auto* node = new MemoryViewNode(key + suffix, entry.type, entry.value, entry.size, entry.child != nullptr, parent);
    model.AddNode(node);
    // Nodes are shared between paths, and a path in key order can be longer than the one the Lua
    // walk took, so the depth limit is needed here too.
    if (descend && depth + 1 < kMaxDepth)
        for (const auto& [childKey, childEntry] : entry.child->entries)
            AddEntryRows(model, node, childKey, childEntry, shown, depth + 1);
}
