// The collector: incremental tri-colour mark and sweep with weak tables,
// ephemerons and finalizers, and the generational mode. Work is counted in
// units (objects traversed, slots visited, objects swept) and paced by the
// allocation debt: 16 bytes of debt per unit, times the step multiplier.
#include <string.h>

#include "lgc.h"

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

#define GCSWEEPMAX 100      // objects per sweep step
#define GCFINMAX 10         // finalizers per step
#define GCFINALIZECOST 50   // work units per finalizer
#define WORK2MEM 16         // bytes of debt per work unit
#define PAUSEADJ 100

#define maskcolors (bitmask(BLACKBIT) | WHITEBITS)
#define maskgcbits (maskcolors | AGEBITS)

// Replaces the colour bits with the current white but leaves the age bits and FINALIZEDBIT alone,
// so a recoloured object keeps its generation and its finalizer registration.
#define makewhite(g, x) ((x)->marked = cast_byte(((x)->marked & ~maskcolors) | luaC_white(g)))
#define set2gray(x) resetbits((x)->marked, maskcolors)
#define set2black(x) ((x)->marked = cast_byte(((x)->marked & ~WHITEBITS) | bitmask(BLACKBIT)))

#define valiswhite(x) (iscollectable(x) && iswhite(gcvalue(x)))
#define keyiswhite(n) (keyiscollectable(n) && iswhite(gckey(n)))

#define gcvalueN(o) (iscollectable(o) ? gcvalue(o) : NULL)

#define markvalue(g, o) { if (valiswhite(o)) reallymarkobject(g, gcvalue(o)); }
#define markkey(g, n) { if (keyiswhite(n)) reallymarkobject(g, gckey(n)); }
#define markobject(g, t) { if (iswhite(t)) reallymarkobject(g, obj2gco(t)); }
#define markobjectN(g, t) { if (t) markobject(g, t); }

// Points one past the last node, so loops compare with < and must not dereference it.
#define gnodelast(h) gnode(h, cast_sizet(sizenode(h)))

static void reallymarkobject(global_State* g, GCObject* o);
static lu_mem atomic(lua_State* L);
static void entersweep(lua_State* L);

// The gclist field of an object that can be gray-listed.
static GCObject** getgclist(GCObject* o)
{
    // Types missing from this switch, such as strings and upvalues, have no gclist field and must
    // not reach it. A userdata without user values is refused too, because reallymarkobject
    // finishes it on the spot instead of queueing it.
    switch (o->tt) {
    case LUA_VTABLE: return &gco2t(o)->gclist;
    case LUA_VLCL: return &gco2lcl(o)->gclist;
    case LUA_VCCL: return &gco2ccl(o)->gclist;
    case LUA_VTHREAD: return &gco2th(o)->gclist;
    case LUA_VPROTO: return &gco2p(o)->gclist;
    case LUA_VUSERDATA: {
        Udata* u = gco2u(o);
        lua_assert(u->nuvalue > 0);
        return &u->gclist;
    }
    default: lua_assert(0); return 0;
    }
}

#define linkgclist(o, p) linkgclist_(obj2gco(o), &(o)->gclist, &(p))
#define linkobjgclist(o, p) linkgclist_(obj2gco(o), getgclist(o), &(p))

static void linkgclist_(GCObject* o, GCObject** pnext, GCObject** list)
{
    // An object has a single gclist field, so it can sit in one gray list at a time. Linking one
    // that is already gray could overwrite its link and lose the rest of the list it was in.
    lua_assert(!isgray(o));
    *pnext = *list;
    *list = o;
    set2gray(o);
}

// An empty entry no longer keeps its key alive, yet the node stays in its collision chain. Tagging
// the key as dead stops the collector from following a pointer that may soon be freed.
static void clearkey(Node* n)
{
    lua_assert(isempty(gval(n)));
    if (keyiscollectable(n))
        setdeadkey(n);  // kept for identity comparison only
}

// Whether a weak entry must be cleared. Strings are values, never cleared.
static int iscleared(global_State* g, const GCObject* o)
{
    if (o == NULL)
        return 0;
    // A white string is marked here rather than reported as cleared, so this test has a side
    // effect. Without the mark, the sweep would free a string that the weak table still holds.
    if (novariant(o->tt) == LUA_TSTRING) {
        markobject(g, o);
        return 0;
    }
    return iswhite(o);
}

// Barriers

void luaC_barrier_(lua_State* L, GCObject* o, GCObject* v)
{
    global_State* g = G(L);
    lua_assert(isblack(o) && iswhite(v) && !isdead(g, v) && !isdead(g, o));
    // While marking, a black object must not point to a white one, so v is marked at once instead
    // of turning o back to gray.
    if (keepinvariant(g)) {
        reallymarkobject(g, v);
        if (isold(o)) {
            lua_assert(!isold(v));
            // An old o is not visited by the next young collection, so v must not fall back to
            // white then. G_OLD0 makes sweepgen move v on to G_OLD1 with its colour kept, where a
            // G_NEW object would be whitened.
            setage(v, G_OLD0);
        }
    } else {
        lua_assert(issweepphase(g));
        if (g->gckind == KGC_INC)
            makewhite(g, o);  // swept as alive; needs no more barriers
    }
}

void luaC_barrierback_(lua_State* L, GCObject* o)
{
    global_State* g = G(L);
    lua_assert(isblack(o) && !isdead(g, o));
    lua_assert((g->gckind == KGC_GEN) == (isold(o) && getage(o) != G_TOUCHED1));
    // An object in G_TOUCHED2 was left in grayagain by correctgraylist, so recolouring it is
    // enough. Linking it a second time would corrupt the list through its one gclist field.
    if (getage(o) == G_TOUCHED2)
        set2gray(o);  // still in grayagain
    else
        linkobjgclist(o, g->grayagain);
    if (isold(o))
        setage(o, G_TOUCHED1);
}

void luaC_fix(lua_State* L, GCObject* o)
{
    global_State* g = G(L);
    // Must be called right after creation, while o is still the head of allgc, because the
    // unlinking below is a plain pop. The sweeps never walk fixedgc, so o lives until
    // luaC_freeallobjects.
    lua_assert(g->allgc == o);
    set2gray(o);
    setage(o, G_OLD);
    g->allgc = o->next;
    o->next = g->fixedgc;
    g->fixedgc = o;
}

GCObject* luaC_newobjdt(lua_State* L, int tt, size_t sz, size_t offset)
{
    global_State* g = G(L);
    // The collectable header may start offset bytes into the block, for types that keep data in
    // front of it. Whoever frees such an object has to subtract the same offset.
    char* p = cast_charp(luaM_newobject(L, novariant(tt), sz));
    GCObject* o = cast(GCObject*, p + offset);
    // Born in the current white, so a sweep already under way, which frees the other white, leaves
    // the new object alone.
    o->marked = luaC_white(g);
    o->tt = cast_byte(tt);
    o->next = g->allgc;
    g->allgc = o;
    return o;
}

GCObject* luaC_newobj(lua_State* L, int tt, size_t sz)
{
    return luaC_newobjdt(L, tt, sz, 0);
}

// Marking

static void reallymarkobject(global_State* g, GCObject* o)
{
    switch (o->tt) {
    case LUA_VSHRSTR:
    case LUA_VLNGSTR:
        set2black(o);
        break;
    case LUA_VUPVAL: {
        UpVal* uv = gco2upv(o);
        // The value of an open upvalue lives in a stack slot that can be written without a
        // barrier. Gray records that it may change again, and remarkupvals looks at it once more
        // in the atomic phase.
        if (upisopen(uv))
            set2gray(uv);  // open upvalues stay gray, out of the gray list
        else
            set2black(uv);
        markvalue(g, uv->v.p);
        break;
    }
    case LUA_VUSERDATA: {
        Udata* u = gco2u(o);
        if (u->nuvalue == 0) {
            markobjectN(g, u->metatable);
            set2black(u);
            break;
        }
        linkobjgclist(o, g->gray);
        break;
    }
    case LUA_VLCL: case LUA_VCCL: case LUA_VTABLE: case LUA_VTHREAD: case LUA_VPROTO:
        linkobjgclist(o, g->gray);
        break;
    default:
        lua_assert(0);
        break;
    }
}

static void markmt(global_State* g)
{
    for (int i = 0; i < LUA_NUMTYPES; i++)
        markobjectN(g, g->mt[i]);
}

// Objects waiting for their finalizer are roots of the collection. The count covers the whole
// list, including objects that were already marked.
static lu_mem markbeingfnz(global_State* g)
{
    lu_mem count = 0;
    for (GCObject* o = g->tobefnz; o != NULL; o = o->next) {
        count++;
        markobject(g, o);
    }
    return count;
}

// Threads that are not marked keep their open upvalues' values alive only
// through this; such threads leave the twups list.
static int remarkupvals(global_State* g)
{
    lua_State* thread;
    lua_State** p = &g->twups;
    int work = 0;
    while ((thread = *p) != NULL) {
        work++;
        if (!iswhite(thread) && thread->openupval != NULL) {
            p = &thread->twups;
        } else {
            *p = thread->twups;
            // A thread whose twups points to itself counts as being outside the list, which is
            // what isintwups tests. traversethread puts it back if it is found alive with open
            // upvalues.
            thread->twups = thread;
            for (UpVal* uv = thread->openupval; uv != NULL; uv = uv->u.open.next) {
                lua_assert(getage(uv) <= getage(thread));
                work++;
                // A marked upvalue means that some live closure can still read the slot, even if
                // the thread owning the stack is dead. The slot may have changed since the upvalue
                // was first marked, so its value is marked again.
                if (!iswhite(uv)) {
                    lua_assert(upisopen(uv) && isgray(uv));
                    markvalue(g, uv->v.p);
                }
            }
        }
    }
    return work;
}

static void cleargraylists(global_State* g)
{
    g->gray = g->grayagain = NULL;
    g->weak = g->allweak = g->ephemeron = NULL;
}

static void restartcollection(global_State* g)
{
    // Links left from the previous cycle are dropped before the roots are marked, since marking
    // begins to fill gray at once.
    cleargraylists(g);
    markobject(g, g->mainthread);
    markvalue(g, &g->l_registry);
    markmt(g);
    markbeingfnz(g);
}

// Traversal

// Generational: after a table (not weak) or userdata is traversed.
static void genlink(global_State* g, GCObject* o)
{
    lua_assert(isblack(o));
    // An object touched in this cycle has to be visited in the next one too, because the young
    // object it points to is not old yet. One in G_TOUCHED2 has had that second visit and returns
    // to plain old.
    if (getage(o) == G_TOUCHED1)
        linkobjgclist(o, g->grayagain);  // visit it again next cycle
    else if (getage(o) == G_TOUCHED2)
        changeage(o, G_TOUCHED2, G_OLD);
}

static void traverseweakvalue(global_State* g, Table* h)
{
    Node* limit = gnodelast(h);
    // Array values are not inspected here. A nonempty array part is assumed to need clearing,
    // which costs at most one extra walk in clearbyvalues.
    int hasclears = (h->alimit > 0);  // the array part may hold values to clear
    for (Node* n = gnode(h, 0); n < limit; n++) {
        if (isempty(gval(n))) {
            clearkey(n);
        } else {
            lua_assert(!keyisnil(n));
            markkey(g, n);
            if (!hasclears && iscleared(g, gcvalueN(gval(n))))
                hasclears = 1;
        }
    }
    // Before the atomic phase a white value may still be marked through another path, so the table
    // goes to grayagain and the decision is put off until then.
    if (g->gcstate == GCSatomic && hasclears)
        linkgclist(h, g->weak);
    else
        linkgclist(h, g->grayagain);  // must visit again its entries
}

// Ephemeron (weak keys): a value is marked only when its key is alive.
// Returns whether anything was marked.
static int traverseephemeron(global_State* g, Table* h, int inv)
{
    int marked = 0;
    int hasclears = 0;
    int hasww = 0;  // white key with white value
    unsigned int asize = luaH_realasize(h);
    unsigned int nsize = sizenode(h);
    for (unsigned int i = 0; i < asize; i++) {
        // Array indices are integers and cannot die, so the values in the array part are strong
        // even in a table with weak keys.
        if (valiswhite(&h->array[i])) {
            marked = 1;
            reallymarkobject(g, gcvalue(&h->array[i]));
        }
    }
    for (unsigned int i = 0; i < nsize; i++) {
        // With inv the nodes are visited from last to first, so nsize 4 gives 3, 2, 1, 0.
        // convergeephemerons switches the direction on each pass.
        Node* n = inv ? gnode(h, nsize - 1 - i) : gnode(h, i);
        if (isempty(gval(n))) {
            clearkey(n);
        } else if (iscleared(g, gckeyN(n))) {
            hasclears = 1;
            if (valiswhite(gval(n)))
                hasww = 1;
        } else if (valiswhite(gval(n))) {
            marked = 1;
            reallymarkobject(g, gcvalue(gval(n)));
        }
    }
    // During propagation a white key proves nothing yet, so the table is visited again later. In
    // the atomic phase, a white key with a white value can still lead to new marks and goes to
    // ephemeron, while white keys alone only need clearing and go to allweak.
    if (g->gcstate == GCSpropagate)
        linkgclist(h, g->grayagain);
    else if (hasww)
        linkgclist(h, g->ephemeron);
    else if (hasclears)
        linkgclist(h, g->allweak);
    else
        genlink(g, obj2gco(h));
    return marked;
}

static void traversestrongtable(global_State* g, Table* h)
{
    Node* limit = gnodelast(h);
    unsigned int asize = luaH_realasize(h);
    for (unsigned int i = 0; i < asize; i++)
        markvalue(g, &h->array[i]);
    for (Node* n = gnode(h, 0); n < limit; n++) {
        if (isempty(gval(n))) {
            clearkey(n);
        } else {
            lua_assert(!keyisnil(n));
            markkey(g, n);
            markvalue(g, gval(n));
        }
    }
    genlink(g, obj2gco(h));
}

static lu_mem traversetable(global_State* g, Table* h)
{
    const TValue* mode = gfasttm(g, h->metatable, TM_MODE);
    markobjectN(g, h->metatable);
    const char* weakkey = NULL;
    const char* weakvalue = NULL;
    // The mode comes from the __mode field of the metatable, where the letters k and v may appear
    // together and in either order. A value that is not a string leaves the table strong.
    if (mode && ttisstring(mode)) {
        const char* smode = getstr(tsvalue(mode));
        weakkey = strchr(smode, 'k');
        weakvalue = strchr(smode, 'v');
    }
    if (weakkey || weakvalue) {
        if (!weakkey)
            traverseweakvalue(g, h);
        else if (!weakvalue)
            traverseephemeron(g, h, 0);
        else
            linkgclist(h, g->allweak);  // nothing to traverse
    } else {
        traversestrongtable(g, h);
    }
    // Each hash node counts twice, for its key and its value. An array part of 4 and 8 allocated
    // nodes give 1 + 4 + 16 = 21 units.
    return 1 + luaH_realasize(h) + 2 * allocsizenode(h);
}

static int traverseudata(global_State* g, Udata* u)
{
    markobjectN(g, u->metatable);
    for (int i = 0; i < u->nuvalue; i++)
        markvalue(g, &u->uv[i].uv);
    genlink(g, obj2gco(u));
    return 1 + u->nuvalue;
}

static int traverseproto(global_State* g, Proto* f)
{
    // The pointers of a prototype are tested for null because a collection can run while the
    // function is still being built and its arrays are partly filled.
    markobjectN(g, f->source);
    for (int i = 0; i < f->sizek; i++)
        markvalue(g, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++)
        markobjectN(g, f->upvalues[i].name);
    for (int i = 0; i < f->sizep; i++)
        markobjectN(g, f->p[i]);
    for (int i = 0; i < f->sizelocvars; i++)
        markobjectN(g, f->locvars[i].varname);
    return 1 + f->sizek + f->sizeupvalues + f->sizep + f->sizelocvars;
}

static int traverseCclosure(global_State* g, CClosure* cl)
{
    for (int i = 0; i < cl->nupvalues; i++)
        markvalue(g, &cl->upvalue[i]);
    return 1 + cl->nupvalues;
}

static int traverseLclosure(global_State* g, LClosure* cl)
{
    markobjectN(g, cl->p);
    for (int i = 0; i < cl->nupvalues; i++) {
        // A closure can be visited before its upvalues have all been created, so empty slots are
        // skipped.
        UpVal* uv = cl->upvals[i];
        markobjectN(g, uv);
    }
    return 1 + cl->nupvalues;
}

static int traversethread(global_State* g, lua_State* th)
{
    StkId o = th->stack;
    // Stack writes have no barrier, so a thread cannot stay black while code may still run.
    // Queueing it in grayagain makes the atomic phase read the stack again, and old threads stay
    // in that list between young collections.
    if (isold(th) || g->gcstate == GCSpropagate)
        linkgclist(th, g->grayagain);  // traversed again in the atomic phase
    if (o == NULL)
        return 1;  // stack not built yet
    lua_assert(g->gcstate == GCSatomic || th->openupval == NULL || isintwups(th));
    for (; o < th->top; o++)
        markvalue(g, s2v(o));
    for (UpVal* uv = th->openupval; uv != NULL; uv = uv->u.open.next)
        markobject(g, uv);
    if (g->gcstate == GCSatomic) {
        // The loop goes on from where the live part ended. Clearing the slots above top keeps
        // stale pointers to freed objects from being taken for values if the stack later grows
        // over them.
        for (; o < th->stack_last + EXTRA_STACK; o++)
            setnilvalue(s2v(o));  // dead part of the stack
        if (!isintwups(th) && th->openupval != NULL) {
            th->twups = g->twups;
            g->twups = th;
        }
    } else if (!g->gcemergency) {
        luaD_shrinkstack(th);
    }
    return 1 + stacksize(th);
}

static lu_mem propagatemark(global_State* g)
{
    GCObject* o = g->gray;
    // The object turns black and leaves gray before it is traversed, because the traversal may
    // link it into another list through the same gclist field, and linkgclist_ rejects gray
    // objects.
    nw2black(o);
    g->gray = *getgclist(o);
    switch (o->tt) {
    case LUA_VTABLE: return traversetable(g, gco2t(o));
    case LUA_VUSERDATA: return traverseudata(g, gco2u(o));
    case LUA_VLCL: return traverseLclosure(g, gco2lcl(o));
    case LUA_VCCL: return traverseCclosure(g, gco2ccl(o));
    case LUA_VPROTO: return traverseproto(g, gco2p(o));
    case LUA_VTHREAD: return traversethread(g, gco2th(o));
    default: lua_assert(0); return 0;
    }
}

static lu_mem propagateall(global_State* g)
{
    lu_mem tot = 0;
    while (g->gray)
        tot += propagatemark(g);
    return tot;
}

// Traverses ephemerons until nothing new is marked, alternating the
// direction so chains converge quickly either way.
static void convergeephemerons(global_State* g)
{
    int changed;
    int dir = 0;
    do {
        GCObject* w;
        // The list is detached first because traverseephemeron puts unresolved tables back into
        // g->ephemeron. The next pointer is also read before each traversal, which may overwrite
        // it.
        GCObject* next = g->ephemeron;
        g->ephemeron = NULL;
        changed = 0;
        while ((w = next) != NULL) {
            Table* h = gco2t(w);
            next = h->gclist;
            nw2black(h);
            // Suppose A is alive, node 0 maps B to C and node 1 maps A to B. The forward pass
            // skips node 0 because B is white, then marks B at node 1. The backward pass finds B
            // alive at node 0 and marks C, and a last pass finds nothing new.
            if (traverseephemeron(g, h, dir)) {
                propagateall(g);
                changed = 1;
            }
        }
        dir = !dir;
    } while (changed);
}

// Clearing weak tables

static void clearbykeys(global_State* g, GCObject* l)
{
    for (; l; l = gco2t(l)->gclist) {
        Table* h = gco2t(l);
        Node* limit = gnodelast(h);
        for (Node* n = gnode(h, 0); n < limit; n++) {
            if (iscleared(g, gckeyN(n)))
                setempty(gval(n));
            if (isempty(gval(n)))
                clearkey(n);
        }
    }
}

// Walks the list from l up to f, which is not included. Lists grow at the head, so passing the old
// head as f limits a second run to tables added since the first.
static void clearbyvalues(global_State* g, GCObject* l, GCObject* f)
{
    for (; l != f; l = gco2t(l)->gclist) {
        Table* h = gco2t(l);
        Node* limit = gnodelast(h);
        unsigned int asize = luaH_realasize(h);
        for (unsigned int i = 0; i < asize; i++) {
            TValue* o = &h->array[i];
            if (iscleared(g, gcvalueN(o)))
                setempty(o);
        }
        for (Node* n = gnode(h, 0); n < limit; n++) {
            if (iscleared(g, gcvalueN(gval(n))))
                setempty(gval(n));
            if (isempty(gval(n)))
                clearkey(n);
        }
    }
}

// Freeing and sweeping

static void freeupval(lua_State* L, UpVal* uv)
{
    // An open upvalue is still linked in the list of its thread, and that list must not keep a
    // pointer to freed memory.
    if (upisopen(uv))
        luaF_unlinkupval(uv);
    luaM_free(L, uv);
}

static void freeobj(lua_State* L, GCObject* o)
{
    switch (o->tt) {
    case LUA_VPROTO:
        luaF_freeproto(L, gco2p(o));
        break;
    case LUA_VUPVAL:
        freeupval(L, gco2upv(o));
        break;
    case LUA_VLCL: {
        LClosure* cl = gco2lcl(o);
        luaM_freemem(L, cl, sizeLclosure(cl->nupvalues));
        break;
    }
    case LUA_VCCL: {
        CClosure* cl = gco2ccl(o);
        luaM_freemem(L, cl, sizeCclosure(cl->nupvalues));
        break;
    }
    case LUA_VTABLE:
        luaH_free(L, gco2t(o));
        break;
    case LUA_VTHREAD:
        luaE_freethread(L, gco2th(o));
        break;
    case LUA_VUSERDATA: {
        Udata* u = gco2u(o);
        luaM_freemem(L, o, sizeudata(u->nuvalue, u->len));
        break;
    }
    // Short strings are interned, so the string leaves the string table before its memory goes.
    // Long strings are not in that table and are simply freed.
    case LUA_VSHRSTR: {
        TString* ts = gco2ts(o);
        luaS_remove(L, ts);
        luaM_freemem(L, ts, sizelstring(ts->shrlen));
        break;
    }
    case LUA_VLNGSTR: {
        TString* ts = gco2ts(o);
        luaM_freemem(L, ts, sizelstring(ts->u.lnglen));
        break;
    }
    default:
        lua_assert(0);
    }
}

// Sweeps up to countin objects from p: the dead (other white) are freed,
// the rest get the current white. Returns where to go on, or null at the end.
static GCObject** sweeplist(lua_State* L, GCObject** p, int countin, int* countout)
{
    global_State* g = G(L);
    int ow = otherwhite(g);
    int white = luaC_white(g);
    int i;
    for (i = 0; *p != NULL && i < countin; i++) {
        GCObject* curr = *p;
        int marked = curr->marked;
        if (isdeadm(ow, marked)) {
            *p = curr->next;
            freeobj(L, curr);
        } else {
            // Clears colour and age together. Survivors become ordinary new objects in the current
            // white, ready for the next mark.
            curr->marked = cast_byte((marked & ~maskgcbits) | white);
            p = &curr->next;
        }
    }
    if (countout)
        *countout = i;
    // Null tells sweepstep that the list is done. Otherwise the result is the address of a next
    // field, so the following step can unlink its first object without searching for the one
    // before it.
    return (*p == NULL) ? NULL : p;
}

// Sweeps until at least one object that stays has been passed.
static GCObject** sweeptolive(lua_State* L, GCObject** p)
{
    GCObject** old = p;
    do {
        // Freeing an object changes *p but not p, so an unchanged pointer means the object was
        // dead. The loop ends at the first survivor, or with null when the list runs out.
        p = sweeplist(L, p, 1, NULL);
    } while (p == old);
    return p;
}

static void checkSizes(lua_State* L, global_State* g)
{
    if (!g->gcemergency) {
        // With size 256 and 60 strings in use, 60 is below 64 and the table shrinks to 128. The
        // resize changes GCdebt, and that difference is carried into the estimate so that setpause
        // works from the real heap size.
        if (g->strt.nuse < g->strt.size / 4) {
            l_mem olddebt = g->GCdebt;
            luaS_resize(L, g->strt.size / 2);
            g->GCestimate += g->GCdebt - olddebt;
        }
    }
}

// Finalizers

static GCObject* udata2finalize(global_State* g)
{
    GCObject* o = g->tobefnz;
    lua_assert(tofinalize(o));
    g->tobefnz = o->next;
    o->next = g->allgc;  // back to the normal list
    g->allgc = o;
    // The object is an ordinary one again, so a finalizer may register it anew by setting its
    // metatable. If that does not happen, a later cycle simply frees it.
    resetbit(o->marked, FINALIZEDBIT);
    // During a sweep the object may enter allgc behind the sweep position, so it is whitened here.
    // Otherwise, an object in G_OLD1 now heads allgc, and firstold1 must point to it or markold
    // would start too late and miss it.
    if (issweepphase(g))
        makewhite(g, o);
    else if (getage(o) == G_OLD1)
        g->firstold1 = o;
    return o;
}

static void dothecall(lua_State* L, void* ud)
{
    UNUSED(ud);
    luaD_callnoyield(L, L->top - 2, 0);
}

static void GCTM(lua_State* L)
{
    global_State* g = G(L);
    TValue v;
    lua_assert(!g->gcemergency);
    // The object leaves tobefnz before its finalizer runs, so an error inside the finalizer cannot
    // make it run twice.
    setgcovalue(L, &v, udata2finalize(g));
    const TValue* tm = luaT_gettmbyobj(L, &v, TM_GC);
    if (!notm(tm)) {
        lu_byte oldah = L->allowhook;
        lu_byte oldrunning = g->gcrunning;
        lu_byte oldinfin = g->gcinfin;
        L->allowhook = 0;   // no hooks and no collection during the finalizer
        g->gcrunning = 0;
        g->gcinfin = 1;
        // The finalizer and its one argument take the top two stack slots, which dothecall and the
        // saved stack position both count on. The call discards its results.
        setobj2s(L, L->top, tm);
        L->top++;
        setobj2s(L, L->top, &v);
        L->top++;
        L->ci->callstatus |= CIST_FIN;
        int status = luaD_pcall(L, dothecall, NULL, savestack(L, L->top - 2), 0);
        L->ci->callstatus &= ~CIST_FIN;
        L->allowhook = oldah;
        g->gcrunning = oldrunning;
        g->gcinfin = oldinfin;
        // An error in a finalizer becomes a warning and does not reach the code that happened to
        // trigger the collection.
        if (l_unlikely(status != LUA_OK)) {
            luaE_warnerror(L, "__gc metamethod");
            L->top--;  // the error object
            if (g->stopping) luaD_trapstop(L);  // what the finalizer interrupted stops too
        }
    }
}

static int runafewfinalizers(lua_State* L, int n)
{
    global_State* g = G(L);
    int i;
    for (i = 0; i < n && g->tobefnz; i++)
        GCTM(L);
    return i;
}

static void callallpendingfinalizers(lua_State* L)
{
    global_State* g = G(L);
    while (g->tobefnz)
        GCTM(L);
}

static GCObject** findlast(GCObject** p)
{
    while (*p != NULL)
        p = &(*p)->next;
    return p;
}

// Moves the unreachable objects of finobj (all of them with all) to the
// end of tobefnz, keeping their order.
static void separatetobefnz(global_State* g, int all)
{
    GCObject* curr;
    GCObject** p = &g->finobj;
    // Appending through the address of the last next field keeps the order of finobj. As
    // luaC_checkfinalizer inserts at the head, the objects registered last are finalized first.
    GCObject** lastnext = findlast(&g->tobefnz);
    // Objects from finobjold1 on are old and are not examined by a young collection. In
    // incremental mode the boundary is null, so the whole list is walked.
    while ((curr = *p) != g->finobjold1) {
        lua_assert(tofinalize(curr));
        if (!(iswhite(curr) || all)) {
            p = &curr->next;
        } else {
            if (curr == g->finobjsur)
                g->finobjsur = curr->next;
            *p = curr->next;
            curr->next = *lastnext;
            *lastnext = curr;
            lastnext = &curr->next;
        }
    }
}

static void checkpointer(GCObject** p, GCObject* o)
{
    if (o == *p)
        *p = o->next;
}

// The generation boundaries are pointers into allgc. When o leaves that list, a boundary resting
// on it moves to the next object, or later sweeps would follow o into finobj.
static void correctpointers(global_State* g, GCObject* o)
{
    checkpointer(&g->survival, o);
    checkpointer(&g->old1, o);
    checkpointer(&g->reallyold, o);
    checkpointer(&g->firstold1, o);
}

void luaC_checkfinalizer(lua_State* L, GCObject* o, Table* mt)
{
    global_State* g = G(L);
    if (tofinalize(o) || gfasttm(g, mt, TM_GC) == NULL)
        return;
    if (issweepphase(g)) {
        makewhite(g, o);
        // sweepgc may be the address of the next field of o, which is about to belong to finobj.
        // Sweeping on to a live object moves the position off o and keeps it inside allgc.
        if (g->sweepgc == &o->next)
            g->sweepgc = sweeptolive(L, g->sweepgc);
    } else {
        correctpointers(g, o);
    }
    GCObject** p;
    // The list is singly linked, so the object before o has to be searched for from the head. The
    // loop has no test for the end, so o must be in allgc.
    for (p = &g->allgc; *p != o; p = &(*p)->next) {
    }
    *p = o->next;
    o->next = g->finobj;
    g->finobj = o;
    l_setbit(o->marked, FINALIZEDBIT);
}

// Pacing

static void setpause(global_State* g)
{
    l_mem threshold;
    int pause = getgcparam(g->gcpause);
    l_mem estimate = cast(l_mem, g->GCestimate / PAUSEADJ);
    if (estimate <= 0)
        threshold = 0;
    else
        threshold = (pause < MAX_LMEM / estimate) ? estimate * pause : MAX_LMEM;
    l_mem debt = cast(l_mem, gettotalbytes(g)) - threshold;
    if (debt > 0)
        debt = 0;
    luaE_setdebt(g, debt);
}

// Generational mode

static void sweep2old(lua_State* L, GCObject** p)
{
    GCObject* curr;
    global_State* g = G(L);
    while ((curr = *p) != NULL) {
        if (iswhite(curr)) {
            lua_assert(isdead(g, curr));
            *p = curr->next;
            freeobj(L, curr);
        } else {
            setage(curr, G_OLD);
            if (curr->tt == LUA_VTHREAD) {
                lua_State* th = gco2th(curr);
                // Stacks change without barriers, so even an old thread is kept gray in grayagain
                // and read again by each young collection.
                linkgclist(th, g->grayagain);  // threads stay gray
            } else if (curr->tt == LUA_VUPVAL && upisopen(gco2upv(curr))) {
                set2gray(curr);
            } else {
                nw2black(curr);
            }
            p = &curr->next;
        }
    }
}

static GCObject** sweepgen(lua_State* L, global_State* g, GCObject** p, GCObject* limit,
                           GCObject** pfirstold1)
{
    // Indexed by the current age, so the order must match the numeric values of the ages. An
    // object becomes G_OLD1 after surviving two young collections, and the touched ages are left
    // for correctgraylist to advance.
    static const lu_byte nextage[] = {
        G_SURVIVAL,  // from G_NEW
        G_OLD1,      // from G_SURVIVAL
        G_OLD1,      // from G_OLD0
        G_OLD,       // from G_OLD1
        G_OLD,       // from G_OLD
        G_TOUCHED1,  // from G_TOUCHED1
        G_TOUCHED2   // from G_TOUCHED2
    };
    int white = luaC_white(g);
    GCObject* curr;
    while ((curr = *p) != limit) {
        if (iswhite(curr)) {
            lua_assert(!isold(curr) && isdead(g, curr));
            *p = curr->next;
            freeobj(L, curr);
        } else {
            if (getage(curr) == G_NEW) {
                // Only new objects go back to white. Older ones keep their colour, because a black
                // old object is one that the next young collection does not need to visit.
                int marked = curr->marked & ~maskgcbits;
                curr->marked = cast_byte(marked | G_SURVIVAL | white);
            } else {
                setage(curr, nextage[getage(curr)]);
                // Remembers the first object in G_OLD1, so that the next markold can skip the
                // younger part of the list.
                if (getage(curr) == G_OLD1 && *pfirstold1 == NULL)
                    *pfirstold1 = curr;
            }
            p = &curr->next;
        }
    }
    return p;
}

static void whitelist(global_State* g, GCObject* p)
{
    int white = luaC_white(g);
    for (; p != NULL; p = p->next)
        p->marked = cast_byte((p->marked & ~maskgcbits) | white);
}

static GCObject** correctgraylist(GCObject** p)
{
    GCObject* curr;
    while ((curr = *p) != NULL) {
        GCObject** next = getgclist(curr);
        // This runs after sweepgen, which gives surviving new objects the current white. A white
        // object has no place in a gray list, so it is unlinked and will be marked afresh.
        if (iswhite(curr)) {
            *p = *next;  // dead: remove
            continue;
        }
        if (getage(curr) == G_TOUCHED1) {
            lua_assert(isgray(curr));
            // Black again, so that a new write triggers the barrier, but kept in the list so that
            // the next atomic phase still visits the object.
            nw2black(curr);
            changeage(curr, G_TOUCHED1, G_TOUCHED2);
            p = next;  // stays for the next cycle
            continue;
        }
        if (curr->tt == LUA_VTHREAD) {
            lua_assert(isgray(curr));
            p = next;  // threads stay
            continue;
        }
        lua_assert(isold(curr));
        if (getage(curr) == G_TOUCHED2)
            changeage(curr, G_TOUCHED2, G_OLD);
        nw2black(curr);
        *p = *next;
    }
    return p;
}

static void correctgraylists(global_State* g)
{
    // Each call returns the address of the final link, where the next list is attached. The four
    // lists end up as one in grayagain, which atomic picks up in the next collection.
    GCObject** list = correctgraylist(&g->grayagain);
    *list = g->weak;
    g->weak = NULL;
    list = correctgraylist(list);
    *list = g->allweak;
    g->allweak = NULL;
    list = correctgraylist(list);
    *list = g->ephemeron;
    g->ephemeron = NULL;
    correctgraylist(list);
}

// Old1 objects become old; the black ones are traversed again this cycle.
static void markold(global_State* g, GCObject* from, GCObject* to)
{
    for (GCObject* p = from; p != to; p = p->next) {
        if (getage(p) == G_OLD1) {
            lua_assert(!iswhite(p));
            changeage(p, G_OLD1, G_OLD);
            // A black object would not be visited again by itself, yet it may point to young
            // objects, so it is queued once more. Gray ones are left alone, since they are already
            // listed or are open upvalues.
            if (isblack(p))
                reallymarkobject(g, p);
        }
    }
}

static void finishgencycle(lua_State* L, global_State* g)
{
    correctgraylists(g);
    checkSizes(L, g);
    // This state keeps the barriers in marking mode between collections, so it is set before the
    // finalizers run and start writing to objects.
    g->gcstate = GCSpropagate;  // the state rests here between collections
    if (!g->gcemergency)
        callallpendingfinalizers(L);
}

static void youngcollection(lua_State* L, global_State* g)
{
    GCObject** psurvival;
    GCObject* dummy;
    lua_assert(g->gcstate == GCSpropagate);
    // Objects in G_OLD1 must be traversed before atomic, since they can refer to survivors that
    // nothing else marks. firstold1 is cleared so that the sweeps below can record the new first
    // one.
    if (g->firstold1) {
        markold(g, g->firstold1, g->reallyold);
        g->firstold1 = NULL;
    }
    markold(g, g->finobj, g->finobjrold);
    markold(g, g->tobefnz, NULL);
    atomic(L);
    g->gcstate = GCSswpallgc;
    // The first sweep turns new objects into survivors, and the second turns the former survivors
    // into G_OLD1. Objects from old1 on are not swept.
    psurvival = sweepgen(L, g, &g->allgc, g->survival, &g->firstold1);
    sweepgen(L, g, psurvival, g->old1, &g->firstold1);
    g->reallyold = g->old1;
    // *psurvival is read after the second sweep, which may have freed the object it pointed to
    // before. reallyold takes the old value of old1 first, so each boundary moves one generation
    // on.
    g->old1 = *psurvival;
    g->survival = g->allgc;
    dummy = NULL;
    psurvival = sweepgen(L, g, &g->finobj, g->finobjsur, &dummy);
    sweepgen(L, g, psurvival, g->finobjold1, &dummy);
    g->finobjrold = g->finobjold1;
    g->finobjold1 = *psurvival;
    g->finobjsur = g->finobj;
    sweepgen(L, g, &g->tobefnz, NULL, &dummy);
    finishgencycle(L, g);
}

// After an atomic phase: everything alive becomes old.
static void atomic2gen(lua_State* L, global_State* g)
{
    // Must come before the sweeps, which start a new grayagain list with the living threads.
    cleargraylists(g);
    g->gcstate = GCSswpallgc;
    sweep2old(L, &g->allgc);
    g->reallyold = g->old1 = g->survival = g->allgc;
    g->firstold1 = NULL;
    sweep2old(L, &g->finobj);
    g->finobjrold = g->finobjold1 = g->finobjsur = g->finobj;
    sweep2old(L, &g->tobefnz);
    g->gckind = KGC_GEN;
    g->lastatomic = 0;
    // This size is the base that genstep compares with when it decides on a major collection.
    g->GCestimate = gettotalbytes(g);
    finishgencycle(L, g);
}

static void setminordebt(global_State* g)
{
    // With 1,000,000 bytes in use and genminormul 20, the debt is -200,000, so the next young
    // collection comes after about 20 percent of growth.
    luaE_setdebt(g, -(cast(l_mem, (gettotalbytes(g) / 100)) * g->genminormul));
}

static lu_mem entergen(lua_State* L, global_State* g)
{
    // Finishes the cycle under way, then starts a fresh one, so that marks and ages left from
    // incremental work do not decide what becomes old.
    luaC_runtilstate(L, bitmask(GCSpause));
    luaC_runtilstate(L, bitmask(GCSpropagate));  // a new cycle has begun
    lu_mem numobjs = atomic(L);
    atomic2gen(L, g);
    setminordebt(g);
    return numobjs;
}

static void enterinc(global_State* g)
{
    // Ages are wiped along with colours, so the boundary pointers have no meaning afterwards and
    // are set to null.
    whitelist(g, g->allgc);
    g->reallyold = g->old1 = g->survival = NULL;
    whitelist(g, g->finobj);
    whitelist(g, g->tobefnz);
    g->finobjrold = g->finobjold1 = g->finobjsur = NULL;
    g->gcstate = GCSpause;
    g->gckind = KGC_INC;
    g->lastatomic = 0;
}

void luaC_changemode(lua_State* L, int newmode)
{
    global_State* g = G(L);
    if (newmode != g->gckind) {
        if (newmode == KGC_GEN)
            entergen(L, g);
        else
            enterinc(g);
    }
    g->lastatomic = 0;
}

static lu_mem fullgen(lua_State* L, global_State* g)
{
    enterinc(g);
    return entergen(L, g);
}

// After a bad major collection: incremental-style cycles until one
// traverses little enough to go back to generational mode.
static void stepgenfull(lua_State* L, global_State* g)
{
    // Saved before enterinc, which resets the field to zero.
    lu_mem lastatomic = g->lastatomic;
    if (g->gckind == KGC_GEN)
        enterinc(g);
    luaC_runtilstate(L, bitmask(GCSpropagate));
    lu_mem newatomic = atomic(L);
    // With a last count of 800 the limit is 800 + 100 = 900. Fewer units mean that the live heap
    // has stopped growing fast, so generational mode can resume.
    if (newatomic < lastatomic + (lastatomic >> 3)) {
        atomic2gen(L, g);
        setminordebt(g);
    } else {
        g->GCestimate = gettotalbytes(g);
        entersweep(L);
        luaC_runtilstate(L, bitmask(GCSpause));
        setpause(g);
        // A nonzero lastatomic sends the next genstep back here, although gckind is KGC_INC in the
        // meantime.
        g->lastatomic = newatomic;
    }
}

static void genstep(lua_State* L, global_State* g)
{
    if (g->lastatomic != 0) {
        stepgenfull(L, g);
        return;
    }
    lu_mem majorbase = g->GCestimate;
    lu_mem majorinc = (majorbase / PAUSEADJ) * getgcparam(g->genmajormul);
    // With a base of 1,000,000 and a multiplier of 100, a major collection starts above 2,000,000
    // bytes. It counts as good if fewer than 1,500,000 remain, which is the base plus half the
    // allowed growth.
    if (g->GCdebt > 0 && gettotalbytes(g) > majorbase + majorinc) {
        lu_mem numobjs = fullgen(L, g);  // major collection
        if (gettotalbytes(g) < majorbase + (majorinc / 2)) {
            setminordebt(g);  // it freed enough
        } else {
            g->lastatomic = numobjs;  // bad collection
            setpause(g);
        }
    } else {
        youngcollection(L, g);
        setminordebt(g);
        // checkSizes may have adjusted the estimate during the young collection. Restoring it
        // keeps growth measured from the last major collection rather than from the last young
        // one.
        g->GCestimate = majorbase;
    }
    lua_assert(isdecGCmodegen(g));
}

// Incremental mode

static void entersweep(lua_State* L)
{
    global_State* g = G(L);
    g->gcstate = GCSswpallgc;
    lua_assert(g->sweepgc == NULL);
    // Passing one live object leaves sweepgc inside the list instead of at its head. Objects
    // created later are inserted in front of that point, so the sweep need not visit them.
    g->sweepgc = sweeptolive(L, &g->allgc);
}

static void deletelist(lua_State* L, GCObject* p, GCObject* limit)
{
    while (p != limit) {
        GCObject* next = p->next;
        freeobj(L, p);
        p = next;
    }
}

void luaC_freeallobjects(lua_State* L)
{
    global_State* g = G(L);
    luaC_changemode(L, KGC_INC);
    separatetobefnz(g, 1);  // every object with a finalizer is due
    lua_assert(g->finobj == NULL);
    callallpendingfinalizers(L);
    // The main thread marks the end of this walk and is not freed here.
    deletelist(L, g->allgc, obj2gco(g->mainthread));
    deletelist(L, g->finobj, NULL);  // registered by the finalizers themselves
    deletelist(L, g->fixedgc, NULL);
    lua_assert(g->strt.nuse == 0);
}

static lu_mem atomic(lua_State* L)
{
    global_State* g = G(L);
    lu_mem work = 0;
    // The list is set aside because the traversals below add to grayagain again. It is processed
    // late, when the other marks are in place, to avoid repeated visits.
    GCObject* grayagain = g->grayagain;
    g->grayagain = NULL;
    lua_assert(g->ephemeron == NULL && g->weak == NULL);
    lua_assert(!iswhite(g->mainthread));
    g->gcstate = GCSatomic;
    // Roots that may have changed since the cycle began without a barrier are marked again. From
    // here to the flip of the white, no Lua code runs.
    markobject(g, L);  // the running thread
    markvalue(g, &g->l_registry);
    markmt(g);
    work += propagateall(g);
    work += remarkupvals(g);
    work += propagateall(g);
    g->gray = grayagain;
    work += propagateall(g);
    convergeephemerons(g);
    // All strongly reachable objects are marked: clear weak values.
    clearbyvalues(g, g->weak, NULL);
    clearbyvalues(g, g->allweak, NULL);
    // These heads separate the tables already cleared by value from those that the marking of
    // finalizable objects may still add.
    GCObject* origweak = g->weak;
    GCObject* origall = g->allweak;
    // Weak values are cleared before this step, so a finalizer does not find its object through
    // them. Weak keys are cleared after it, so entries keyed by an object being finalized stay
    // available to the finalizer.
    separatetobefnz(g, 0);
    work += markbeingfnz(g);  // objects to finalize stay alive this cycle
    work += propagateall(g);
    convergeephemerons(g);
    clearbykeys(g, g->ephemeron);
    clearbykeys(g, g->allweak);
    clearbyvalues(g, g->weak, origweak);
    clearbyvalues(g, g->allweak, origall);
    luaS_clearcache(g);
    // From now on, objects left unmarked carry the other white and count as dead, while anything
    // newly created gets the new current white.
    g->currentwhite = cast_byte(otherwhite(g));  // flip the current white
    lua_assert(g->gray == NULL);
    return work;
}

static int sweepstep(lua_State* L, global_State* g, int nextstate, GCObject** nextlist)
{
    if (g->sweepgc) {
        l_mem olddebt = g->GCdebt;
        int count;
        g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX, &count);
        // Freed memory lowers GCdebt, so the difference is negative and brings the estimate down
        // to the size of the live heap.
        g->GCestimate += g->GCdebt - olddebt;
        return count;
    }
    // An exhausted list costs one call with no work, which moves on to the next state and its
    // list.
    g->gcstate = cast_byte(nextstate);
    g->sweepgc = nextlist;
    return 0;
}

static lu_mem singlestep(lua_State* L)
{
    global_State* g = G(L);
    lu_mem work;
    lua_assert(!g->gcstopem);
    g->gcstopem = 1;  // no emergency collections while a step runs
    switch (g->gcstate) {
    case GCSpause:
        restartcollection(g);
        g->gcstate = GCSpropagate;
        work = 1;
        break;
    case GCSpropagate:
        if (g->gray == NULL) {
            g->gcstate = GCSenteratomic;
            work = 0;
        } else {
            work = propagatemark(g);
        }
        break;
    case GCSenteratomic:
        work = atomic(L);
        entersweep(L);
        // Taken while nearly all the garbage is still allocated. The sweep steps then subtract
        // what they free.
        g->GCestimate = gettotalbytes(g);
        break;
    case GCSswpallgc:
        work = sweepstep(L, g, GCSswpfinobj, &g->finobj);
        break;
    case GCSswpfinobj:
        work = sweepstep(L, g, GCSswptobefnz, &g->tobefnz);
        break;
    case GCSswptobefnz:
        work = sweepstep(L, g, GCSswpend, NULL);
        break;
    case GCSswpend:
        checkSizes(L, g);
        g->gcstate = GCScallfin;
        work = 0;
        break;
    case GCScallfin:
        // An emergency cycle skips the finalizers. The objects stay in tobefnz, where markbeingfnz
        // keeps them alive until a later cycle can call them.
        if (g->tobefnz && !g->gcemergency) {
            g->gcstopem = 0;  // finalizers may allocate freely
            work = runafewfinalizers(L, GCFINMAX) * GCFINALIZECOST;
        } else {
            g->gcstate = GCSpause;
            work = 0;
        }
        break;
    default:
        lua_assert(0);
        work = 0;
    }
    g->gcstopem = 0;
    return work;
}

// Returns at once if the current state is already in the mask. To run a whole cycle from a resting
// state, a caller has to name a different state first, as fullinc does.
void luaC_runtilstate(lua_State* L, int statesmask)
{
    global_State* g = G(L);
    while (!testbit(statesmask, g->gcstate))
        singlestep(L);
}

// One incremental step. The budget is the debt read as unsigned, so a
// negative debt gives a budget large enough to finish the cycle.
static void incstep(lua_State* L, global_State* g)
{
    // Setting the low bit keeps the multiplier from being zero, since it is also a divisor below.
    int stepmul = (getgcparam(g->gcstepmul) | 1);
    l_mem debt = cast(l_mem, (cast(uint64_t, g->GCdebt) / WORK2MEM) * cast(uint64_t, stepmul));
    // With gcstepsize 13 and stepmul 101 this is 8192 / 16 * 101 = 51,712 units. The loop works
    // that far beyond the debt, and converting back gives -51,712 / 101 * 16 = -8192 bytes before
    // the next step is due.
    l_mem stepsize = (g->gcstepsize <= 62)
                         ? ((cast(l_mem, 1) << g->gcstepsize) / WORK2MEM) * stepmul
                         : MAX_LMEM;
    g->gcinstep = 1;
    do {
        lu_mem work = singlestep(L);
        debt -= work;
    } while (debt > -stepsize && g->gcstate != GCSpause);
    if (g->gcstate == GCSpause) {
        setpause(g);
    } else {
        debt = (debt / stepmul) * WORK2MEM;
        luaE_setdebt(g, debt);
    }
    g->gcinstep = 0;
}

void luaC_step(lua_State* L)
{
    global_State* g = G(L);
    if (!g->gcrunning)
        return;
    if (isdecGCmodegen(g))
        genstep(L, g);
    else
        incstep(L, g);
}

void luaC_stepwhile(lua_State* L, int (*fn)(void))
{
    for (;;) {
        if (fn() == 0)
            return;
        // The lock covers a single step and is released before fn is called again, so other
        // holders can get in between steps. The state is read while the lock is still held.
        luai_lock();
        luaE_setdebt(G(L), -3200);
        luaC_step(L);
        int paused = (G(L)->gcstate == GCSpause);
        luai_unlock();
        if (paused)
            return;
    }
}

static void fullinc(lua_State* L, global_State* g)
{
    // The white has not been flipped yet, so this sweep finds nothing dead and only whitens what
    // was marked. The partial cycle is dropped, and the full one below starts from clean colours.
    if (keepinvariant(g))
        entersweep(L);  // black objects become white again
    luaC_runtilstate(L, bitmask(GCSpause));
    luaC_runtilstate(L, bitmask(GCScallfin));
    luaC_runtilstate(L, bitmask(GCSpause));
    setpause(g);
}

void luaC_fullgc(lua_State* L, int isemergency)
{
    global_State* g = G(L);
    lua_assert(!g->gcemergency);
    // The flag holds for the whole collection and turns off stack shrinking, string table resizing
    // and finalizers, none of which may run inside a failed allocation.
    g->gcemergency = cast_byte(isemergency);
    if (g->gckind == KGC_INC)
        fullinc(L, g);
    else
        fullgen(L, g);
    g->gcemergency = 0;
}
