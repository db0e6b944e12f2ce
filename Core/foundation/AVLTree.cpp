// AVLTree. Insertion and removal recurse along one root-to-leaf path
// (depth about 1.44 log2 n), rebalancing each node on the way back.
#include "foundation/AVLTree.h"

static inline uint64_t heightOf(const AVLNode* n) { return n ? n->height : 0; }

static inline void updateHeight(AVLNode* n)
{
    uint64_t l = heightOf(n->lesser), g = heightOf(n->greater);
    n->height = 1 + (l > g ? l : g);
}

// g's lesser subtree holds values between n and g, so it can move under n without breaking the
// order.
static AVLNode* rotateToLesser(AVLNode* n) // the greater child rises
{
    AVLNode* g = n->greater;
    n->greater = g->lesser;
    g->lesser = n;
    // n is now below g, so its height has to be settled first.
    updateHeight(n);
    updateHeight(g);
    return g;
}

static AVLNode* rotateToGreater(AVLNode* n) // the lesser child rises
{
    AVLNode* l = n->lesser;
    n->lesser = l->greater;
    l->greater = n;
    updateHeight(n);
    updateHeight(l);
    return l;
}

static AVLNode* rebalance(AVLNode* n)
{
    uint64_t l = heightOf(n->lesser), g = heightOf(n->greater);
    // Adding 2 to one side avoids the unsigned wrap that l - g would give when g is larger.
    if (l >= g + 2) {
        // A child leaning inward is rotated first, or the excess height would only change sides.
        // With 3 above 1 above 2, the 2 rises over 1, then over 3, and ends on top of both.
        if (heightOf(n->lesser->greater) > heightOf(n->lesser->lesser))
            n->lesser = rotateToLesser(n->lesser);
        return rotateToGreater(n);
    }
    if (g >= l + 2) {
        if (heightOf(n->greater->lesser) > heightOf(n->greater->greater))
            n->greater = rotateToGreater(n->greater);
        return rotateToLesser(n);
    }
    updateHeight(n);
    return n;
}

void AVLTree_init(AVLTree* tree, AVLCompare compare)
{
    tree->root = nullptr;
    tree->compare = compare;
    tree->count = 0;
}

static AVLNode* insertAt(AVLNode* at, AVLNode* node, AVLCompare compare, void** result)
{
    if (at == nullptr) {
        node->height = 1;
        return node;
    }
    int32_t c = compare(node->value, at->value);
    // Ends the descent without linking the new node, whose height stays 0.
    if (c == 0) {
        *result = at->value;
        return at;
    }
    if (c < 0)
        at->lesser = insertAt(at->lesser, node, compare, result);
    else
        at->greater = insertAt(at->greater, node, compare, result);
    return rebalance(at);
}

void* AVLTree_insert(AVLTree* tree, AVLNode* node, void* value)
{
    node->value = value;
    node->lesser = nullptr;
    node->greater = nullptr;
    node->height = 0;
    void* result = value;
    tree->root = insertAt(tree->root, node, tree->compare, &result);
    // The height test catches the same pointer inserted twice: result equals value then too, but
    // the node was never linked and still has height 0.
    if (result == value && node->height != 0)
        ++tree->count;
    return result;
}

void* AVLTree_findIn(const AVLNode* root, AVLCompare compare, void* key)
{
    while (root) {
        int32_t c = compare(key, root->value);
        if (c == 0)
            return root->value;
        root = c < 0 ? root->lesser : root->greater;
    }
    return nullptr;
}

void* AVLTree_find(const AVLTree* tree, void* key) { return AVLTree_findIn(tree->root, tree->compare, key); }

// Hangs `sub` below the greatest node of `at`.
static AVLNode* hangGreatest(AVLNode* at, AVLNode* sub)
{
    if (at == nullptr)
        return sub;
    at->greater = hangGreatest(at->greater, sub);
    return rebalance(at);
}

static AVLNode* removeAt(AVLNode* at, void* key, AVLCompare compare, AVLNode** removed)
{
    if (at == nullptr)
        return nullptr;
    int32_t c = compare(key, at->value);
    if (c == 0) {
        *removed = at;
        if (at->lesser == nullptr)
            return at->greater;
        // Everything in the greater subtree sorts after everything in the lesser one, so it can
        // hang from the lesser side's greatest node.
        return hangGreatest(at->lesser, at->greater);
    }
    if (c < 0)
        at->lesser = removeAt(at->lesser, key, compare, removed);
    else
        at->greater = removeAt(at->greater, key, compare, removed);
    return rebalance(at);
}

void* AVLTree_remove(AVLTree* tree, void* key)
{
    AVLNode* removed = nullptr;
    tree->root = removeAt(tree->root, key, tree->compare, &removed);
    if (removed == nullptr)
        return nullptr;
    --tree->count;
    return removed->value;
}

// Searches by comparison, so the node's value must still sort where it did when inserted.
void* AVLTree_removeNode(AVLTree* tree, AVLNode* node) { return AVLTree_remove(tree, node->value); }

static void walk(const AVLNode* n, void (*fn)(void*, void*), void* userdata)
{
    // Recursion covers the lesser subtrees while the loop follows the greater links; fn must not
    // insert or remove, since rotations would relink nodes the walk still holds.
    while (n) {
        walk(n->lesser, fn, userdata);
        const AVLNode* next = n->greater; // fn may reuse the node's value
        fn(userdata, n->value);
        n = next;
    }
}

static void callValue(void* fn, void* value) { ((void (*)(void*))fn)(value); }

void AVLTree_forEachValue(const AVLTree* tree, void (*fn)(void* value)) { walk(tree->root, callValue, (void*)fn); }

void AVLTree_forEach(const AVLTree* tree, void (*fn)(void* userdata, void* value), void* userdata)
{
    walk(tree->root, fn, userdata);
}

// A node counts as 32 bytes, three 8-byte pointers and the 64-bit height, so 3 nodes give 96.
uint64_t AVLTree_memorySize(const AVLTree* tree) { return tree->count * 32; }
