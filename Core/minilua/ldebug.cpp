// Debug interface and runtime errors: hooks, stack levels, activation
// records, line information, and the naming of variables and functions in
// error messages (found by symbolic execution of the prototype's code).
#include <stdarg.h>
#include <string.h>

#include "ldebug.h"

#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lvm.h"
#include "lhost.h"

// The NULL test comes first, as light C functions reach here with no closure at all.
#define noLuaClosure(f) ((f) == NULL || (f)->c.tt == LUA_VCCL)

static const char* funcnamefromcall(lua_State* L, CallInfo* ci, const char** name);

static int currentpc(CallInfo* ci)
{
    // savedpc points past the current instruction and pcRel takes one off. The u.l fields have
    // meaning for Lua calls alone, hence the assertion.
    lua_assert(isLua(ci));
    return pcRel(ci->u.l.savedpc, ci_func(ci)->p);
}

// Base line for instruction pc: the last absolute entry at or before pc, or
// linedefined. The estimate pc / 128 - 1 is clamped, as chunks come from outside.
static int getbaseline(const Proto* f, int pc, int* basepc)
{
    // With no absolute entry at or before pc, the base is position -1, so the caller starts adding
    // at lineinfo[0].
    if (f->sizeabslineinfo == 0 || pc < f->abslineinfo[0].pc) {
        *basepc = -1;
        return f->linedefined;
    }
    // For pc 300 the estimate is 300 / 128 - 1 = 1; for pc 100 it is -1, raised to 0 below.
    int i = cast_int(cast_uint(pc) / MAXIWTHABS) - 1;
    if (i >= f->sizeabslineinfo)
        i = f->sizeabslineinfo - 1;
    if (i < 0)
        i = 0;
    // Entries are in order of pc, and entry 0 is known to be at or before pc from the first test.
    // Walking back and then forward therefore ends on the last entry not after pc, however far off
    // the estimate was.
    while (i > 0 && f->abslineinfo[i].pc > pc)
        i--;
    while (i + 1 < f->sizeabslineinfo && pc >= f->abslineinfo[i + 1].pc)
        i++;
    *basepc = f->abslineinfo[i].pc;
    return f->abslineinfo[i].line;
}

int luaG_getfuncline(const Proto* f, int pc)
{
    // A result of -1 means the line is unknown: the line information is absent or pc lies outside
    // it.
    if (f->lineinfo == NULL || pc < 0 || pc >= f->sizelineinfo)
        return -1;
    int basepc;
    int baseline = getbaseline(f, pc, &basepc);
    while (basepc++ < pc) {
        lua_assert(f->lineinfo[basepc] != ABSLINEINFO);
        baseline += f->lineinfo[basepc];
    }
    return baseline;
}

static int getcurrentline(CallInfo* ci)
{
    return luaG_getfuncline(ci_func(ci)->p, currentpc(ci));
}

// Running code sees a new hook through the trap flags of its calls.
static void settraps(CallInfo* ci)
{
    // Goes through the callers too, so that a function already running notices the hook once
    // control returns to it. C calls have no trap flag.
    for (; ci != NULL; ci = ci->previous) {
        if (isLua(ci))
            ci->u.l.trap = 1;
    }
}

LUA_API void lua_sethook(lua_State* L, lua_Hook func, int mask, int count)
{
    // Either a NULL function or an empty mask turns hooks off, and both fields are then cleared
    // together.
    if (func == NULL || mask == 0) {
        mask = 0;
        func = NULL;
    }
    L->hook = func;
    L->basehookcount = count;
    resethookcount(L);
    L->hookmask = cast_byte(mask);
    // Turning hooks off leaves the flags set; luaG_traceexec clears each one when it next runs and
    // finds nothing to do.
    if (mask)
        settraps(L->ci);
}

LUA_API lua_Hook lua_gethook(lua_State* L)
{
    return L->hook;
}

LUA_API int lua_gethookmask(lua_State* L)
{
    return L->hookmask;
}

LUA_API int lua_gethookcount(lua_State* L)
{
    return L->basehookcount;
}

LUA_API int lua_getstack(lua_State* L, int level, lua_Debug* ar)
{
    int status;
    CallInfo* ci;
    if (level < 0)
        return 0;
    lua_lock(L);
    // Level 0 is the running call and base_ci is not a level. If the base called B and B called C,
    // then 0 is C, 1 is B, and 2 stops at base_ci and fails.
    for (ci = L->ci; level > 0 && ci != &L->base_ci; ci = ci->previous)
        level--;
    if (level == 0 && ci != &L->base_ci) {
        status = 1;
        ar->i_ci = ci;
    } else {
        status = 0;
    }
    lua_unlock(L);
    return status;
}

static const char* upvalname(const Proto* p, int uv)
{
    if (uv < 0 || uv >= p->sizeupvalues)
        return "?";
    TString* s = p->upvalues[uv].name;
    if (s == NULL)
        return "?";
    return getstr(s);
}

static const char* findvararg(CallInfo* ci, int n, StkId* pos)
{
    // Extra arguments lie just below the function slot and are numbered from -1. With three of
    // them, -1 is func - 3, -3 is func - 1, and -4 finds nothing.
    if (clLvalue(s2v(ci->func))->p->is_vararg) {
        int nextra = ci->u.l.nextraargs;
        if (n >= -nextra) {
            if (pos)
                *pos = ci->func - nextra - (n + 1);
            return "(vararg)";
        }
    }
    return NULL;
}

const char* luaG_findlocal(lua_State* L, CallInfo* ci, int n, StkId* pos)
{
    StkId base = ci->func + 1;
    const char* name = NULL;
    if (isLua(ci)) {
        if (n < 0)
            return findvararg(ci, n, pos);
        name = luaF_getlocalname(ci_func(ci)->p, n, currentpc(ci));
    }
    if (name == NULL) {
        // A call's live slots end at the stack top if it is the running one, otherwise at the
        // function slot of the call it made.
        StkId limit = (ci == L->ci) ? L->top : ci->next->func;
        // A live slot with no active variable still gets a placeholder name, so a non-NULL result
        // means that *pos is valid. Zero and numbers past the limit give NULL.
        if (limit - base >= n && n > 0)
            name = isLua(ci) ? "(temporary)" : "(C temporary)";
        else
            return NULL;
    }
    if (pos)
        *pos = base + (n - 1);
    return name;
}

LUA_API const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n)
{
    const char* name;
    lua_lock(L);
    // At pc 0 the active variables are the parameters. This form returns a name only: it pushes no
    // value and leaves the function on the stack.
    if (ar == NULL) {  // parameter names of the function on top
        if (!isLfunction(s2v(L->top - 1)))
            name = NULL;
        else
            name = luaF_getlocalname(clLvalue(s2v(L->top - 1))->p, n, 0);
    } else {
        StkId pos = NULL;
        name = luaG_findlocal(L, ar->i_ci, n, &pos);
        if (name) {
            setobjs2s(L, L->top, pos);
            L->top++;
        }
    }
    lua_unlock(L);
    return name;
}

LUA_API const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n)
{
    StkId pos = NULL;
    lua_lock(L);
    const char* name = luaG_findlocal(L, ar->i_ci, n, &pos);
    // The value is popped only when the variable exists; on a NULL result it is still on the
    // stack.
    if (name) {
        setobjs2s(L, pos, L->top - 1);
        L->top--;
    }
    lua_unlock(L);
    return name;
}

static void funcinfo(lua_Debug* ar, Closure* cl)
{
    if (noLuaClosure(cl)) {
        ar->source = "=[C]";
        ar->srclen = 4;
        ar->linedefined = -1;
        ar->lastlinedefined = -1;
        ar->what = "C";
    } else {
        const Proto* p = cl->l.p;
        if (p->source) {
            ar->source = getstr(p->source);
            ar->srclen = tsslen(p->source);
        } else {
            ar->source = "=?";
            ar->srclen = 2;
        }
        ar->linedefined = p->linedefined;
        ar->lastlinedefined = p->lastlinedefined;
        // A linedefined of 0 marks the main function of a chunk.
        ar->what = (ar->linedefined == 0) ? "main" : "Lua";
    }
    luaO_chunkid(ar->short_src, ar->source, ar->srclen);
}

static int nextline(const Proto* p, int currentline, int pc)
{
    // Steps from the line of the previous instruction, so a full pass costs one addition per
    // instruction; only an absolute marker needs the slower lookup.
    if (p->lineinfo[pc] != ABSLINEINFO)
        return currentline + p->lineinfo[pc];
    return luaG_getfuncline(p, pc);
}

static void collectvalidlines(lua_State* L, Closure* f)
{
    // Exactly one value is pushed in either case, nil for a C function, and lua_getinfo counts on
    // this when it rearranges the stack.
    if (noLuaClosure(f)) {
        setnilvalue(s2v(L->top));
        L->top++;
        return;
    }
    const Proto* p = f->l.p;
    int currentline = p->linedefined;
    Table* t = luaH_new(L);
    // The table goes on the stack before anything is stored in it, so the collector can reach it
    // while it grows.
    sethvalue2s(L, L->top, t);
    L->top++;
    if (p->lineinfo != NULL) {
        TValue v;
        setbtvalue(&v);
        for (int i = 0; i < p->sizelineinfo; i++) {
            // The lines are the keys, so several instructions on one line set the same entry.
            currentline = nextline(p, currentline, i);
            luaH_setint(L, t, currentline, &v);
        }
    }
}

static const char* getfuncname(lua_State* L, CallInfo* ci, const char** name)
{
    // After a tail call the previous record is not the caller, so its current instruction would
    // give a wrong name. ci is NULL for a function passed with '>'.
    if (ci != NULL && !(ci->callstatus & CIST_TAIL))
        return funcnamefromcall(L, ci->previous, name);
    return NULL;
}

static int auxgetinfo(lua_State* L, const char* what, lua_Debug* ar, Closure* f, CallInfo* ci)
{
    int status = 1;
    for (; *what; what++) {
        switch (*what) {
        case 'S':
            funcinfo(ar, f);
            break;
        case 'l':
            ar->currentline = (ci && isLua(ci)) ? getcurrentline(ci) : -1;
            break;
        case 'u':
            ar->nups = (f == NULL) ? 0 : f->c.nupvalues;
            // The parameters of a C function are not known, so it is reported as vararg with none
            // fixed.
            if (noLuaClosure(f)) {
                ar->isvararg = 1;
                ar->nparams = 0;
            } else {
                ar->isvararg = f->l.p->is_vararg;
                ar->nparams = f->l.p->numparams;
            }
            break;
        case 't':
            ar->istailcall = (ci) ? (ci->callstatus & CIST_TAIL) != 0 : 0;
            break;
        case 'n':
            ar->namewhat = getfuncname(L, ci, &ar->name);
            if (ar->namewhat == NULL) {
                ar->namewhat = "";
                ar->name = NULL;
            }
            break;
        case 'r':
            // The transfer fields share the union u2 and hold these values only while CIST_TRAN is
            // set.
            if (ci == NULL || !(ci->callstatus & CIST_TRAN)) {
                ar->ftransfer = ar->ntransfer = 0;
            } else {
                ar->ftransfer = ci->u2.transferinfo.ftransfer;
                ar->ntransfer = ci->u2.transferinfo.ntransfer;
            }
            break;
        case 'L':
        case 'f':
            break;  // handled by lua_getinfo
        default:
            // An unknown option makes the result 0, but the remaining options are still filled in.
            status = 0;
        }
    }
    return status;
}

LUA_API int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar)
{
    int status;
    CallInfo* ci;
    TValue* func;
    int popfunc = 0;
    lua_lock(L);
    if (*what == '>') {
        ci = NULL;
        func = s2v(L->top - 1);
        api_checklocked(L, ttisfunction(func), "function expected");
        what++;
        popfunc = 1;  // stays on the stack (alive) until the end
    } else {
        ci = ar->i_ci;
        func = s2v(ci->func);
        lua_assert(ttisfunction(func));
    }
    // A light C function has no closure; cl is then NULL and the helpers treat it as a C function.
    Closure* cl = ttisclosure(func) ? clvalue(func) : NULL;
    status = auxgetinfo(L, what, ar, cl, ci);
    int wantf = strchr(what, 'f') != NULL;
    int wantL = strchr(what, 'L') != NULL;
    if (popfunc) {
        // Replace the described function by the pushes asked for.
        if (wantL)
            collectvalidlines(L, cl);
        // With 'L' alone the stack is function, lines: the lines are copied over the function and
        // the top slot dropped. With neither option the function is dropped; with 'f' it stays
        // where it is, below any lines.
        if (!wantf) {
            if (wantL)
                setobjs2s(L, L->top - 2, L->top - 1);
            L->top--;
        }
    } else {
        // The function goes first and the lines above it, the same order as in the '>' case, so
        // callers can pop both cases alike.
        if (wantf) {
            setobj2s(L, L->top, func);
            L->top++;
        }
        if (wantL)
            collectvalidlines(L, cl);
    }
    lua_unlock(L);
    return status;
}

// Symbolic execution: naming registers and calls

static int filterpc(int pc, int jmptarget)
{
    // A write before jmptarget may have been jumped over. With a jump from 3 to 8, a write at 5 is
    // uncertain, while one at 8 is certain.
    if (pc < jmptarget)  // conditional code: unknown
        return -1;
    return pc;
}

// The instruction that last set register reg before lastpc, or -1.
static int findsetreg(const Proto* p, int lastpc, int reg)
{
    int setreg = -1;
    int jmptarget = 0;
    // The arithmetic instruction before a metamethod call has not stored its result, so it must
    // not count as the setter of its target register.
    if (testMMMode(GET_OPCODE(p->code[lastpc])))
        lastpc--;  // the call is for the instruction before
    for (int pc = 0; pc < lastpc; pc++) {
        Instruction i = p->code[pc];
        OpCode op = GET_OPCODE(i);
        int a = GETARG_A(i);
        int change;
        switch (op) {
        case OP_LOADNIL: {
            int b = GETARG_B(i);
            // Sets a up to a + b inclusive: A = 2 and B = 1 cover registers 2 and 3.
            change = (a <= reg && reg <= a + b);
            break;
        }
        case OP_TFORCALL:
            change = (reg >= a + 2);
            break;
        case OP_CALL:
        case OP_TAILCALL:
            // A call may overwrite its function slot and everything above it, so nothing known
            // about those registers survives.
            change = (reg >= a);
            break;
        case OP_JMP: {
            int b = GETARG_sJ(i);
            int dest = pc + 1 + b;
            // Keeps the furthest target up to lastpc. A jump beyond lastpc is ignored, since it
            // does not lead straight to the instruction examined.
            if (dest <= lastpc && dest > jmptarget)
                jmptarget = dest;
            change = 0;
            break;
        }
        default:
            change = (testAMode(op) && reg == a);
            break;
        }
        // The latest write wins even when uncertain: a conditional write replaces an earlier known
        // position with -1, because the older value may be gone.
        if (change)
            setreg = filterpc(pc, jmptarget);
    }
    return setreg;
}

// Declared early because rname and gxf call it while it calls them, to resolve the key and table
// registers of an indexing instruction.
static const char* getobjname(const Proto* p, int lastpc, int reg, const char** name);

static void kname(const Proto* p, int c, const char** name)
{
    // The index is checked against the constant table, and a key that is not a string is shown as
    // "?".
    if (c < p->sizek && ttisstring(&p->k[c]))
        *name = getstr(tsvalue(&p->k[c]));
    else
        *name = "?";
}

// A register's name only when it holds a constant.
static void rname(const Proto* p, int pc, int c, const char** name)
{
    const char* what = getobjname(p, pc, c, name);
    // The first letter is enough, as "constant" is the only kind from getobjname that begins with
    // c.
    if (!(what && *what == 'c'))
        *name = "?";
}

static void rkname(const Proto* p, int pc, Instruction i, const char** name)
{
    // The k bit decides whether C is a constant index or a register.
    int c = GETARG_C(i);
    if (GETARG_k(i))
        kname(p, c, name);
    else
        rname(p, pc, c, name);
}

// "global" when the table is the variable _ENV (a local or an upvalue of
// that name; a field named _ENV is just a field), else "field".
static const char* gxf(const Proto* p, int pc, Instruction i, int isup)
{
    int t = GETARG_B(i);
    const char* name = NULL;
    if (isup) {
        name = upvalname(p, t);
    } else {
        // The table register is resolved as of pc, the indexing instruction itself, since it may
        // be reused later.
        const char* what = getobjname(p, pc, t, &name);
        if (what == NULL || (strcmp(what, "local") != 0 && strcmp(what, "upvalue") != 0))
            name = NULL;
    }
    return (name && strcmp(name, "_ENV") == 0) ? "global" : "field";
}

static const char* getobjname(const Proto* p, int lastpc, int reg, const char** name)
{
    *name = luaF_getlocalname(p, reg + 1, lastpc);
    if (*name)
        return "local";
    // No variable is active in the register, so its name has to come from the instruction that
    // loaded it. Registers count from 0 and local variables from 1, hence the reg + 1 above.
    int pc = findsetreg(p, lastpc, reg);
    if (pc != -1) {
        Instruction i = p->code[pc];
        OpCode op = GET_OPCODE(i);
        switch (op) {
        case OP_MOVE: {
            int b = GETARG_B(i);
            // A copy from a lower register is followed to its source. findsetreg gives a position
            // below lastpc, so each recursion looks at earlier code and must end.
            if (b < GETARG_A(i))
                return getobjname(p, pc, b, name);
            break;
        }
        case OP_GETTABUP:
            kname(p, GETARG_C(i), name);
            return gxf(p, pc, i, 1);
        case OP_GETTABLE:
            rname(p, pc, GETARG_C(i), name);
            return gxf(p, pc, i, 0);
        case OP_GETI:
            *name = "integer index";
            return "field";
        case OP_GETFIELD:
            kname(p, GETARG_C(i), name);
            return gxf(p, pc, i, 0);
        case OP_GETUPVAL:
            *name = upvalname(p, GETARG_B(i));
            return "upvalue";
        case OP_LOADK:
        case OP_LOADKX: {
            // OP_LOADKX keeps its index in the Ax field of the instruction after it. Constants
            // other than strings give no name.
            int b = (op == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
            if (b < p->sizek && ttisstring(&p->k[b])) {
                *name = getstr(tsvalue(&p->k[b]));
                return "constant";
            }
            break;
        }
        case OP_SELF:
            rkname(p, pc, i, name);
            return "method";
        default:
            break;
        }
    }
    return NULL;
}

static const char* funcnamefromcode(lua_State* L, const Proto* p, int pc, const char** name)
{
    int tm = 0;
    Instruction i = p->code[pc];
    switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
        // A is the register holding the called value, so the call is named after whatever was
        // loaded there.
        return getobjname(p, pc, GETARG_A(i), name);
    case OP_TFORCALL:
        *name = "for iterator";
        return "for iterator";
    case OP_SELF: case OP_GETTABUP: case OP_GETTABLE: case OP_GETI: case OP_GETFIELD:
        tm = TM_INDEX;
        break;
    case OP_SETTABUP: case OP_SETTABLE: case OP_SETI: case OP_SETFIELD:
        tm = TM_NEWINDEX;
        break;
    case OP_MMBIN: case OP_MMBINI: case OP_MMBINK:
        // These carry the event number in C. It is checked against TM_N because it indexes tmname
        // below.
        tm = GETARG_C(i);
        if (tm >= TM_N)
            return NULL;
        break;
    case OP_UNM: tm = TM_UNM; break;
    case OP_BNOT: tm = TM_BNOT; break;
    case OP_LEN: tm = TM_LEN; break;
    case OP_CONCAT: tm = TM_CONCAT; break;
    case OP_EQ: tm = TM_EQ; break;
    // The greater-than forms report the less-than event, as a > 5 is evaluated as 5 < a.
    case OP_LT: case OP_LTI: case OP_GTI: tm = TM_LT; break;
    case OP_LE: case OP_LEI: case OP_GEI: tm = TM_LE; break;
    // Leaving a scope or returning may run the __close metamethods of pending variables.
    case OP_CLOSE: case OP_RETURN: tm = TM_CLOSE; break;
    default:
        return NULL;
    }
    *name = getstr(G(L)->tmname[tm]) + 2;  // without the two underscores
    return "metamethod";
}

static const char* funcnamefromcall(lua_State* L, CallInfo* ci, const char** name)
{
    // The flags are tested before the code: a hook or finalizer is not called by the current
    // instruction, and decoding that would name something unrelated.
    if (ci->callstatus & CIST_HOOKED) {
        *name = "?";
        return "hook";
    }
    if (ci->callstatus & CIST_FIN) {
        *name = "__gc";
        return "metamethod";
    }
    if (isLua(ci))
        return funcnamefromcode(L, ci_func(ci)->p, currentpc(ci), name);
    return NULL;
}

// Variable descriptions for messages

static int instack(CallInfo* ci, const TValue* o)
{
    // o may point outside the stack, to a constant for example, so it is compared with each slot
    // rather than subtracted from base.
    StkId base = ci->func + 1;
    for (int pos = 0; base + pos < ci->top; pos++) {
        if (o == s2v(base + pos))
            return pos;
    }
    return -1;
}

static const char* getupvalname(CallInfo* ci, const TValue* o, const char** name)
{
    LClosure* c = ci_func(ci);
    for (int i = 0; i < c->nupvalues; i++) {
        UpVal* uv = c->upvals[i];
        // Compares addresses, not values, so o must be the very pointer the upvalue refers to.
        if (uv->v.p == o) {
            *name = upvalname(c->p, i);
            return "upvalue";
        }
    }
    return NULL;
}

static const char* formatvarinfo(lua_State* L, const char* kind, const char* name)
{
    if (kind == NULL)
        return "";
    return luaO_pushfstring(L, " (%s '%s')", kind, name);
}

static const char* varinfo(lua_State* L, const TValue* o)
{
    CallInfo* ci = L->ci;
    const char* name = NULL;
    const char* kind = NULL;
    // Upvalues are tried before registers. A value that is neither, or one seen from a C function,
    // yields an empty text, and the message simply has no variable part.
    if (isLua(ci)) {
        kind = getupvalname(ci, o, &name);
        if (!kind) {
            int reg = instack(ci, o);
            if (reg >= 0)
                kind = getobjname(ci_func(ci)->p, currentpc(ci), reg, &name);
        }
    }
    return formatvarinfo(L, kind, name);
}

[[noreturn]] static void typeerror(lua_State* L, const TValue* o, const char* op, const char* extra)
{
    const char* t = luaT_objtypename(L, o);
    luaG_runerror(L, "attempt to %s a %s value%s", op, t, extra);
}

l_noret luaG_typeerror(lua_State* L, const TValue* o, const char* op)
{
    typeerror(L, o, op, varinfo(L, o));
}

l_noret luaG_callerror(lua_State* L, const TValue* o)
{
    CallInfo* ci = L->ci;
    const char* name = NULL;
    const char* kind = funcnamefromcall(L, ci, &name);
    // The failed call has no record of its own yet, so ci is the caller and its current
    // instruction tells what was being called. A nil iterator gives "for iterator 'for iterator'
    // is not callable (a nil value)".
    if (kind != NULL)
        luaG_runerror(L, "%s '%s' is not callable (a %s value)", kind, name,
                      luaT_objtypename(L, o));
    typeerror(L, o, "call", varinfo(L, o));
}

l_noret luaG_forerror(lua_State* L, const TValue* o, const char* what)
{
    luaG_runerror(L, "bad 'for' %s (number expected, got %s)", what, luaT_objtypename(L, o));
}

l_noret luaG_concaterror(lua_State* L, const TValue* p1, const TValue* p2)
{
    // Strings and numbers can be concatenated, so if the first operand is one of them the second
    // is at fault.
    if (ttisstring(p1) || ttisnumber(p1))
        p1 = p2;
    luaG_typeerror(L, p1, "concatenate");
}

l_noret luaG_opinterror(lua_State* L, const TValue* p1, const TValue* p2, const char* msg)
{
    if (!ttisnumber(p1))
        p2 = p1;  // blame the first operand when it is not a number
    luaG_typeerror(L, p2, msg);
}

l_noret luaG_tointerror(lua_State* L, const TValue* p1, const TValue* p2)
{
    lua_Integer temp;
    // Blames the first operand that does not convert. F2Ieq takes only floats with an exact
    // integer value: 3.0 converts, 3.5 does not.
    if (!luaV_tointegerns(p1, &temp, F2Ieq))
        p2 = p1;
    luaG_runerror(L, "number%s has no integer representation", varinfo(L, p2));
}

l_noret luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2)
{
    const char* t1 = luaT_objtypename(L, p1);
    const char* t2 = luaT_objtypename(L, p2);
    // Two operands of one type get the shorter message, since naming the type twice would say
    // nothing more.
    if (strcmp(t1, t2) == 0)
        luaG_runerror(L, "attempt to compare two %s values", t1);
    luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

const char* luaG_addinfo(lua_State* L, const char* msg, TString* src, int line)
{
    char buff[LUA_IDSIZE];
    if (src) {
        luaO_chunkid(buff, getstr(src), tsslen(src));
    } else {
        buff[0] = '?';
        buff[1] = '\0';
    }
    return luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
}

void luaG_callerrfunc(lua_State* L)
{
    // The message handler runs before unwinding; none for a stop, which is
    // the host's and carries its traceback.
    if (L->errfunc != 0 && !G(L)->stopping) {
        // errfunc is kept as an offset, since the stack may be reallocated, and becomes a pointer
        // only here.
        StkId errfunc = restorestack(L, L->errfunc);
        lua_assert(ttisfunction(s2v(errfunc)));
        // Turns message into handler, message by moving the message up one slot. The call then
        // leaves its single result where the message was, ready to be thrown.
        setobjs2s(L, L->top, L->top - 1);
        setobjs2s(L, L->top - 1, errfunc);
        L->top++;
        luaD_callnoyield(L, L->top - 2, 1);
    }
}

l_noret luaG_errormsg(lua_State* L)
{
    luaG_callerrfunc(L);
    luaD_throw(L, LUA_ERRRUN);
}

l_noret luaG_runerror(lua_State* L, const char* fmt, ...)
{
    CallInfo* ci = L->ci;
    va_list argp;
    luaC_checkGC(L);  // the message needs memory
    va_start(argp, fmt);
    const char* msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    // Only Lua code has a source and line to add; an error raised from a C function keeps its
    // plain text.
    if (isLua(ci)) {
        luaG_addinfo(L, msg, ci_func(ci)->p->source, getcurrentline(ci));
        setobjs2s(L, L->top - 2, L->top - 1);  // keep only the full message
        L->top--;
    }
    luaG_errormsg(L);
}

// Whether the line changed between instructions oldpc and newpc.
static int changedline(const Proto* p, int oldpc, int newpc)
{
    if (p->lineinfo == NULL)
        return 0;
    // Over a short distance the deltas are summed: 0 and 2 mean a new line, 1 and -1 the same one.
    // newpc must be greater than oldpc, which the caller tests first. An absolute marker ends the
    // sum and leaves it to the full lookup.
    if (newpc - oldpc < MAXIWTHABS / 2) {
        int delta = 0;
        int pc = oldpc;
        for (;;) {
            int lineinfo = p->lineinfo[++pc];
            if (lineinfo == ABSLINEINFO)
                break;
            delta += lineinfo;
            if (pc == newpc)
                return (delta != 0);
        }
    }
    return (luaG_getfuncline(p, oldpc) != luaG_getfuncline(p, newpc));
}

// Line events of this function wanted by the host now (lua_sethookdemand)?
int luaG_lineswanted(Proto* p)
{
    const int demand = lua_hookdemand.load(std::memory_order_relaxed);
    // Unfiltered demand settles the answer before the filter is consulted.
    if (demand & LUA_MASKLINE)
        return 1;
    if (!(demand & LUA_MASKLINEFILTERED))
        return 0;
    const unsigned gen = luai_linefiltergen.load(std::memory_order_relaxed);
    // The filter's answer is kept in the prototype and asked for again only when the generation
    // changes, so the filter is not called for every instruction. With no filter set, the lines
    // are wanted.
    if (p->linefiltergen != gen) {
        lua_LineFilter filter = luai_linefilter.load(std::memory_order_relaxed);
        p->linefiltered = cast_byte(!filter || filter(p->source ? getstr(p->source) : "=?", p->linedefined,
                                                      p->lastlinedefined));
        p->linefiltergen = gen;
    }
    return p->linefiltered;
}

int luaG_traceexec(lua_State* L, const Instruction* pc)
{
    CallInfo* ci = L->ci;
    if (l_unlikely(G(L)->stopping)) {  // a frame trapped by a stop another call swallowed
        // The pc is saved first so that a traceback of the stop shows the current line.
        ci->u.l.savedpc = pc + 1;
        if (!isIT(*pc)) L->top = ci->top;
        luaD_throwstop(L);
    }
    lu_byte mask = cast_byte(L->hookmask);
    Proto* p = ci_func(ci)->p;
    // A count hook keeps the trap regardless of the filter, since it must see each instruction;
    // line events alone keep it only where they are wanted.
    if (!(mask & (LUA_MASKLINE | LUA_MASKCOUNT)) || (!(mask & LUA_MASKCOUNT) && !luaG_lineswanted(p))) {
        ci->u.l.trap = 0;  // a later lua_sethook sets it again
        return 0;
    }
    pc++;
    ci->u.l.savedpc = pc;  // the instruction about to run is current
    // The counter drops on each traced instruction, so with a count of 3 the hook fires on the
    // third and the counter starts over.
    int counthook = (--L->hookcount == 0 && (mask & LUA_MASKCOUNT));
    if (counthook)
        resethookcount(L);
    else if (!(mask & LUA_MASKLINE))
        return 1;
    // The flag lets the resumed instruction run without calling its hooks a second time. The test
    // has to follow the counting above, which resets a counter left at 1 by the yield.
    if (ci->callstatus & CIST_HOOKYIELD) {  // the hook yielded before this instruction
        ci->callstatus &= ~CIST_HOOKYIELD;
        return 1;
    }
    // An instruction that takes a variable number of values reads their end from L->top, which
    // must stay. For the others top is raised to the frame's limit, so that the hook's own stack
    // use does not overwrite live registers.
    if (!isIT(*(ci->u.l.savedpc - 1)))
        L->top = ci->top;
    if (counthook)
        luaD_hook(L, LUA_HOOKCOUNT, -1, 0, 0);
    if (mask & LUA_MASKLINE) {
        // L->oldpc belongs to the thread and may come from another function, so a value outside
        // this code is replaced by 0.
        int oldpc = (L->oldpc < p->sizecode) ? L->oldpc : 0;
        int npci = pcRel(pc, p);
        // A pc not beyond the old one means a jump back or a fresh start, which counts as a new
        // line even if the number is the same; a loop written on one line thus reports each turn.
        if (npci <= oldpc || changedline(p, oldpc, npci)) {
            int newline = luaG_getfuncline(p, npci);
            luaD_hook(L, LUA_HOOKLINE, newline, 0, 0);
        }
        L->oldpc = npci;
    }
    if (L->status == LUA_YIELD) {  // the hook yielded
        if (counthook)
            L->hookcount = 1;  // fire again on resume
        ci->u.l.savedpc--;     // the instruction has not run
        ci->callstatus |= CIST_HOOKYIELD;
        luaD_throw(L, LUA_YIELD);
    }
    return 1;
}
