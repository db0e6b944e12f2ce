// The heap tools' logic without a display: the malloc log's rows from a
// recorded allocation sequence and their sort order, the block map's layout,
// the memory browser's model and its walk over a Lua state made here.
#include "memory/AllocationHistory.h"
#include "memory/AllocationModel.h"
#include "memory/LuaHeapSnapshot.h"
#include "memory/MemoryBlockList.h"
#include "memory/MemoryPool.h"
#include "memory/MemoryViewModel.h"

#include "foundation/buffer_origin.h"
#include "graphics/LCDBitmap.h"
#include "luahost/lua_class.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Feeds hand-made input to the heap views' logic and compares rows, order, colours and layout with
// values worked out by hand. A Recording forges the linked log that BuildItems reads, and the
// resulting items go to Rows, which deletes them, or into an AllocationModel. For the Lua side,
// HeapFixture supplies a state with two images, a LuaHeapSnapshot walks it and adds its rows to a
// MemoryViewModel, and Find picks rows by name. Held gives up the reference a wx data view model
// is created with, as no control holds these models. Buffer origins are shared by the whole
// process, so the code that uses them clears them before and after.
template <typename M> struct Held {
    M* m = new M();
    ~Held() { m->DecRef(); }
    M* operator->() { return m; }
};

// A recorded log: entries with stack levels owned by the fixture.
struct Recording {
    std::vector<AllocationLogEntry> entries;
    // Each level is allocated on its own because entries and next pointers refer to it by address.
    // Levels stored directly in the vector would move when it grows.
    std::vector<std::unique_ptr<AllocationLogPosition>> levels;
    std::vector<std::unique_ptr<std::string>> texts;

    char* Text(const char* s)
    {
        // The separate allocation keeps the returned pointer valid: a short std::string can hold
        // its characters inside the object, so moving the object would move the text.
        texts.push_back(std::make_unique<std::string>(s));
        return texts.back()->data();
    }
    // levels innermost first: {source, name or null, kind or null, line}
    struct Level { const char* source; const char* name; const char* kind; int line; };
    // Appends one log entry. A size of 0 stands for a release, and an empty stack leaves the
    // entry's stack pointer null.
    void Add(uintptr_t address, uint64_t size, int32_t frame, std::vector<Level> stack = {})
    {
        AllocationLogPosition* first = nullptr;
        // Points at the place where the next level must be hooked in, first the head and then the
        // last level's next, so the list keeps the order of the argument without a special case
        // for the first level.
        AllocationLogPosition** link = &first;
        for (const Level& l : stack) {
            levels.push_back(std::make_unique<AllocationLogPosition>());
            AllocationLogPosition* p = levels.back().get();
            p->next = nullptr;
            p->source = Text(l.source);
            p->name = l.name ? Text(l.name) : nullptr;
            // Stored without a copy, so kind must outlive the recording; the tests pass string
            // literals.
            p->nameKind = l.kind;
            p->line = l.line;
            *link = p;
            link = &p->next;
        }
        // Comes after the loop because the entry copies the head pointer, which is set while the
        // first level is linked.
        entries.push_back({first, size, reinterpret_cast<void*>(address), frame});
    }
    // The caller owns the returned items and must hand them to Rows or to a model. The bytes still
    // allocated come back in active.
    std::vector<AllocationItem*> Build(bool invert, double& active)
    {
        return AllocationHistory::BuildItems(entries.data(), (int)entries.size(), invert, active);
    }
};

// Owner for built items that are not given to a model.
struct Rows {
    std::vector<AllocationItem*> items;
    ~Rows() { for (AllocationItem* i : items) delete i; }
};

TEST(MallocLogRows, SequenceGivesTheExpectedRows)
{
    Recording log;
    log.Add(0x1000, 64, 1, {{"@main.lua", "make", "global", 12}, {"@main.lua", nullptr, nullptr, 30}});
    log.Add(0x1000, 0, 2);    // freed
    log.Add(0x1000, 32, 3);   // reused: a second row
    log.Add(0x2000, 100, 4);
    log.Add(0x2000, 200, 5);  // reallocated in place
    log.Add(0x3000, 10, 6);
    log.Add(0x3000, 0, 7);    // moved: the old block is released...
    log.Add(0x4000, 20, 7);   // ...and a new one appears
    log.Add(0x9000, 0, 8);    // a release recorded before a clear: no row
    double active = 0;
    Rows rows{log.Build(true, active)};
    // Nine entries make five rows: the three releases add none, and the second entry for 0x2000
    // updates the existing row to size 200 and time 5.
    ASSERT_EQ(rows.items.size(), 5u);
    struct Want { const char* address; const char* size; const char* time; bool active; };
    // A released row keeps the size and time of its allocation: the first 0x1000 row shows 64 and
    // 1, not the 0 and 2 of its release.
    const Want want[] = {{"0x1000", "64", "1", false}, {"0x1000", "32", "3", true}, {"0x2000", "200", "5", true},
                         {"0x3000", "10", "6", false}, {"0x4000", "20", "7", true}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.items[i]->addressText, want[i].address);
        EXPECT_EQ(rows.items[i]->sizeText, want[i].size);
        EXPECT_EQ(rows.items[i]->timeText, want[i].time);
        EXPECT_EQ(rows.items[i]->active, want[i].active);
    }
    // The released 64 and 10 bytes are left out, as are the 100 bytes that the reallocation to 200
    // replaced.
    EXPECT_EQ(active, 32.0 + 200 + 20);
    EXPECT_EQ(rows.items[0]->sourceText, "@main.lua: 12 make");
    EXPECT_EQ(rows.items[0]->kind, 1);
    ASSERT_EQ(rows.items[0]->children.size(), 1u);
    // Stack rows are indented by four spaces. A level without a name is written as source:line
    // with no space after the colon, unlike the named level above.
    EXPECT_EQ(rows.items[0]->children[0]->sourceText, "    @main.lua:30");
    EXPECT_EQ(rows.items[0]->children[0]->parent, rows.items[0]);
    // No stack: empty Source, kind 0, not a container.
    EXPECT_EQ(rows.items[1]->sourceText, "");
    EXPECT_EQ(rows.items[1]->kind, 0);
    AllocationModel model;
    EXPECT_FALSE(model.IsContainer(wxDataViewItem(rows.items[1])));
    EXPECT_TRUE(model.IsContainer(wxDataViewItem(rows.items[0])));
    // In a wx data view model the null item is the invisible root, so it has to count as a
    // container or no rows would be shown.
    EXPECT_TRUE(model.IsContainer(wxDataViewItem(nullptr)));
}

TEST(MallocLogRows, StackLinesAndInversion)
{
    struct Case { const char* name; const char* kind; int line; const char* expect; };
    // A line of -1 means unknown and drops the number. Metamethods gain the __ prefix and lose the
    // space after the colon. With neither name nor line, StackLine returns false and there is no
    // text to compare.
    const Case cases[] = {
        {"f", "global", 3, "@a.lua: 3 f"}, {"f", "global", -1, "@a.lua f"},
        {"add", "metamethod", 3, "@a.lua:3 __add"}, {"add", "metamethod", -1, "@a.lua __add"},
        {nullptr, nullptr, 3, "@a.lua:3"}, {nullptr, "local", -1, nullptr},
    };
    for (const Case& c : cases) {
        // Local arrays rather than literals, because the position structure takes pointers to
        // writable characters.
        char source[] = "@a.lua";
        char name[16] = {};
        if (c.name) snprintf(name, sizeof name, "%s", c.name);
        AllocationLogPosition p{nullptr, source, c.name ? name : nullptr, c.kind, c.line};
        std::string line;
        const bool made = AllocationHistory::StackLine(p, line);
        EXPECT_EQ(made, c.expect != nullptr);
        if (c.expect) {
            EXPECT_EQ(line, c.expect);
        }
    }
    Recording log;
    log.Add(0x10, 8, 0, {{"=[C]", "alloc", "field", -1}, {"@a.lua", "g", "global", 5}, {"@b.lua", nullptr, nullptr, 9}});
    double active = 0;
    Rows inverted{log.Build(true, active)};
    Rows outermost{log.Build(false, active)};
    // With invert set, the innermost level, where the allocation happened, becomes the item's own
    // row; without it the outermost caller does and the children run inwards.
    EXPECT_EQ(inverted.items[0]->sourceText, "=[C] alloc");
    // The kind follows the level shown in the row: 2 for this C source, against 1 for the Lua
    // source in the test above and 0 without a stack.
    EXPECT_EQ(inverted.items[0]->kind, 2);
    EXPECT_EQ(outermost.items[0]->sourceText, "@b.lua:9");
    ASSERT_EQ(outermost.items[0]->children.size(), 2u);
    EXPECT_EQ(outermost.items[0]->children.back()->sourceText, "    =[C] alloc") << "the allocating level comes last";
}

TEST(MallocLogRows, SummaryUnits)
{
    EXPECT_EQ(AllocationHistory::SummaryText(1536, 0, 0), "Heap Used: 1.50 KB,  Active: 0.00 KB, 0 items");
    // Exactly 1 MiB is still written in KB; the unit changes above it. One KB more is about 1.001
    // MB, which rounds to the 1.00 MB of the next case.
    EXPECT_EQ(AllocationHistory::SummaryText(1 << 20, 1 << 20, 2), "Heap Used: 1024.00 KB,  Active: 1024.00 KB, 2 items");
    EXPECT_EQ(AllocationHistory::SummaryText((1 << 20) + 1024, 0, 7), "Heap Used: 1.00 MB,  Active: 0.00 KB, 7 items");
}

TEST(AllocationModelOrder, ActiveOnlyAndColumns)
{
    wxLogNull quiet;
    Recording log;
    log.Add(0x30, 5, 2, {{"@x.lua", nullptr, nullptr, 1}});
    log.Add(0x30, 0, 3);
    log.Add(0x20, 7, 1, {{"=[C]", nullptr, nullptr, 4}});
    log.Add(0x10, 9, 4, {{"@y.lua", nullptr, nullptr, 2}, {"@z.lua", nullptr, nullptr, 3}, {"@w.lua", nullptr, nullptr, 8}});
    double active = 0;
    Held<AllocationModel> model;
    // Set before SetItems, which applies the filter. Of the three rows built, the released 0x30 is
    // dropped, leaving 0x20 and 0x10 in log order.
    model->activeOnly = true;
    model->SetItems(log.Build(true, active));
    ASSERT_EQ(model->GetItemCount(), 2u) << "released rows are neither listed nor kept";
    const AllocationItem* c = model->Rows()[0];
    const AllocationItem* lua = model->Rows()[1];
    // "=" sorts before "@".
    EXPECT_LT(AllocationModel::CompareItems(c, lua, 3, true), 0);
    EXPECT_GT(AllocationModel::CompareItems(c, lua, 3, false), 0);
    // The C row has the higher address, 0x20 against 0x10, but the smaller size, 7 against 9, and
    // the earlier time, 1 against 4. The columns therefore disagree on the order, and a mixed-up
    // column shows.
    EXPECT_EQ(AllocationModel::CompareItems(c, lua, 0, true), -1);
    EXPECT_EQ(AllocationModel::CompareItems(c, lua, 0, false), 1);
    EXPECT_EQ(AllocationModel::CompareItems(c, lua, 1, true), 1);
    EXPECT_EQ(AllocationModel::CompareItems(c, lua, 2, true), -1);
    // Both rows are active, so this column cannot tell them apart and the comparison must give a
    // tie.
    EXPECT_EQ(AllocationModel::CompareItems(c, lua, 4, true), 0);
    // Stack rows keep their order in the parent under any column and direction.
    const AllocationItem* s0 = lua->children[0];
    const AllocationItem* s1 = lua->children[1];
    for (unsigned column = 0; column < 5; ++column)
        for (bool ascending : {true, false}) {
            EXPECT_EQ(AllocationModel::CompareItems(s0, s1, column, ascending), -1);
            EXPECT_EQ(AllocationModel::CompareItems(s1, s0, column, ascending), 1);
            EXPECT_EQ(AllocationModel::CompareItems(s0, s0, column, ascending), 0);
        }
    wxVariant v;
    model->GetValue(v, wxDataViewItem(const_cast<AllocationItem*>(c)), 4);
    // The UTF-8 bytes of a filled circle, the mark of an active row.
    EXPECT_EQ(v.GetString().utf8_string(), "\xE2\x97\x8F");
    wxDataViewItemArray children;
    EXPECT_EQ(model->GetChildren(wxDataViewItem(nullptr), children), 2u);
    EXPECT_EQ(model->GetParent(wxDataViewItem(const_cast<AllocationItem*>(s0))).GetID(), lua);
}

TEST(MemoryPoolLayout, SpansOfAKnownPool)
{
    MemoryBlockList list;
    list.size = 0x100000;                 // two rows
    // Added out of address order on purpose, as the spans must still come out by rising address.
    // The block starts at 0xC0000, 0x40000 into row 1, and at 0x400 bytes a pixel that is x 256
    // with a width of 128.
    list.AddBlock(0x80000 + 0x40000, 0x20000);
    list.AddBlock(0x20000, 0x80000);      // crosses into row 1
    const auto spans = MemoryPoolMap::Layout(list, 512, 320);
    struct Want { double x, y, w, h; bool block, highlight; };
    // The spans come in pairs, a 9-pixel band and then its 1-pixel highlight directly above it.
    // For row 0 the highlight lies at y -1, outside the picture.
    const Want want[] = {
        {0, 0, 128, 9, false, false}, {0, -1, 128, 1, false, true},        // fill 0..0x20000
        {128, 0, 384, 9, true, false}, {128, -1, 384, 1, true, true},      // block, row 0 part
        {0, 10, 128, 9, true, false}, {0, 9, 128, 1, true, true},          // block, row 1 part
        {128, 10, 128, 9, false, false}, {128, 9, 128, 1, false, true},    // fill up to 0xC0000
        {256, 10, 128, 9, true, false}, {256, 9, 128, 1, true, true},      // second block
        {384, 10, 128, 9, false, false}, {384, 9, 128, 1, false, true},    // fill to the end...
        {0, 20, 0, 9, false, false}, {0, 19, 0, 1, false, true},            // ...which is row 2 at 0
    };
    ASSERT_EQ(spans.size(), std::size(want));
    for (size_t i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(spans[i].x, want[i].x);
        EXPECT_DOUBLE_EQ(spans[i].y, want[i].y);
        EXPECT_DOUBLE_EQ(spans[i].width, want[i].w);
        EXPECT_DOUBLE_EQ(spans[i].height, want[i].h);
        EXPECT_EQ(spans[i].block, want[i].block);
        EXPECT_EQ(spans[i].highlight, want[i].highlight);
    }
}

// ---- the memory browser ----

MemoryViewNode* Node(const char* name, const char* type, const char* value, uint32_t size)
{
    return new MemoryViewNode(name, type, value, size, false, nullptr);
}

TEST(MemoryViewModelOrder, CompareAndCells)
{
    // Declared before the model so that it is destroyed after it, keeping the wx library up for
    // the model's whole life.
    wxInitializer init;
    Held<MemoryViewModel> model;
    MemoryViewNode* n10 = Node("10", "number", "1", 0);
    MemoryViewNode* n9 = Node("9", "number", "2", 5);
    MemoryViewNode* a = Node("a", "string", "\"b\"", 5);
    MemoryViewNode* b = Node("b", "string", "\"B\"", 0);
    for (MemoryViewNode* n : {n10, n9, a, b}) model->AddNode(n);
    auto item = [](MemoryViewNode* n) { return wxDataViewItem(n); };
    std::vector<MemoryViewNode*> order{n10, a, n9};
    std::sort(order.begin(), order.end(), [&](MemoryViewNode* x, MemoryViewNode* y) {
        return model->Compare(item(x), item(y), 0, true) < 0;
    });
    // Names that are numbers compare by value and come before text. Compared as text, "10" would
    // come before "9".
    EXPECT_EQ(order, (std::vector<MemoryViewNode*>{n9, n10, a}));
    // "b" and "B" tie on the value, then go by name ascending in both directions.
    EXPECT_LT(model->Compare(item(a), item(b), 1, true), 0);
    EXPECT_LT(model->Compare(item(a), item(b), 1, false), 0);
    // An empty size sorts by name ascending whatever the direction.
    EXPECT_LT(model->Compare(item(n10), item(a), 2, false), 0);
    EXPECT_LT(model->Compare(item(n9), item(a), 2, true), 0) << "equal sizes go by name";
    EXPECT_LT(model->Compare(item(n9), item(a), 2, false), 0);
    // Judged by size, 0 against 5, n10 would come first when ascending. It comes last in both
    // directions because 9 is before 10 by name.
    EXPECT_GT(model->Compare(item(n10), item(n9), 2, false), 0) << "no size: by name, ascending";
    EXPECT_GT(model->Compare(item(n10), item(n9), 2, true), 0);
    wxVariant v;
    model->GetValue(v, item(n10), 2);
    // A size of 0 means unknown and is shown as an empty cell, not as "0".
    EXPECT_EQ(v.GetString(), "");
    model->GetValue(v, item(n9), 2);
    EXPECT_EQ(v.GetString(), "5");
    EXPECT_TRUE(model->IsContainer(wxDataViewItem(nullptr)));
    model->Clear();
    EXPECT_TRUE(model->TopNodes().empty());
}

TEST(MemoryViewModelOrder, RowColours)
{
    struct Case { const char* type; const char* value; const char* light; const char* dark; };
    // For userdata the colour depends on the value text, so "image table (" and "image (" must be
    // told apart although both start with the same word. Null colours mark rows that keep the
    // default text colour.
    const Case cases[] = {
        {"string", "\"x\"", "#3689e6", "#64baff"}, {"lua function", "", "#a56de2", "#cd9ef7"},
        {"C function", "", "#68b723", "#9bdb4d"}, {"boolean", "true", "#c6262e", "#ed5353"},
        {"userdata", "image table (3 images)", "#715344", "#8a715e"}, {"userdata", "image (2x2)", "#f37329", "#ffa154"},
        {"userdata", "font", "#28bca3", "#43d6b5"}, {"userdata", "sample player", "#d48e15", "#ffe16b"},
        {"table", "1 items", "#9e418f", "#d66acc"}, {"userdata", "light userdata <0x1>", nullptr, nullptr},
        {"thread", "thread", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        MemoryViewNode n("k", c.type, c.value, 0, false, nullptr);
        const wxColour light = MemoryViewModel::NodeColour(n, false), dark = MemoryViewModel::NodeColour(n, true);
        if (!c.light) {
            // An invalid wxColour is how the model reports that a row has no colour of its own.
            EXPECT_FALSE(light.IsOk());
            continue;
        }
        EXPECT_EQ(light, wxColour(c.light));
        EXPECT_EQ(dark, wxColour(c.dark));
    }
}

struct HeapFixture {
    lua_State* L = luaL_newstate();
    LCDBitmap* loaded = LCDBitmap_new(16, 8, 0);
    LCDBitmap* made = LCDBitmap_new(4, 2, 0);
    HeapFixture()
    {
        luaL_openlibs(L);
        // The metatable has to be registered before PushImage runs, because luaL_setmetatable
        // finds it by name in the registry and would otherwise set none.
        luaL_newmetatable(L, "vantorix.graphics.image");
        lua_pop(L, 1);
        PushImage(loaded);
        lua_setglobal(L, "loaded");
        PushImage(made);
        lua_setglobal(L, "made");
        // Origins are keyed by address, so an entry left by an earlier test could match a bitmap
        // allocated here.
        ClearBufferOrigins();
        // The bitmap in "made" gets no origin, which gives the test one image row with a path and
        // one without.
        AddBufferOrigin(loaded, "images/ship.pdi");
        luaL_newmetatable(L, "vantorix.sound.sample");  // not one of the classes shown by name
        lua_pop(L, 1);
    }
    ~HeapFixture()
    {
        // The state goes first because its userdata hold plain pointers to the bitmaps. The
        // metatable made here has no finalizer, so closing the state frees neither bitmap and the
        // fixture has to.
        lua_close(L);
        LCDBitmap_free(loaded);
        LCDBitmap_free(made);
        ClearBufferOrigins();
    }
    void PushImage(LCDBitmap* bitmap)
    {
        // The new userdata stays on the Lua stack for the caller, which pops it by storing it in a
        // global.
        auto* proxy = static_cast<LuaProxyObject*>(lua_newuserdatauv(L, sizeof(LuaProxyObject), 0));
        *proxy = LuaProxyObject{0, -2, 0, bitmap};
        luaL_setmetatable(L, "vantorix.graphics.image");
    }
    // A failed ASSERT returns from this helper and not from the test calling it, so the test goes
    // on with whatever the script had set up.
    void Run(const char* code) { ASSERT_EQ(luaL_dostring(L, code), LUA_OK) << lua_tostring(L, -1); }
};

// The name must match exactly, including the star of a row whose table is expanded elsewhere.
// Returns null if there is none.
const MemoryViewNode* Find(const std::vector<MemoryViewNode*>& nodes, const std::string& name)
{
    for (const MemoryViewNode* n : nodes)
        if (n->name == name) return n;
    return nullptr;
}

TEST(LuaHeapBrowser, RowsOfAKnownState)
{
    wxInitializer init;
    HeapFixture f;
    f.Run("t = {} t.self = t\n"
          "shared = {1, 2} a_ref = shared z_ref = shared\n"
          "long = string.rep('x', 600)\n"
          "nl = '\\n' ff = '\\255'\n"
          "mixed = {[1] = 'int', ['1'] = 'str'}\n"
          "function lf() return 1 end\n"
          "s = setmetatable({}, {})\n");
    LuaHeapSnapshot snapshot;
    ASSERT_TRUE(snapshot.Build(f.L));
    Held<MemoryViewModel> model;
    snapshot.AddRows(*model.m);
    const auto& top = model->TopNodes();
    EXPECT_EQ(Find(top, "_G"), nullptr) << "_G shows nowhere";

    const MemoryViewNode* t = Find(top, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value, "1 items");
    ASSERT_EQ(t->children.size(), 1u);
    const MemoryViewNode* self = t->children[0];
    EXPECT_EQ(self->name, "self*");
    // The value is copied while t is still being walked, before its one entry is counted. That is
    // why t itself ends with "1 items" and this row does not.
    EXPECT_EQ(self->value, "0 items") << "the cycle meets the unfinished node";
    EXPECT_EQ(self->size, 0u);
    EXPECT_TRUE(self->container);
    EXPECT_TRUE(self->children.empty());

    const MemoryViewNode* a = Find(top, "a_ref");
    const MemoryViewNode* z = Find(top, "z_ref*");
    const MemoryViewNode* shared = Find(top, "shared*");
    ASSERT_TRUE(a && z && shared);
    // Expanded under the first in key order ("a_ref"), starred elsewhere.
    EXPECT_EQ(a->children.size(), 2u);
    EXPECT_TRUE(shared->children.empty());
    EXPECT_TRUE(z->children.empty());
    EXPECT_EQ(a->value, z->value);
    EXPECT_EQ(a->size, z->size);

    const MemoryViewNode* longRow = Find(top, "long");
    ASSERT_NE(longRow, nullptr);
    // The text is cut to 501 characters and marked with dots, while the size below still covers
    // all 600 characters plus 33 bytes of overhead.
    EXPECT_EQ(longRow->value, "\"" + std::string(501, 'x') + "...\"");
    EXPECT_EQ(longRow->size, 633u);
    EXPECT_EQ(Find(top, "nl")->value, "\"\\n\"");
    // Lua's '\255' is a decimal escape for the byte 0xFF, which never occurs in valid UTF-8 and is
    // therefore shown in hexadecimal.
    EXPECT_EQ(Find(top, "ff")->value, "\"\\xFF\"");

    const MemoryViewNode* mixed = Find(top, "mixed");
    ASSERT_NE(mixed, nullptr);
    // The number 1 and the string "1" give the same row name, so the later one does not get a row
    // of its own, yet the item count still includes both.
    EXPECT_EQ(mixed->children.size(), 1u) << "1 and \"1\" share a row";
    EXPECT_EQ(mixed->value, "2 items");

    EXPECT_EQ(Find(top, "loaded")->value, "image (16x8) <images/ship.pdi>");
    // The row counts the memory of the bitmap behind the userdata, not just the small Lua object.
    EXPECT_EQ(Find(top, "loaded")->size, (uint32_t)LCDBitmap_size(f.loaded) + 20);
    EXPECT_EQ(Find(top, "made")->value, "image (4x2)");
    EXPECT_EQ(Find(top, "lf")->type, "lua function");
    // An rfind from position 0 tests for a prefix; the rest of the text depends on where the
    // function was defined.
    EXPECT_EQ(Find(top, "lf")->value.rfind("function <", 0), 0u);
    EXPECT_GT(Find(top, "lf")->size, 128u);
    EXPECT_EQ(Find(top, "print")->value, "function <C>");
}

TEST(LuaHeapBrowser, DeepNestingEndsInARowOfDots)
{
    wxInitializer init;
    HeapFixture f;
    // Builds a chain of 5000 further tables, each reached through the single key "next", so
    // following the first child visits the whole chain.
    f.Run("local head = {} deep = head for i = 1, 5000 do local n = {} head.next = n head = n end");
    LuaHeapSnapshot snapshot;
    ASSERT_TRUE(snapshot.Build(f.L));
    Held<MemoryViewModel> model;
    snapshot.AddRows(*model.m);
    const MemoryViewNode* n = Find(model->TopNodes(), "deep");
    int depth = 0;
    while (n && !n->children.empty()) {
        n = n->children[0];
        ++depth;
    }
    ASSERT_NE(n, nullptr);
    // The walk stops by its own limit long before the chain ends, which keeps the recursion from
    // using up the stack.
    EXPECT_LT(depth, LuaHeapSnapshot::kMaxDepth);
    EXPECT_EQ(n->value, "...");
    EXPECT_EQ(lua_gettop(f.L), 0) << "the walk leaves the Lua stack as it found it";
}

TEST(LuaHeapBrowser, GlobalsThatAreNotATable)
{
    wxInitializer init;
    wxLogNull quiet;
    HeapFixture f;
    // This overwrites just the field named _G inside the globals table. Scripts go on working, but
    // a lookup of that name now gives a number, and Build has to refuse it without leaving a root
    // behind.
    f.Run("_G._G = 5");
    LuaHeapSnapshot snapshot;
    EXPECT_FALSE(snapshot.Build(f.L));
    EXPECT_EQ(snapshot.Root(), nullptr);
}

TEST(LuaHeapBrowser, EscapedTexts)
{
    // Tab and carriage return have short escapes; other control characters become \x and two
    // hexadecimal digits.
    EXPECT_EQ(EscapeText("a\tb\r\x01"), "a\\tb\\r\\x01");
    EXPECT_EQ(EscapeText("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9") << "printable UTF-8 stays";
    // EscapeBytes looks at single bytes, so even the lead byte of a UTF-8 character is escaped,
    // where EscapeText above keeps whole characters.
    EXPECT_EQ(EscapeBytes("A\x7F\xC3"), "A\\x7F\\xC3");
    // 0xC3 announces a two-byte character, but 0x28 cannot continue one. The first byte is escaped
    // and the second stays as the plain parenthesis it is.
    EXPECT_EQ(StringDisplayText("\xC3\x28", 2), "\\xC3(") << "invalid UTF-8 goes byte by byte";
    // The length of 5 includes the zero byte, so the cut comes from the function and not from the
    // argument.
    EXPECT_EQ(StringDisplayText("ab\0cd", 5), "ab") << "up to the first zero byte";
}

} // namespace

namespace {

TEST(BufferOrigins, ReuseReplacesAndFreeRemoves)
{
    ClearBufferOrigins();
    LCDBitmap* image = LCDBitmap_new(8, 8, 0);
    char origin[64];
    AddBufferOrigin(image, "images/old.pdi");
    AddBufferOrigin(image, "images/new.pdi");  // the address came back from another load
    // The result is 1 when an origin was found and copied into the buffer, and 0 when the address
    // has none.
    ASSERT_EQ(GetBufferOrigin(image, origin, sizeof origin), 1);
    EXPECT_STREQ(origin, "images/new.pdi");
    // Freeing the bitmap must drop its entry too, or the next bitmap placed at this address would
    // show a path it was never loaded from.
    LCDBitmap_free(image);
    EXPECT_EQ(GetBufferOrigin(image, origin, sizeof origin), 0) << "a freed image has no origin";
    RemoveBufferOrigin(image);  // nothing left: no effect
    ClearBufferOrigins();
}

} // namespace
