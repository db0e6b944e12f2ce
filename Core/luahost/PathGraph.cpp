// The pathfinder's engine. Lookups by id and by position use open-addressed
// indexes built lazily and dropped whenever the node list (or a position,
// or an id) changes; the sequential-ids flag answers id lookups of graphs
// made with ids 1..n without an index. The A* open list is kept in
// descending order of estimate + cost, so the next node is taken from its
// end and, among equal sums, the most recently inserted goes first.
#include "luahost/PathGraph.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/allocator.h"

namespace {
enum { kNodesPerChunk = 64 };

void dropIndexes(PathGraph* g)
{
    vx_free(g->idIndex);
    vx_free(g->xyIndex);
    g->idIndex = nullptr;
    g->xyIndex = nullptr;
}

uint32_t xyKey(int x, int y) { return (uint32_t)(uint16_t)x + (uint32_t)(uint16_t)y * 65536u; }

// Fibonacci hashing spreads sequential ids and grid positions alike.
uint32_t slotFor(uint32_t key, uint32_t slots) { return (key * 2654435761u) & (slots - 1); }

uint32_t slotCount(uint32_t nodes)
{
    uint32_t n = 16;
    while (n < nodes * 2) n *= 2;
    return n;
}

// Builds one index: each listed node in list order goes to its first free
// slot, so a lookup meets equal keys in list order.
PathNode** buildIndex(PathGraph* g, bool byID)
{
    uint32_t slots = slotCount(g->nodes.count);
    PathNode** index = (PathNode**)vx_calloc(slots, sizeof(PathNode*));
    if (index == nullptr) return nullptr;
    for (uint32_t i = 0; i < g->nodes.count; ++i) {
        PathNode* n = (PathNode*)g->nodes.items[i];
        uint32_t key = byID ? (uint32_t)n->id : xyKey(n->x, n->y);
        uint32_t s = slotFor(key, slots);
        while (index[s] != nullptr) s = (s + 1) & (slots - 1);
        index[s] = n;
    }
    g->indexSlots = slots;
    return index;
}

// The node list changed: indexes are stale; ids stay sequential only when
// the new last node carries the next number.
void nodeAppended(PathGraph* g, PathNode* n)
{
    dropIndexes(g);
    if (n->id != (int32_t)g->nodes.count) g->sequentialIDs = 0;
}

void removeAll(PointerArray* a, IntArray* w, PathNode* other)
{
    for (uint32_t i = a->count; i-- > 0;) {
        if (a->items[i] == other) {
            PointerArray_removeAt(a, (int32_t)i);
            IntArray_removeAt(w, (int32_t)i);
        }
    }
}

// Incoming connections from every listed node.
void removeIncoming(PathGraph* g, PathNode* node)
{
    for (uint32_t i = 0; i < g->nodes.count; ++i) {
        PathNode* n = (PathNode*)g->nodes.items[i];
        removeAll(&n->connected, &n->weights, node);
    }
}

bool addOne(PathNode* node, PathNode* other, int weight)
{
    if (PointerArray_contains(&node->connected, other)) return true;
    if (PointerArray_push(&node->connected, other) == 0) return false;
    if (IntArray_push(&node->weights, weight) == 0) {
        PointerArray_pop(&node->connected);
        return false;
    }
    return true;
}

// ---- the search ----

struct Search {
    PathGraph* graph;
    PathNode* goal;
    PathHeuristic heuristic;
    void* userdata;
    uint32_t touched;
};

// Search state of a node, reset the first time this search meets it.
void touch(Search* s, PathNode* n)
{
    if (n->generation == s->graph->generation) return;
    n->generation = s->graph->generation;
    n->estimate = -1;
    n->parent = nullptr;
    n->inOpen = n->inClosed = 0;
    ++s->touched;
}

int16_t estimateOf(Search* s, PathNode* n)
{
    if (s->heuristic != nullptr) return (int16_t)s->heuristic(s->graph, n, s->goal, s->userdata);
    return (int16_t)(abs(n->x - s->goal->x) + abs(n->y - s->goal->y));
}

bool openInsert(Search*, PointerArray& open, PathNode* n)
{
    n->openKey = (int32_t)n->estimate + (int32_t)n->cost;
    if (PointerArray_push(&open, n) == 0) return false;
    void** items = open.items;
    uint32_t count = open.count - 1;
    // First entry whose key is smaller than the new one.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (((PathNode*)items[mid])->openKey < n->openKey) hi = mid;
        else lo = mid + 1;
    }
    memmove(items + lo + 1, items + lo, (count - lo) * sizeof(void*));
    items[lo] = n;
    n->inOpen = 1;
    return true;
}

void openRemove(PointerArray& open, PathNode* n)
{
    for (uint32_t i = open.count; i-- > 0;) {
        if (open.items[i] == n) {
            memmove(open.items + i, open.items + i + 1, (open.count - i - 1) * sizeof(void*));
            --open.count;
            break;
        }
    }
    n->inOpen = 0;
}

bool nextToGoal(const PathNode* r, const PathNode* goal)
{
    return (r->y == goal->y && abs(r->x - goal->x) == 1) || (r->x == goal->x && abs(r->y - goal->y) == 1);
}
}  // namespace

extern "C" {

void PathGraph_init(PathGraph* g)
{
    PointerArray_init(&g->nodes, 64);
    g->sequentialIDs = 0;
    g->idIndex = g->xyIndex = nullptr;
    g->indexSlots = 0;
    BlockPool_init(&g->pool, kNodesPerChunk, (uint16_t)sizeof(PathNode));
    g->refCount = 0;
    g->generation = 0;
}

PathGraph* PathGraph_new(void)
{
    PathGraph* g = (PathGraph*)vx_malloc(sizeof(PathGraph));
    if (g != nullptr) PathGraph_init(g);
    return g;
}

void PathGraph_retain(PathGraph* g) { ++g->refCount; }

void PathGraph_release(PathGraph* g)
{
    if (--g->refCount > 0) return;
    // Every record in the pool, listed or removed, owns its two lists.
    for (uint32_t i = 0; i < g->pool.all.count; ++i) {
        PathNode* n = (PathNode*)g->pool.all.items[i];
        if (PointerArray_contains(&g->pool.free, n)) continue;  // never handed out (under a chunk's worth)
        PointerArray_deinit(&n->connected);
        IntArray_deinit(&n->weights);
    }
    PointerArray_deinit(&g->nodes);
    BlockPool_deinit(&g->pool);
    dropIndexes(g);
    vx_free(g);
}

PathNode* PathGraph_addNewNode(PathGraph* g, int32_t id, int x, int y)
{
    if (g->nodes.count >= kPathGraphMaxNodes) return nullptr;
    PathNode* n = (PathNode*)BlockPool_alloc(&g->pool);
    if (n == nullptr) return nullptr;
    memset(n, 0, sizeof *n);
    n->id = id;
    n->x = (int16_t)x;
    n->y = (int16_t)y;
    n->graph = g;
    n->estimate = -1;
    PointerArray_init(&n->connected, 4);
    IntArray_init(&n->weights, 4);
    if (PointerArray_push(&g->nodes, n) == 0) {
        // Listed later by addNode; the record stays with the pool.
        return nullptr;
    }
    nodeAppended(g, n);
    return n;
}

void PathGraph_addNewNodes(PathGraph* g, PathNode** out, int count)
{
    if (g->nodes.count >= kPathGraphMaxNodes) return;
    for (int i = 0; i < count; ++i) out[i] = PathGraph_addNewNode(g, i + 1, 0, 0);
}

int PathGraph_addNode(PathGraph* g, PathNode* n)
{
    if (n == nullptr || n->graph != g || g->nodes.count >= kPathGraphMaxNodes) return 0;
    PointerArray_clear(&n->connected);
    IntArray_clear(&n->weights);
    if (PointerArray_push(&g->nodes, n) == 0) return 0;
    nodeAppended(g, n);
    return 1;
}

void PathGraph_setNodeXY(PathGraph* g, PathNode* n, int x, int y)
{
    vx_free(g->xyIndex);
    g->xyIndex = nullptr;
    n->x = (int16_t)x;
    n->y = (int16_t)y;
}

void PathGraph_setNodeID(PathGraph* g, PathNode* n, int32_t id)
{
    vx_free(g->idIndex);
    g->idIndex = nullptr;
    g->sequentialIDs = 0;
    n->id = id;
}

void PathGraph_removeNode(PathGraph* g, PathNode* n)
{
    if (n == nullptr || n->graph != g) return;
    removeIncoming(g, n);
    PointerArray_clear(&n->connected);
    IntArray_clear(&n->weights);
    while (PointerArray_remove(&g->nodes, n) != nullptr) {
    }
    dropIndexes(g);
    // Positions shift: ids are no longer their list positions.
    g->sequentialIDs = 0;
}

void PathGraph_removeAllConnections(PathGraph* g)
{
    for (uint32_t i = 0; i < g->nodes.count; ++i) {
        PathNode* n = (PathNode*)g->nodes.items[i];
        PointerArray_clear(&n->connected);
        IntArray_clear(&n->weights);
    }
}

PathNode* PathGraph_nodeWithID(PathGraph* g, int32_t id)
{
    if (g->sequentialIDs && id >= 1 && (uint32_t)id <= g->nodes.count) return (PathNode*)g->nodes.items[id - 1];
    if (g->nodes.count == 0) return nullptr;
    if (g->idIndex == nullptr && (g->idIndex = buildIndex(g, true)) == nullptr) {
        for (uint32_t i = 0; i < g->nodes.count; ++i)  // no memory for the index: walk the list
            if (((PathNode*)g->nodes.items[i])->id == id) return (PathNode*)g->nodes.items[i];
        return nullptr;
    }
    uint32_t slots = g->indexSlots;
    for (uint32_t s = slotFor((uint32_t)id, slots); g->idIndex[s] != nullptr; s = (s + 1) & (slots - 1))
        if (g->idIndex[s]->id == id) return g->idIndex[s];
    return nullptr;
}

PathNode* PathGraph_nodeWithXY(PathGraph* g, int x, int y)
{
    if (g->nodes.count == 0) return nullptr;
    int16_t x16 = (int16_t)x, y16 = (int16_t)y;
    if (g->xyIndex == nullptr && (g->xyIndex = buildIndex(g, false)) == nullptr) {
        for (uint32_t i = 0; i < g->nodes.count; ++i) {
            PathNode* n = (PathNode*)g->nodes.items[i];
            if (n->x == x16 && n->y == y16) return n;
        }
        return nullptr;
    }
    uint32_t slots = g->indexSlots;
    for (uint32_t s = slotFor(xyKey(x, y), slots); g->xyIndex[s] != nullptr; s = (s + 1) & (slots - 1))
        if (g->xyIndex[s]->x == x16 && g->xyIndex[s]->y == y16) return g->xyIndex[s];
    return nullptr;
}

void PathGraph_init2DGrid(PathGraph* g, int w, int h, int diagonals, const uint8_t* included)
{
    if (w <= 0 || h <= 0) return;
    PathNode** row = (PathNode**)vx_calloc((size_t)w * 2, sizeof(PathNode*));
    if (row == nullptr) return;
    PathNode** above = row;      // the previous row's nodes
    PathNode** current = row + w;
    auto in = [&](int r, int c) { return included == nullptr || included[(size_t)r * w + c] != 0; };
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            PathNode* n = PathGraph_addNewNode(g, r * w + c + 1, c, r);
            current[c] = n;
            if (n == nullptr || !in(r, c)) continue;
            if (r > 0 && above[c] && in(r - 1, c)) PathNode_addConnection(n, above[c], 10, 1);
            if (c > 0 && current[c - 1] && in(r, c - 1)) PathNode_addConnection(n, current[c - 1], 10, 1);
            if (diagonals && r > 0) {
                if (c > 0 && above[c - 1] && in(r - 1, c - 1)) PathNode_addConnection(n, above[c - 1], 14, 1);
                if (c < w - 1 && above[c + 1] && in(r - 1, c + 1)) PathNode_addConnection(n, above[c + 1], 14, 1);
            }
        }
        PathNode** t = above;
        above = current;
        current = t;
    }
    vx_free(row);
}

int PathNode_addConnection(PathNode* node, PathNode* other, int weight, int both)
{
    if (weight < 0) return 0;
    if (!addOne(node, other, weight)) return 0;
    if (both && !addOne(other, node, weight)) return 0;
    return 1;
}

void PathNode_removeConnection(PathNode* node, PathNode* other) { removeAll(&node->connected, &node->weights, other); }

void PathNode_removeAllConnections(PathNode* node, int alsoIncoming)
{
    if (alsoIncoming) {
        PathGraph* g = node->graph;
        removeIncoming(g, node);
        dropIndexes(g);
        g->sequentialIDs = 0;
    }
    PointerArray_clear(&node->connected);
    IntArray_clear(&node->weights);
}

PointerArray* PathGraph_findPath(PathGraph* g, PathNode* start, PathNode* goal, int stopNextToGoal,
                                 PathHeuristic heuristic, void* userdata)
{
    // A heuristic may raise a Lua error, which unwinds through here: the
    // open list and an unfinished result are released on every way out.
    struct Lists {
        PointerArray open;
        PointerArray* path;
        ~Lists()
        {
            PointerArray_deinit(&open);
            PathGraph_freePath(path);
        }
    } lists = {{}, (PointerArray*)vx_malloc(sizeof(PointerArray))};
    if (lists.path == nullptr) return nullptr;
    PointerArray_init(lists.path, 16);
    PointerArray* path = lists.path;
    if (start == nullptr || goal == nullptr) {
        lists.path = nullptr;
        return path;
    }

    Search s = {g, goal, heuristic, userdata, 0};
    PointerArray_init(&lists.open, 64);
    if (++g->generation == 0) g->generation = 1;  // 0 is what a fresh record holds
    touch(&s, start);
    start->cost = 0;
    start->estimate = estimateOf(&s, start);
    PathNode* done = nullptr;
    bool failed = !openInsert(&s, lists.open, start);
    while (!failed && lists.open.count > 0) {
        PathNode* r = (PathNode*)lists.open.items[--lists.open.count];
        r->inOpen = 0;
        if (r == goal || (stopNextToGoal && nextToGoal(r, goal))) {
            done = r;
            break;
        }
        for (uint32_t i = 0; i < r->connected.count && !failed; ++i) {
            PathNode* n = (PathNode*)r->connected.items[i];
            int32_t c = (int32_t)r->cost + r->weights.items[i];
            touch(&s, n);
            if (n->estimate == -1) {
                n->estimate = estimateOf(&s, n);
                n->cost = (int16_t)c;
            }
            if (n->cost > c) {
                if (n->inOpen) openRemove(lists.open, n);
                n->inClosed = 0;
            }
            if (!n->inOpen && !n->inClosed) {
                n->cost = (int16_t)c;
                n->parent = r;
                failed = !openInsert(&s, lists.open, n);
            }
        }
        r->inClosed = 1;
    }
    // The parent chain has at most one link per node met; more means the
    // wrapped costs made a loop, which is no path.
    uint32_t steps = 0;
    for (PathNode* n = done; n != nullptr && steps <= s.touched; n = n->parent, ++steps) {
        if (PointerArray_push(path, n) == 0) break;
    }
    if (steps > s.touched) PointerArray_clear(path);
    lists.path = nullptr;
    return path;
}

void PathGraph_freePath(PointerArray* path)
{
    if (path == nullptr) return;
    PointerArray_deinit(path);
    vx_free(path);
}

}  // extern "C"
