// AVLTree: an intrusive balanced binary tree of values ordered by a compare
// function; the caller embeds and owns the nodes. Equal values are not
// inserted twice.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AVLNode {
    struct AVLNode* greater; // values that sort after
    struct AVLNode* lesser;  // values that sort before
    void*    value;
    uint64_t height;         // 1 for a node without children
} AVLNode;

// Negative: a sorts before b; 0 equal.
typedef int32_t (*AVLCompare)(void* a, void* b);

typedef struct AVLTree {
    AVLNode*   root;
    AVLCompare compare;
    uint64_t   count;
} AVLTree;

void AVLTree_init(AVLTree* tree, AVLCompare compare);
// The value, or the present value when an equal one is already there.
void* AVLTree_insert(AVLTree* tree, AVLNode* node, void* value);
void* AVLTree_find(const AVLTree* tree, void* key);
void* AVLTree_findIn(const AVLNode* root, AVLCompare compare, void* key);
void* AVLTree_remove(AVLTree* tree, void* key);
void* AVLTree_removeNode(AVLTree* tree, AVLNode* node);
// Ascending order.
void AVLTree_forEachValue(const AVLTree* tree, void (*fn)(void* value));
void AVLTree_forEach(const AVLTree* tree, void (*fn)(void* userdata, void* value), void* userdata);
uint64_t AVLTree_memorySize(const AVLTree* tree);

#ifdef __cplusplus
}
#endif
