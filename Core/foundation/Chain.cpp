// Chain_sort: bottom-up merge sort with a binary counter of runs (run i
// holds 2^i entries), so a chain of any length needs 64 run slots at most.
// Runs are linked through next only; prev links are rebuilt at the end.
#include "foundation/Chain.h"

namespace {
struct Run {
    HashChainEntry* first;
    HashChainEntry* last;
};
}

// Merges two runs, `early` coming before `late` in the original order.
static Run merge(Run early, Run late, ChainCompare compare)
{
    if (early.first == nullptr)
        return late;
    if (late.first == nullptr)
        return early;
    if (compare(early.last->value, late.first->value) <= 0) {
        early.last->next = late.first;
        return { early.first, late.last };
    }
    if (compare(late.last->value, early.first->value) < 0) {
        late.last->next = early.first;
        return { late.first, early.last };
    }
    HashChainEntry head;
    HashChainEntry* tail = &head;
    HashChainEntry* a = early.first;
    HashChainEntry* b = late.first;
    while (a && b) {
        // Only a strictly smaller later entry overtakes: the sort is stable.
        if (compare(b->value, a->value) < 0) {
            tail->next = b;
            tail = b;
            b = b->next;
        } else {
            tail->next = a;
            tail = a;
            a = a->next;
        }
    }
    if (a) {
        tail->next = a;
        tail = early.last;
    } else {
        tail->next = b;
        tail = late.last;
    }
    return { head.next, tail };
}

void Chain_sort(HashChainEntry** first, ChainCompare compare)
{
    if (*first == nullptr)
        return;
    Run runs[64] = {};
    HashChainEntry* e = *first;
    while (e) {
        HashChainEntry* next = e->next;
        e->next = nullptr;
        Run run = { e, e };
        int i = 0;
        while (i < 63 && runs[i].first) {
            run = merge(runs[i], run, compare);
            runs[i] = { nullptr, nullptr };
            ++i;
        }
        runs[i] = merge(runs[i], run, compare);
        e = next;
    }
    Run all = { nullptr, nullptr };
    for (int i = 0; i < 64; ++i)
        if (runs[i].first)
            all = merge(runs[i], all, compare);
    all.last->next = nullptr;
    HashChainEntry* prev = all.last;
    for (HashChainEntry* p = all.first; p; p = p->next) {
        p->prev = prev;
        prev = p;
    }
    *first = all.first;
}
