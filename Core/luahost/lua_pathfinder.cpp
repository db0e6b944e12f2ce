// vantorix.pathfinder: graph and node classes over the pathfinder engine.
// Games see 1-based coordinates, the engine 0-based ones. Each node has at
// most one Lua object, cached in its graph object's user value; a node
// object's user value is its graph object, and every object holds one
// reference on the C graph, so the graph lives while any of them does.
// Connections are only made between nodes of one graph: a connection into
// another graph would outlive that graph's nodes.
#include <string.h>

#include "foundation/allocator.h"
#include "luahost/lua_args.h"
#include "luahost/PathGraph.h"
#include "luahost/lua_class.h"
#include "luahost/luahost_internal.h"

#include "lauxlib.h"
#include "lua.h"

namespace {
// Lets Lua code build graphs of weighted connections and search them for paths. Arguments are
// checked and converted here, the PathGraph and PathNode functions do the work, and nodes go back
// to Lua through pushNode, which keeps one cache table per graph object. Most graph methods rely
// on the graph object being at stack index 1, where pushNode finds that cache. Connections from
// the various methods pass through connect, which checks graph and weight. A search runs through
// search and pushPath, calling back into Lua when the script supplies a heuristic function.
const char* const kGraphClass = "vantorix.pathfinder.graph";
const char* const kNodeClass = "vantorix.pathfinder.node";

// The pointer is null once graph_gc has run on the object, which is reported as an argument error
// instead of being handed to the engine.
PathGraph* checkGraph(lua_State* L, int index)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, index, kGraphClass);
    if (p->object == nullptr) luaL_argerror(L, index, "graph was freed");
    return (PathGraph*)p->object;
}

PathNode* checkNode(lua_State* L, int index)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, index, kNodeClass);
    if (p->object == nullptr) luaL_argerror(L, index, "node was freed");
    return (PathNode*)p->object;
}

// Unlike checkNode it does not raise: a value of another type and an emptied node object both give
// null, which lets connectArrays name the offending element.
PathNode* testNode(lua_State* L, int index)
{
    LuaProxyObject* p = (LuaProxyObject*)luaL_testudata(L, index, kNodeClass);
    return p ? (PathNode*)p->object : nullptr;
}

// Call this before adding, as it raises when the graph would pass the limit. The sum is made in 64
// bits so that a large count plus more cannot wrap.
void checkRoom(lua_State* L, PathGraph* g, int more)
{
    if ((int64_t)g->nodes.count + more > kPathGraphMaxNodes)
        luaL_error(L, "A vantorix.pathfinder.graph cannot contain more than %d nodes.", (int)kPathGraphMaxNodes);
}

// Pushes the node's object (graph object at graphIndex), making and caching
// it when there is none.
void pushNode(lua_State* L, int graphIndex, PathNode* n)
{
    // The pushes below shift relative indices, so the graph's position is fixed first.
    graphIndex = lua_absindex(L, graphIndex);
    lua_getiuservalue(L, graphIndex, 1);
    // The cache is keyed by the node's address. On a hit the table under the object is removed, so
    // the net effect is one pushed value, as on the path below.
    if (lua_rawgetp(L, -1, n) != LUA_TNIL) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    lua_pushObjectWithUservalues(L, n, kNodeClass, 0);
    lua_pushvalue(L, graphIndex);
    lua_setiuservalue(L, -2, 1);
    // The reference must be held before lua_rawsetp, which can raise when memory runs out: the
    // object exists by then, and node_gc will drop a reference for it.
    PathGraph_retain(n->graph);
    lua_pushvalue(L, -1);
    // The cache is a plain table with strong references, so a node object lives as long as its
    // graph object unless forgetNode removes the entry. The two refer to each other, a cycle Lua's
    // collector can reclaim.
    lua_rawsetp(L, -3, n);
    lua_remove(L, -2);
}

void pushNodeOrNil(lua_State* L, int graphIndex, PathNode* n)
{
    if (n == nullptr) lua_pushnil(L);
    else pushNode(L, graphIndex, n);
}

// Clears the cache entry of a node that is leaving the graph; otherwise the cache would keep its
// object alive as long as the graph object.
void forgetNode(lua_State* L, int graphIndex, PathNode* n)
{
    lua_getiuservalue(L, graphIndex, 1);
    lua_pushnil(L);
    lua_rawsetp(L, -2, n);
    lua_pop(L, 1);
}

// The node object's graph object, pushed.
void pushGraphOfNode(lua_State* L, int nodeIndex) { lua_getiuservalue(L, nodeIndex, 1); }

int checkWeight(lua_State* L, lua_Number w)
{
    // Written as a negated test so that NaN, for which each comparison is false, is refused along
    // with negative numbers.
    if (!(w >= 0)) luaL_error(L, "Connection weights must not be negative.");
    // Fractions are cut off and large weights are capped: 3.9 becomes 3 and 1e12 becomes
    // 2147483647. As a float the literal rounds to 2147483648, and a value below that still
    // truncates into an int.
    return w < 2147483647.0f ? (int)w : 2147483647;
}

void connect(lua_State* L, PathNode* a, PathNode* b, lua_Number weight, bool both)
{
    if (a->graph != b->graph)
        luaL_error(L, "Connections can only be made between nodes belonging to the same graph.");
    // The weight is checked while the arguments are evaluated, so a bad one raises before a
    // connection is made.
    if (!PathNode_addConnection(a, b, checkWeight(L, weight), both)) luaL_error(L, "not enough memory");
}

// Connections of arrays nodes (index n) and weights (index w) from node a.
void connectArrays(lua_State* L, PathNode* a, int n, int w, bool both, const char* notTables, const char* lengths)
{
    if (!lua_istable(L, n) || !lua_istable(L, w)) luaL_error(L, "%s", notTables);
    lua_Unsigned count = lua_rawlen(L, n);
    if (count != lua_rawlen(L, w)) luaL_error(L, "%s", lengths);
    // Pairs are connected as they are read, so an error at element 3 leaves the first two
    // connections in place.
    for (lua_Unsigned i = 1; i <= count; ++i) {
        lua_rawgeti(L, n, (lua_Integer)i);
        PathNode* b = testNode(L, -1);
        if (b == nullptr) luaL_error(L, "element %d of the nodes array is not a vantorix.pathfinder.node", (int)i);
        lua_rawgeti(L, w, (lua_Integer)i);
        // A weight that cannot be read as a number comes out as 0 here and is accepted by
        // checkWeight.
        lua_Number weight = lua_tonumber(L, -1);
        lua_pop(L, 2);
        connect(L, a, b, weight, both);
    }
}

// ---- graph ----

// A new graph object with its node cache; the graph is created with it.
PathGraph* pushNewGraph(lua_State* L)
{
    PathGraph* g = PathGraph_new();
    if (g == nullptr) luaL_error(L, "not enough memory");
    // This is the graph object's own reference, which graph_gc drops; node objects take theirs in
    // pushNode.
    PathGraph_retain(g);
    lua_pushObjectWithUservalues(L, g, kGraphClass, 0);
    lua_newtable(L);
    // pushNode indexes this table without testing it, so it has to be set before a node object is
    // requested.
    lua_setiuservalue(L, -2, 1);
    return g;
}

int graph_gc(lua_State* L)
{
    if (!lua_collectorFinalizes(L, graph_gc)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kGraphClass);
    if (p->object != nullptr) PathGraph_release((PathGraph*)p->object);
    // With the pointer cleared, a second run releases nothing and checkGraph raises instead of
    // using the old address.
    p->object = nullptr;
    return 0;
}

int graph_new(lua_State* L)
{
    // A missing count means an empty graph, and a negative one also adds no nodes because the loop
    // does not run.
    lua_Integer count = luaL_optinteger(L, 1, 0);
    if (count > kPathGraphMaxNodes)
        return luaL_error(L, "A vantorix.pathfinder.graph cannot contain more than %d nodes.", (int)kPathGraphMaxNodes);
    bool coordinates = !lua_isnoneornil(L, 2);
    if (coordinates && !lua_istable(L, 2)) return luaL_error(L, "`coordinates` argument must be a table.");
    PathGraph* g = pushNewGraph(L);
    int self = lua_gettop(L);
    for (lua_Integer i = 1; i <= count; ++i)
        if (PathGraph_addNewNode(g, (int32_t)i, 0, 0) == nullptr) return luaL_error(L, "not enough memory");
    // Set once the nodes have the ids 1 to count, in the order they were added.
    if (count > 0) g->sequentialIDs = 1;
    if (coordinates) {
        lua_pushnil(L);
        // Each key is a node id and each value a table {x, y}. Keys that are not integers or match
        // no node are skipped, though their value must still be a table.
        while (lua_next(L, 2) != 0) {
            if (!lua_istable(L, -1)) return luaL_error(L, "Connections array must consist of only tables");
            PathNode* n = lua_isinteger(L, -2) ? PathGraph_nodeWithID(g, (int32_t)lua_tointeger(L, -2)) : nullptr;
            if (n != nullptr) {
                lua_rawgeti(L, -1, 1);
                lua_rawgeti(L, -2, 2);
                double x = lua_tonumber(L, -2), y = lua_tonumber(L, -1);
                // The range test comes before the casts, since converting a double that does not
                // fit an int is undefined.
                if (!lua_fitsIndex(x) || !lua_fitsIndex(y)) return luaL_argerror(L, 2, "node coordinates out of range");
                // Moves from Lua's counting to the engine's: {3, 5} is stored as 2, 4.
                PathGraph_setNodeXY(g, n, (int)x - 1, (int)y - 1);
                lua_pop(L, 2);
            }
            // Drops the value but leaves the key, which lua_next needs to find the following
            // entry.
            lua_pop(L, 1);
        }
    }
    lua_settop(L, self);
    return 1;
}

int graph_new2DGrid(lua_State* L)
{
    lua_Integer w = luaL_checkinteger(L, 1);
    lua_Integer h = luaL_checkinteger(L, 2);
    bool diagonals = lua_toboolean(L, 3);
    if (w > 0 && h > 0 && (int64_t)w * h > kPathGraphMaxNodes)
        return luaL_error(L, "A vantorix.pathfinder.graph cannot contain more than %d nodes.", (int)kPathGraphMaxNodes);
    // A width or height of zero or less counts as no cells, so an includedNodes table must then be
    // empty.
    int64_t cells = w > 0 && h > 0 ? (int64_t)w * h : 0;
    // The destructor frees the buffer when the function returns, so the flags last through
    // PathGraph_init2DGrid. A null pointer means that no table was given.
    struct Flags {
        uint8_t* p;
        ~Flags() { vx_free(p); }
    } flags = {nullptr};
    if (!lua_isnoneornil(L, 4)) {
        // The table is a flat list with one entry per cell: a 3 by 2 grid needs exactly 6.
        if (!lua_istable(L, 4) || (int64_t)lua_rawlen(L, 4) != cells)
            return luaL_error(L, "includedNodes must contain a number of elements equal to (width * height)");
        // At least one byte is requested, because an allocation of zero bytes may answer null and
        // would look like a failure.
        flags.p = (uint8_t*)vx_malloc(cells > 0 ? (size_t)cells : 1);
        if (flags.p == nullptr) return luaL_error(L, "not enough memory");
        for (int64_t i = 0; i < cells; ++i) {
            lua_rawgeti(L, 4, (lua_Integer)(i + 1));
            // Entries are read as integers, so one that cannot be converted, a boolean included,
            // is stored as 0.
            flags.p[i] = (uint8_t)lua_tointeger(L, -1);
            lua_pop(L, 1);
        }
    }
    PathGraph* g = pushNewGraph(L);
    PathGraph_init2DGrid(g, (int)w, (int)h, diagonals, flags.p);
    return 1;
}

int graph_addNewNode(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    int32_t id = (int32_t)luaL_checkinteger(L, 2);
    int x = lua_optIndexArg(L, 3, 0);
    int y = lua_optIndexArg(L, 4, 0);
    checkRoom(L, g, 1);
    PathNode* n = PathGraph_addNewNode(g, id, x, y);
    if (n == nullptr) return luaL_error(L, "not enough memory");
    pushNode(L, 1, n);
    // The node object has just been pushed, so one is taken off to get the caller's argument
    // count. Connections are read only from the full form with seven arguments.
    if (lua_gettop(L) - 1 == 7)
        connectArrays(L, n, 5, 6, lua_toboolean(L, 7), "The connectedNodes and weights arguments must be arrays",
                      "The connectedNodes and weights arrays must contain the same number of elements.");
    return 1;
}

int graph_addNewNodes(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    lua_Integer count = luaL_checkinteger(L, 2);
    if (count < 0) count = 0;
    // A count above the limit is cut to limit + 1 before the cast: it then fits an int and still
    // makes checkRoom raise.
    checkRoom(L, g, (int)(count > kPathGraphMaxNodes ? kPathGraphMaxNodes + 1 : count));
    lua_createtable(L, (int)count, 0);
    for (lua_Integer i = 1; i <= count; ++i) {
        // The ids start at 1 in each call, whatever nodes the graph already holds.
        PathNode* n = PathGraph_addNewNode(g, (int32_t)i, 0, 0);
        if (n == nullptr) return luaL_error(L, "not enough memory");
        pushNode(L, 1, n);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

// Accepts only a node whose graph pointer is this graph, such as one removed from it earlier,
// because connections and references assume one graph per node.
void addOneNode(lua_State* L, PathGraph* g, int index)
{
    PathNode* n = checkNode(L, index);
    if (n->graph != g) luaL_error(L, "Nodes can only be added to the graph in which they were originally created.");
    checkRoom(L, g, 1);
    if (!PathGraph_addNode(g, n)) luaL_error(L, "not enough memory");
}

int graph_addNode(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    addOneNode(L, g, 2);
    // The connection arrays are read only when all five arguments are present; with fewer, the
    // node is added without new connections.
    if (lua_gettop(L) == 5)
        connectArrays(L, checkNode(L, 2), 3, 4, lua_toboolean(L, 5),
                      "The connectedNodes and weights arguments must be arrays",
                      "The connectedNodes and weights arrays must contain the same number of elements.");
    return 0;
}

int graph_addNodes(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    if (!lua_istable(L, 2)) return luaL_error(L, "The `nodes` argument must be a table.");
    lua_Unsigned count = lua_rawlen(L, 2);
    for (lua_Unsigned i = 1; i <= count; ++i) {
        lua_rawgeti(L, 2, (lua_Integer)i);
        // The element just pushed is passed by absolute index. Nodes are added one by one, so an
        // error leaves the earlier ones in the graph.
        addOneNode(L, g, lua_gettop(L));
        lua_pop(L, 1);
    }
    return 0;
}

int graph_allNodes(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    lua_createtable(L, (int)g->nodes.count, 0);
    for (uint32_t i = 0; i < g->nodes.count; ++i) {
        pushNode(L, 1, (PathNode*)g->nodes.items[i]);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    return 1;
}

// Removes the node, returning its object (or nil).
int removeAndReturn(lua_State* L, PathGraph* g, PathNode* n)
{
    if (n == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    // The object is pushed first because pushNode may enter it in the cache; forgetNode then
    // clears that entry, and the stack keeps the object for the caller.
    pushNode(L, 1, n);
    forgetNode(L, 1, n);
    PathGraph_removeNode(g, n);
    return 1;
}

int graph_removeNode(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    PathNode* n = checkNode(L, 2);
    // A node of another graph is ignored without an error, and neither graph changes.
    if (n->graph != g) return 0;
    forgetNode(L, 1, n);
    PathGraph_removeNode(g, n);
    return 0;
}

int graph_removeNodeWithID(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    return removeAndReturn(L, g, PathGraph_nodeWithID(g, (int32_t)luaL_checkinteger(L, 2)));
}

int graph_removeNodeWithXY(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    int x = lua_checkIndexArg(L, 2), y = lua_checkIndexArg(L, 3);
    return removeAndReturn(L, g, PathGraph_nodeWithXY(g, x, y));
}

int graph_nodeWithID(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    pushNodeOrNil(L, 1, PathGraph_nodeWithID(g, (int32_t)luaL_checkinteger(L, 2)));
    return 1;
}

int graph_nodeWithXY(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    int x = lua_checkIndexArg(L, 2), y = lua_checkIndexArg(L, 3);
    pushNodeOrNil(L, 1, PathGraph_nodeWithXY(g, x, y));
    return 1;
}

int graph_setXYForNodeWithID(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    PathNode* n = PathGraph_nodeWithID(g, (int32_t)luaL_checkinteger(L, 2));
    int x = lua_checkIndexArg(L, 3), y = lua_checkIndexArg(L, 4);
    // The coordinates are checked even when the id is unknown; the boolean answer tells the script
    // whether a node was moved.
    if (n != nullptr) PathGraph_setNodeXY(g, n, x, y);
    lua_pushboolean(L, n != nullptr);
    return 1;
}

int graph_addConnections(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    if (!lua_istable(L, 2)) return luaL_error(L, "Table required for first argument.");
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
        if (!lua_istable(L, -1)) return luaL_error(L, "Connections array must consist of only tables");
        PathNode* from = lua_isinteger(L, -2) ? PathGraph_nodeWithID(g, (int32_t)lua_tointeger(L, -2)) : nullptr;
        if (from != nullptr) {
            lua_Unsigned count = lua_rawlen(L, -1);
            // The inner table alternates target id and weight: {[1] = {2, 10, 3, 5}} connects 1 to
            // 2 with weight 10 and 1 to 3 with weight 5, one way. A leftover last element is
            // ignored, as i + 1 would pass count.
            for (lua_Unsigned i = 1; i + 1 <= count; i += 2) {
                lua_rawgeti(L, -1, (lua_Integer)i);
                lua_rawgeti(L, -2, (lua_Integer)i + 1);
                PathNode* to = PathGraph_nodeWithID(g, (int32_t)lua_tointeger(L, -2));
                lua_Number weight = lua_tonumber(L, -1);
                lua_pop(L, 2);
                // Targets that do not exist are skipped, so one unknown id does not stop the rest
                // of the table.
                if (to != nullptr) connect(L, from, to, weight, false);
            }
        }
        lua_pop(L, 1);
    }
    return 0;
}

int graph_addConnectionToNodeWithID(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    PathNode* from = PathGraph_nodeWithID(g, (int32_t)luaL_checkinteger(L, 2));
    PathNode* to = PathGraph_nodeWithID(g, (int32_t)luaL_checkinteger(L, 3));
    lua_Number weight = luaL_checknumber(L, 4);
    // The weight's type has been checked by now, so a wrong one raises even when a node is
    // missing; a missing node itself only answers false.
    if (from == nullptr || to == nullptr) {
        lua_pushboolean(L, 0);
        return 1;
    }
    connect(L, from, to, weight, lua_toboolean(L, 5));
    lua_pushboolean(L, 1);
    return 1;
}

int graph_removeAllConnections(lua_State* L)
{
    PathGraph_removeAllConnections(checkGraph(L, 1));
    return 0;
}

int graph_removeAllConnectionsFromNodeWithID(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    PathNode* n = PathGraph_nodeWithID(g, (int32_t)luaL_checkinteger(L, 2));
    if (n != nullptr) PathNode_removeAllConnections(n, lua_toboolean(L, 3));
    lua_pushboolean(L, n != nullptr);
    return 1;
}

// The Lua heuristic of one search: a function at a stack index, called with
// the node's and the goal's objects.
struct LuaHeuristic {
    // Lives on the C stack of search and is handed to the engine as userdata, so it is valid while
    // PathGraph_findPath runs. Both indices are absolute, as callHeuristic pushes values above
    // them.
    lua_State* L;
    int graphIndex;
    int function;
};

// Called by the engine during a search. Node objects come from the cache, so the goal's object is
// made at most once and found again on later calls.
int callHeuristic(PathGraph*, PathNode* node, PathNode* goal, void* userdata)
{
    LuaHeuristic* h = (LuaHeuristic*)userdata;
    lua_State* L = h->L;
    luaL_checkstack(L, 4, "pathfinder heuristic");
    lua_pushvalue(L, h->function);
    pushNode(L, h->graphIndex, node);
    pushNode(L, h->graphIndex, goal);
    lua_call(L, 2, 1);
    int n = lua_gettop(L);
    // The result must have an exact integer value: 3.0 gives 3, while 3.5 or nil raises an error.
    int v = (int)luaL_checkinteger(L, n);
    lua_pop(L, 1);
    return v;
}

// Runs the search for graph argument 1; the path, end first (null: none).
PointerArray* search(lua_State* L, PathGraph* g, PathNode* start, PathNode* goal)
{
    // Unknown ids arrive here as null, and nodes may belong to another graph; both count as having
    // no path.
    if (start == nullptr || goal == nullptr || start->graph != g || goal->graph != g) return nullptr;
    // The graph object is argument 1 and the heuristic argument 4 in both find methods, which is
    // why these positions are fixed.
    LuaHeuristic h = {L, 1, 4};
    bool lua = lua_type(L, 4) == LUA_TFUNCTION;
    PointerArray* path = PathGraph_findPath(g, start, goal, lua_toboolean(L, 5), lua ? callHeuristic : nullptr, &h);
    if (path == nullptr) luaL_error(L, "not enough memory");
    // An empty array means that no path was found. It is freed here so that callers have one case
    // to test, while a null from the engine means that memory ran out.
    if (path->count == 0) {
        PathGraph_freePath(path);
        return nullptr;
    }
    return path;
}

int pushPath(lua_State* L, PointerArray* path, bool ids)
{
    if (path == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    // Frees the path array when the function returns, after the loop has read its last entry.
    struct Free {
        PointerArray* p;
        ~Free() { PathGraph_freePath(p); }
    } guard = {path};
    luaL_checkstack(L, 5, "pathfinder result");
    lua_createtable(L, (int)path->count, 0);
    for (uint32_t i = 0; i < path->count; ++i) {
        // The engine's order is reversed so that Lua gets the start first: of three entries,
        // items[2] goes to slot 1 and items[0] to slot 3.
        PathNode* n = (PathNode*)path->items[path->count - 1 - i];
        if (ids) lua_pushinteger(L, n->id);
        else pushNode(L, 1, n);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    return 1;
}

int graph_findPath(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    PathNode* start = checkNode(L, 2);
    PathNode* goal = checkNode(L, 3);
    return pushPath(L, search(L, g, start, goal), false);
}

int graph_findPathWithIDs(lua_State* L)
{
    PathGraph* g = checkGraph(L, 1);
    PathNode* start = PathGraph_nodeWithID(g, (int32_t)luaL_checkinteger(L, 2));
    PathNode* goal = PathGraph_nodeWithID(g, (int32_t)luaL_checkinteger(L, 3));
    return pushPath(L, search(L, g, start, goal), true);
}

// ---- node ----

int node_gc(lua_State* L)
{
    if (!lua_collectorFinalizes(L, node_gc)) return 0;
    LuaProxyObject* p = (LuaProxyObject*)luaL_checkudata(L, 1, kNodeClass);
    // The graph is reached through the node, which is readable because this object's reference
    // still holds the graph. The node must not be touched after the release.
    if (p->object != nullptr) PathGraph_release(((PathNode*)p->object)->graph);
    p->object = nullptr;
    return 0;
}

int node_index(lua_State* L)
{
    PathNode* n = checkNode(L, 1);
    const char* key = lua_tostring(L, 2);
    // The three fields are tested before the class members, so a method named x, y or id would be
    // hidden by them.
    if (key != nullptr && lua_type(L, 2) == LUA_TSTRING) {
        if (strcmp(key, "x") == 0) {
            // The engine counts from 0, so a stored 4 reads as 5. The id below has no such offset.
            lua_pushinteger(L, n->x + 1);
            return 1;
        }
        if (strcmp(key, "y") == 0) {
            lua_pushinteger(L, n->y + 1);
            return 1;
        }
        if (strcmp(key, "id") == 0) {
            lua_pushinteger(L, n->id);
            return 1;
        }
    }
    if (lua_indexFromMetatable(L)) return 1;
    lua_pushnil(L);
    return 1;
}

int node_newindex(lua_State* L)
{
    PathNode* n = checkNode(L, 1);
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
    if (strcmp(key, "x") == 0) {
        // The engine sets both coordinates at once, so the one not being assigned is passed back
        // unchanged.
        PathGraph_setNodeXY(n->graph, n, lua_checkIndexArg(L, 3), n->y);
    } else if (strcmp(key, "y") == 0) {
        PathGraph_setNodeXY(n->graph, n, n->x, lua_checkIndexArg(L, 3));
    } else if (strcmp(key, "id") == 0) {
        PathGraph_setNodeID(n->graph, n, lua_checkIntArg(L, 3));
    } else {
        return luaL_error(L, "Could not set value for '%s' on vantorix.pathfinder.node", luaL_tolstring(L, 2, nullptr));
    }
    return 0;
}

int node_addConnection(lua_State* L)
{
    PathNode* n = checkNode(L, 1);
    PathNode* other = checkNode(L, 2);
    connect(L, n, other, luaL_checknumber(L, 3), lua_toboolean(L, 4));
    return 0;
}

int node_addConnectionToNodeWithXY(lua_State* L)
{
    PathNode* n = checkNode(L, 1);
    int x = lua_checkIndexArg(L, 2), y = lua_checkIndexArg(L, 3);
    lua_Number weight = luaL_checknumber(L, 4);
    PathNode* other = PathGraph_nodeWithXY(n->graph, x, y);
    // A position without a node raises an error here, unlike the graph method that connects by id
    // and answers false.
    if (other == nullptr) return luaL_error(L, "Node at %d, %d was not found.", x, y);
    connect(L, n, other, weight, lua_toboolean(L, 5));
    return 0;
}

int node_addConnections(lua_State* L)
{
    PathNode* n = checkNode(L, 1);
    connectArrays(L, n, 2, 3, lua_toboolean(L, 4), "The nodes and weights arguments to addConnections() must be tables",
                  "The nodes and weights arrays must contain the same number of elements.");
    return 0;
}

int node_connectedNodes(lua_State* L)
{
    PathNode* n = checkNode(L, 1);
    // A node method has no graph argument, so the graph object comes from the node's user value;
    // its index is kept for pushNode.
    pushGraphOfNode(L, 1);
    int graph = lua_gettop(L);
    lua_createtable(L, (int)n->connected.count, 0);
    for (uint32_t i = 0; i < n->connected.count; ++i) {
        pushNode(L, graph, (PathNode*)n->connected.items[i]);
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    return 1;
}

int node_removeConnection(lua_State* L)
{
    PathNode* n = checkNode(L, 1);
    PathNode* other = checkNode(L, 2);
    PathNode_removeConnection(n, other);
    // The opposite direction is a separate connection and goes only when the third argument is
    // true.
    if (lua_toboolean(L, 3)) PathNode_removeConnection(other, n);
    return 0;
}

int node_removeAllConnections(lua_State* L)
{
    PathNode_removeAllConnections(checkNode(L, 1), lua_toboolean(L, 2));
    return 0;
}

int node_setXY(lua_State* L)
{
    PathNode* n = checkNode(L, 1);
    PathGraph_setNodeXY(n->graph, n, lua_checkIndexArg(L, 2), lua_checkIndexArg(L, 3));
    return 0;
}

// The two constructors read their own arguments from index 1, whereas the other methods expect the
// graph object there.
const luaL_Reg kGraphMethods[] = {
    {"new", graph_new, 0},
    {"new2DGrid", graph_new2DGrid, 0},
    {"addNewNode", graph_addNewNode, 0},
    {"addNewNodes", graph_addNewNodes, 0},
    {"addNode", graph_addNode, 0},
    {"addNodes", graph_addNodes, 0},
    {"allNodes", graph_allNodes, 0},
    {"removeNode", graph_removeNode, 0},
    {"removeNodeWithID", graph_removeNodeWithID, 0},
    {"removeNodeWithXY", graph_removeNodeWithXY, 0},
    {"nodeWithID", graph_nodeWithID, 0},
    {"nodeWithXY", graph_nodeWithXY, 0},
    {"setXYForNodeWithID", graph_setXYForNodeWithID, 0},
    {"addConnections", graph_addConnections, 0},
    {"addConnectionToNodeWithID", graph_addConnectionToNodeWithID, 0},
    {"removeAllConnections", graph_removeAllConnections, 0},
    {"removeAllConnectionsFromNodeWithID", graph_removeAllConnectionsFromNodeWithID, 0},
    {"findPath", graph_findPath, 0},
    {"findPathWithIDs", graph_findPathWithIDs, 0},
    {"__gc", graph_gc, 0},
    {nullptr, nullptr, 0},
};

// With __index set to node_index, the methods listed here are reached through
// lua_indexFromMetatable, after x, y and id.
const luaL_Reg kNodeMethods[] = {
    {"addConnection", node_addConnection, 0},
    {"addConnectionToNodeWithXY", node_addConnectionToNodeWithXY, 0},
    {"addConnections", node_addConnections, 0},
    {"connectedNodes", node_connectedNodes, 0},
    {"removeConnection", node_removeConnection, 0},
    {"removeAllConnections", node_removeAllConnections, 0},
    {"setXY", node_setXY, 0},
    {"__index", node_index, 0},
    {"__newindex", node_newindex, 0},
    {"__gc", node_gc, 0},
    {nullptr, nullptr, 0},
};
}  // namespace

// Both classes must be registered before a graph is made, since the check helpers look up the same
// class names.
extern "C" void lua_registerPathfinderAPI(lua_State* L)
{
    registerObjectClass(L, kGraphClass, kGraphMethods, nullptr, 1);
    registerObjectClass(L, kNodeClass, kNodeMethods, nullptr, 1);
}
