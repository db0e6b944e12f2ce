// The pathfinder's engine: a graph of nodes with weighted, directed
// connections and an A* search over it. Nodes come from the graph's pool
// and live until the graph is freed (a removed node can be added again).
// Coordinates are 0-based; costs and estimates are 16-bit and wrap. Weights
// are never negative (a negative cycle would reopen nodes for ever). Game
// thread only.
#pragma once
#include <stdint.h>

#include "foundation/BlockPool.h"
#include "foundation/IntArray.h"
#include "foundation/PointerArray.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kPathGraphMaxNodes = 32767 };

typedef struct PathGraph PathGraph;

typedef struct PathNode {
    int32_t id;             // chosen by the game, not unique
    int16_t x, y;
    PointerArray connected; // parallel to weights: connection i goes to connected[i]
    IntArray weights;
    PathGraph* graph;       // never changes
    // Search state, valid while generation equals the graph's.
    int16_t estimate;       // -1: not reached yet
    int16_t cost;
    struct PathNode* parent;
    int32_t openKey;        // estimate + cost when it entered the open list
    uint32_t generation;
    uint8_t inOpen, inClosed;
} PathNode;

struct PathGraph {
    PointerArray nodes;     // in the order added
    uint8_t sequentialIDs;  // ids are 1..n in list order
    PathNode** idIndex;     // open-addressed, built on first use; null when dropped
    PathNode** xyIndex;
    uint32_t indexSlots;    // slots of each index (a power of two)
    BlockPool pool;
    int32_t refCount;
    uint32_t generation;    // one per search
};

// (graph, node, goal) -> the estimate of the node's remaining cost.
typedef int (*PathHeuristic)(PathGraph* graph, PathNode* node, PathNode* goal, void* userdata);

PathGraph* PathGraph_new(void);
void PathGraph_init(PathGraph* graph);
void PathGraph_retain(PathGraph* graph);
void PathGraph_release(PathGraph* graph);

// Null when the graph is full (or out of memory).
PathNode* PathGraph_addNewNode(PathGraph* graph, int32_t id, int x, int y);
// count nodes with ids 1..count at 0,0 into out (null slots once full).
void PathGraph_addNewNodes(PathGraph* graph, PathNode** out, int count);
// 1 when the node (of this graph) was listed again, its connections emptied.
int PathGraph_addNode(PathGraph* graph, PathNode* node);
void PathGraph_setNodeXY(PathGraph* graph, PathNode* node, int x, int y);
void PathGraph_setNodeID(PathGraph* graph, PathNode* node, int32_t id);
void PathGraph_removeNode(PathGraph* graph, PathNode* node);
void PathGraph_removeAllConnections(PathGraph* graph);
PathNode* PathGraph_nodeWithID(PathGraph* graph, int32_t id);
PathNode* PathGraph_nodeWithXY(PathGraph* graph, int x, int y);
// included: width*height flags in row order, or null for all.
void PathGraph_init2DGrid(PathGraph* graph, int width, int height, int diagonals, const uint8_t* included);

// 1 added (or already connected: the first weight stays), 0 refused (a
// negative weight, or no memory).
int PathNode_addConnection(PathNode* node, PathNode* other, int weight, int bothDirections);
void PathNode_removeConnection(PathNode* node, PathNode* other);
void PathNode_removeAllConnections(PathNode* node, int alsoIncoming);

// The path from the goal (or the node next to it) back to the start, end
// first; empty when there is none, null without memory. Free with
// PathGraph_freePath.
PointerArray* PathGraph_findPath(PathGraph* graph, PathNode* start, PathNode* goal, int stopNextToGoal,
                                 PathHeuristic heuristic, void* userdata);
void PathGraph_freePath(PointerArray* path);

#ifdef __cplusplus
}
#endif
