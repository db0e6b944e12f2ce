// Recursive-descent compiler of the Lua dialect: Lua 5.4 plus compound
// assignment ("x += e", one target). One pass: grammar functions resolve
// names and scopes and call the code generator as they read tokens. Every
// error unwinds the whole compilation; all compiler memory is collectable.
#include "lparser.h"

#include <limits.h>
#include <string.h>

#include "lcode.h"
#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "llex.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

// Kinds whose number of results is still open when they are read. The last item of a list is
// tested with this, since only there may an expression supply something other than one value.
#define hasmultret(k) ((k) == EXP_CALL || (k) == EXP_VARARG)
// Pasting "" before s lets only string literals compile, so sizeof(s) - 1 is the text length
// without the terminator: 4 for "self".
#define luaY_newliteral(ls, s) luaX_newstring(ls, "" s, sizeof(s) - 1)

// Kept in the C frame of the grammar function that opens the block and chained from fs->bl.
// enterblock records the counts at entry and leaveblock cuts back to them, so blocks must be left
// in reverse order of entry.
struct BlockCnt {
    BlockCnt* previous;
    // Index into the label list shared by all functions being compiled; entries from here up are
    // dropped when the block ends.
    int firstlabel;
    // Pending gotos from this index up were issued inside the block, inner blocks included, and
    // have not met their label yet.
    int firstgoto;
    lu_byte nactvar;    // active variables outside the block
    lu_byte upval;      // a variable of the block is captured or to be closed
    lu_byte isloop;
    lu_byte insidetbc;  // inside the scope of a to-be-closed variable
};

namespace {

void statement(LexState* ls);
void expr(LexState* ls, expdesc* v);

// --- Errors and token checks ------------------------------------------------

[[noreturn]] void error_expected(LexState* ls, int token)
{
    luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected", luaX_token2str(ls, token)));
}

// body sets linedefined for nested functions, while the main function keeps 0, which is how the
// message tells them apart.
[[noreturn]] void errorlimit(FuncState* fs, int limit, const char* what)
{
    lua_State* L = fs->ls->L;
    int line = fs->f->linedefined;
    const char* where = (line == 0) ? "main function" : luaO_pushfstring(L, "function at line %d", line);
    const char* msg = luaO_pushfstring(L, "too many %s (limit is %d) in %s", what, limit, where);
    luaX_syntaxerror(fs->ls, msg);
}

// A count equal to the limit passes. Callers that are about to add an entry pass the new count, as
// allocupvalue does with nups + 1.
void checklimit(FuncState* fs, int v, int l, const char* what)
{
    if (v > l)
        errorlimit(fs, l, what);
}

// Consumes the token only on a match, so after false the caller can still test the same token for
// something else.
bool testnext(LexState* ls, int c)
{
    if (ls->t.token == c) {
        luaX_next(ls);
        return true;
    }
    return false;
}

void check(LexState* ls, int c)
{
    if (ls->t.token != c)
        error_expected(ls, c);
}

void checknext(LexState* ls, int c)
{
    check(ls, c);
    luaX_next(ls);
}

#define check_condition(ls, c, msg) { if (!(c)) luaX_syntaxerror(ls, msg); }

void check_match(LexState* ls, int what, int who, int where)
{
    if (l_unlikely(!testnext(ls, what))) {
        if (where == ls->linenumber)
            error_expected(ls, what);
        luaX_syntaxerror(ls, luaO_pushfstring(ls->L, "%s expected (to close %s at line %d)",
                                              luaX_token2str(ls, what), luaX_token2str(ls, who), where));
    }
}

TString* str_checkname(LexState* ls)
{
    check(ls, TK_NAME);
    // Taken before luaX_next, which overwrites the current token and its seminfo.
    TString* ts = ls->t.seminfo.ts;
    luaX_next(ls);
    return ts;
}

void init_exp(expdesc* e, expkind k, int i)
{
    // Both jump lists start empty. Since u is a union, simpleexp stores nval or ival after calling
    // this function; the other order would lose the number.
    e->f = e->t = NO_JUMP;
    e->k = k;
    e->u.info = i;
}

void codestring(expdesc* e, TString* s)
{
    e->f = e->t = NO_JUMP;
    e->k = EXP_KSTR;
    e->u.strval = s;
}

void codename(LexState* ls, expdesc* e)
{
    codestring(e, str_checkname(ls));
}

// Counts nesting of statement, subexpr and restassign, so deeply nested source raises a Lua error
// instead of exhausting the C stack. Every normal return must pair it with leavelevel.
inline void enterlevel(LexState* ls) { luaE_incCstack(ls->L); }
inline void leavelevel(LexState* ls) { ls->L->nCcalls--; }

// --- Variables ----------------------------------------------------------------

int registerlocalvar(LexState* ls, FuncState* fs, TString* varname)
{
    Proto* f = fs->f;
    // Remembered before growing so that just the new slots are cleared. The collector walks the
    // whole array, including slots past ndebugvars, and must not meet uninitialized pointers.
    int oldsize = f->sizelocvars;
    luaM_growvector(ls->L, f->locvars, fs->ndebugvars, f->sizelocvars, LocVar, SHRT_MAX, "local variables");
    while (oldsize < f->sizelocvars)
        f->locvars[oldsize++].varname = nullptr;
    f->locvars[fs->ndebugvars].varname = varname;
    f->locvars[fs->ndebugvars].startpc = fs->pc;
    // The prototype may already be marked when the name is stored. Without the barrier the
    // collector could free a string that the prototype still refers to.
    luaC_objbarrier(ls->L, f, varname);
    return fs->ndebugvars++;
}

// Declares a variable (not yet visible); returns its index in the function.
int new_localvar(LexState* ls, TString* name)
{
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Dyndata* dyd = ls->dyd;
    // actvar is shared by all open functions, so the count is taken relative to firstlocal. With
    // firstlocal 5 and n 8, the function has 3 variables, the check is for 4, and the index
    // returned below is 3.
    checklimit(fs, dyd->actvar.n + 1 - fs->firstlocal, MAXVARS, "local variables");
    luaM_growvector(L, dyd->actvar.arr, dyd->actvar.n + 1, dyd->actvar.size, Vardesc, USHRT_MAX,
                    "local variables");
    Vardesc* var = &dyd->actvar.arr[dyd->actvar.n++];
    // A plain variable by default; localstat changes kind once it has read an attribute. ridx and
    // pidx have no meaning until adjustlocalvars sets them.
    var->kind = VDKREG;
    var->name = name;
    setnilvalue(&var->k);
    return dyd->actvar.n - 1 - fs->firstlocal;
}

#define new_localvarliteral(ls, v) new_localvar(ls, luaY_newliteral(ls, v))

// The pointer is good only until the next new_localvar, which may move the array when it grows.
Vardesc* getlocalvardesc(FuncState* fs, int vidx)
{
    return &fs->ls->dyd->actvar.arr[fs->firstlocal + vidx];
}

// Register level (registers in use) of the first nvar variables.
int reglevel(FuncState* fs, int nvar)
{
    // Walks back over compile-time constants, which occupy no register. If variable 0 is in
    // register 0 and variable 1 is such a constant, nvar 2 gives level 1.
    while (nvar-- > 0) {
        Vardesc* vd = getlocalvardesc(fs, nvar);
        if (vd->kind != RDKCTC)
            return vd->ridx + 1;
    }
    return 0;
}

LocVar* localdebuginfo(FuncState* fs, int vidx)
{
    Vardesc* vd = getlocalvardesc(fs, vidx);
    // Compile-time constants have no debug record, so callers that may meet one have to test for
    // null.
    if (vd->kind == RDKCTC)
        return nullptr;
    return &fs->f->locvars[vd->pidx];
}

void init_var(FuncState* fs, expdesc* e, int vidx)
{
    e->f = e->t = NO_JUMP;
    e->k = EXP_LOCAL;
    // vidx finds the descriptor and ridx is the instruction operand. They differ after a
    // compile-time constant: the variable declared next may have vidx 1 and ridx 0.
    e->u.var.vidx = (unsigned short)vidx;
    e->u.var.ridx = getlocalvardesc(fs, vidx)->ridx;
}

void check_readonly(LexState* ls, expdesc* e)
{
    FuncState* fs = ls->fs;
    TString* varname = nullptr;
    switch (e->k) {
    case EXP_CONST:
        // Here info is an absolute index into actvar, because searchvar already added firstlocal;
        // getlocalvardesc would add it twice.
        varname = ls->dyd->actvar.arr[e->u.info].name;
        break;
    case EXP_LOCAL: {
        Vardesc* vd = getlocalvardesc(fs, e->u.var.vidx);
        if (vd->kind != VDKREG)
            varname = vd->name;
        break;
    }
    case EXP_UPVAL: {
        // The kind was copied by newupvalue from the captured variable, so an inner function
        // cannot assign to an outer constant either.
        Upvaldesc* up = &fs->f->upvalues[e->u.info];
        if (up->kind != VDKREG)
            varname = up->name;
        break;
    }
    // Indexed targets end here: the attribute protects the variable itself, not the fields of the
    // table it holds.
    default:
        return;
    }
    if (varname)
        luaK_semerror(ls, luaO_pushfstring(ls->L, "attempt to assign to const variable '%s'", getstr(varname)));
}

// Activates the last nvars declared variables.
void adjustlocalvars(LexState* ls, int nvars)
{
    FuncState* fs = ls->fs;
    // Read once before nactvar starts to move. At level 2, two new variables get registers 2 and
    // 3. Registers are assigned here but not reserved; the values must already be there or the
    // caller reserves them.
    int level = luaY_nvarstack(fs);
    for (int i = 0; i < nvars; i++) {
        int vidx = fs->nactvar++;
        Vardesc* var = getlocalvardesc(fs, vidx);
        var->ridx = (lu_byte)level++;
        var->pidx = (short)registerlocalvar(ls, fs, var->name);
    }
}

void removevars(FuncState* fs, int tolevel)
{
    // Must come before the loop, which lowers nactvar. The dropped descriptors remain readable
    // until another variable is declared, and localdebuginfo relies on that below.
    fs->ls->dyd->actvar.n -= (fs->nactvar - tolevel);
    while (fs->nactvar > tolevel) {
        LocVar* var = localdebuginfo(fs, --fs->nactvar);
        if (var)
            var->endpc = fs->pc;
    }
}

int searchupvalue(FuncState* fs, TString* name)
{
    Upvaldesc* up = fs->f->upvalues;
    for (int i = 0; i < fs->nups; i++) {
        // Comparing addresses is enough because the scanner yields one string object for equal
        // names.
        if (up[i].name == name)
            return i;
    }
    return -1;
}

Upvaldesc* allocupvalue(FuncState* fs)
{
    Proto* f = fs->f;
    // As with locvars, slots added by growth are cleared so that the collector finds no stray name
    // in them.
    int oldsize = f->sizeupvalues;
    checklimit(fs, fs->nups + 1, MAXUPVAL, "upvalues");
    luaM_growvector(fs->ls->L, f->upvalues, fs->nups, f->sizeupvalues, Upvaldesc, MAXUPVAL, "upvalues");
    while (oldsize < f->sizeupvalues)
        f->upvalues[oldsize++].name = nullptr;
    return &f->upvalues[fs->nups++];
}

int newupvalue(FuncState* fs, TString* name, expdesc* v)
{
    Upvaldesc* up = allocupvalue(fs);
    FuncState* prev = fs->prev;
    // v describes the variable as the enclosing function sees it. With instack 1, idx is a
    // register of that function; with 0 it is one of its upvalues. If h inside g inside f uses f's
    // local in register 2, g records (1, 2) and h records 0 with g's index.
    if (v->k == EXP_LOCAL) {
        up->instack = 1;
        up->idx = v->u.var.ridx;
        up->kind = getlocalvardesc(prev, v->u.var.vidx)->kind;
    } else {
        up->instack = 0;
        up->idx = (lu_byte)v->u.info;
        up->kind = prev->f->upvalues[v->u.info].kind;
    }
    up->name = name;
    luaC_objbarrier(fs->ls->L, fs->f, name);
    return fs->nups - 1;
}

int searchvar(FuncState* fs, TString* n, expdesc* var)
{
    // Searching from the newest variable back makes a later declaration hide an earlier one of the
    // same name.
    for (int i = (int)fs->nactvar - 1; i >= 0; i--) {
        Vardesc* vd = getlocalvardesc(fs, i);
        if (n == vd->name) {
            if (vd->kind == RDKCTC)
                init_exp(var, EXP_CONST, fs->firstlocal + i);
            else
                init_var(fs, var, i);
            return var->k;
        }
    }
    return -1;
}

// The block where variable 'level' was defined must close its upvalues.
void markupval(FuncState* fs, int level)
{
    BlockCnt* bl = fs->bl;
    // Stops at the innermost block that was opened no later than the variable's declaration. For
    // level 3 and open blocks with nactvar 4, 2 and 0, it passes the first and marks the one with
    // 2.
    while (bl->nactvar > level)
        bl = bl->previous;
    bl->upval = 1;
    fs->needclose = 1;
}

void marktobeclosed(FuncState* fs)
{
    // Blocks entered later copy insidetbc, so retstat emits no tail call from within them.
    // needclose lets the function's returns close what is still open.
    BlockCnt* bl = fs->bl;
    bl->upval = 1;
    bl->insidetbc = 1;
    fs->needclose = 1;
}

void singlevaraux(FuncState* fs, TString* n, expdesc* var, int base)
{
    if (fs == nullptr) {
        init_exp(var, EXP_VOID, 0);  // global
        return;
    }
    // Looks outward one function at a time. base is 1 only for the function where the name occurs;
    // the recursive call passes 0, so a local found farther out counts as captured and its block
    // is marked. On the way back each function in between adds its own upvalue.
    int v = searchvar(fs, n, var);
    if (v >= 0) {
        if (v == EXP_LOCAL && !base)
            markupval(fs, var->u.var.vidx);  // captured by an inner function
        return;
    }
    int idx = searchupvalue(fs, n);
    if (idx < 0) {
        singlevaraux(fs->prev, n, var, 0);
        if (var->k == EXP_LOCAL || var->k == EXP_UPVAL)
            idx = newupvalue(fs, n, var);
        else
            return;  // global or compile-time constant
    }
    // Found or just created, the result is an index into this function's own upvalues, which is
    // what its instructions can address.
    init_exp(var, EXP_UPVAL, idx);
}

void singlevar(LexState* ls, expdesc* var)
{
    TString* varname = str_checkname(ls);
    FuncState* fs = ls->fs;
    singlevaraux(fs, varname, var, 1);
    // _ENV is resolved like any other name, so a local called _ENV redirects the globals in its
    // scope. The lookup cannot end in EXP_VOID because mainfunc gives the outermost function an
    // upvalue with that name.
    if (var->k == EXP_VOID) {  // global: _ENV[varname]
        expdesc key;
        singlevaraux(fs, ls->envn, var, 1);
        lua_assert(var->k != EXP_VOID);
        luaK_exp2anyregup(fs, var);
        codestring(&key, varname);
        luaK_indexed(fs, var, &key);
    }
}

void adjust_assign(LexState* ls, int nvars, int nexps, expdesc* e)
{
    FuncState* fs = ls->fs;
    // For "local a, b, c = f()", needed is 2 and the call is set to return 3 values; one register
    // is already taken, so 2 more are reserved. For "local a = 1, 2, 3", needed is -2 and two
    // registers are given back.
    int needed = nvars - nexps;
    if (hasmultret(e->k)) {
        int extra = needed + 1;
        // With more expressions than variables, the open call or vararg still gets evaluated but
        // delivers no value.
        if (extra < 0)
            extra = 0;
        luaK_setreturns(fs, e, extra);
    } else {
        if (e->k != EXP_VOID)
            luaK_exp2nextreg(fs, e);
        if (needed > 0)
            luaK_nil(fs, fs->freereg, needed);
    }
    if (needed > 0)
        luaK_reserveregs(fs, needed);
    else
        fs->freereg = (lu_byte)(fs->freereg + needed);  // drop the surplus
}

// --- Gotos and labels -------------------------------------------------------

[[noreturn]] void jumpscopeerror(LexState* ls, Labeldesc* gt)
{
    // The goto's nactvar is the index of the first variable it did not see, which is the local
    // whose scope it would enter.
    const char* varname = getstr(getlocalvardesc(ls->fs, gt->nactvar)->name);
    const char* msg = luaO_pushfstring(ls->L, "<goto %s> at line %d jumps into the scope of local '%s'",
                                       getstr(gt->name), gt->line, varname);
    luaK_semerror(ls, msg);
}

void solvegoto(LexState* ls, int g, Labeldesc* label)
{
    Labellist* gl = &ls->dyd->gt;
    Labeldesc* gt = &gl->arr[g];
    // Fewer variables at the goto than at the label means that a local was declared in between.
    // The jump would skip its initialization.
    if (l_unlikely(gt->nactvar < label->nactvar))
        jumpscopeerror(ls, gt);
    luaK_patchlist(ls->fs, gt->pc, label->pc);
    // Closing the gap in order keeps the gotos of each block contiguous, as the firstgoto indices
    // require.
    for (int i = g; i < gl->n - 1; i++)
        gl->arr[i] = gl->arr[i + 1];
    gl->n--;
}

Labeldesc* findlabel(LexState* ls, TString* name)
{
    Dyndata* dyd = ls->dyd;
    // Starting at the function's first label keeps a goto from reaching into an enclosing
    // function. leaveblock has already dropped the labels of closed blocks, so any match is a
    // visible label.
    for (int i = ls->fs->firstlabel; i < dyd->label.n; i++) {
        Labeldesc* lb = &dyd->label.arr[i];
        if (lb->name == name)
            return lb;
    }
    return nullptr;
}

int newlabelentry(LexState* ls, Labellist* l, TString* name, int line, int pc)
{
    int n = l->n;
    luaM_growvector(ls->L, l->arr, n, l->size, Labeldesc, SHRT_MAX, "labels/gotos");
    l->arr[n].name = name;
    l->arr[n].line = line;
    // Number of variables visible at this point; solvegoto compares it between goto and label.
    l->arr[n].nactvar = ls->fs->nactvar;
    l->arr[n].close = 0;
    l->arr[n].pc = pc;
    l->n = n + 1;
    return n;
}

int newgotoentry(LexState* ls, TString* name, int line, int pc)
{
    return newlabelentry(ls, &ls->dyd->gt, name, line, pc);
}

// Resolves the pending gotos of the current block to label lb; tells
// whether any of them needs a close.
bool solvegotos(LexState* ls, Labeldesc* lb)
{
    Labellist* gl = &ls->dyd->gt;
    int i = ls->fs->bl->firstgoto;
    bool needsclose = false;
    // i stands still after a match, because solvegoto moves the next entry into its place.
    while (i < gl->n) {
        if (gl->arr[i].name == lb->name) {
            needsclose |= gl->arr[i].close != 0;
            solvegoto(ls, i, lb);  // removes entry i
        } else {
            i++;
        }
    }
    return needsclose;
}

bool createlabel(LexState* ls, TString* name, int line, bool last)
{
    FuncState* fs = ls->fs;
    Labellist* ll = &ls->dyd->label;
    int l = newlabelentry(ls, ll, name, line, luaK_getlabel(fs));
    // Allows "do goto done; local x; ::done:: end": with x not counted, the label has no more
    // variables than the goto. Without this, solvegoto would reject the jump.
    if (last)  // the block's variables are out of scope at its last label
        ll->arr[l].nactvar = fs->bl->nactvar;
    // A forward goto was emitted before its label's level was known, so the close is placed at the
    // label where the jumps land. Returning true tells leaveblock not to emit another one.
    if (solvegotos(ls, &ll->arr[l])) {
        luaK_codeABC(fs, OP_CLOSE, luaY_nvarstack(fs), 0, 0);
        return true;
    }
    return false;
}

// Pending gotos of a closing block move out to the enclosing one.
void movegotosout(FuncState* fs, BlockCnt* bl)
{
    Labellist* gl = &fs->ls->dyd->gt;
    for (int i = bl->firstgoto; i < gl->n; i++) {
        Labeldesc* gt = &gl->arr[i];
        // Registers are compared rather than variable counts, so leaving the scope of nothing but
        // compile-time constants asks for no close.
        if (reglevel(fs, gt->nactvar) > reglevel(fs, bl->nactvar))
            gt->close |= bl->upval;
        // From here on the goto counts as issued from the enclosing block, which sees only the
        // variables declared before the inner one.
        gt->nactvar = bl->nactvar;
    }
}

void enterblock(FuncState* fs, BlockCnt* bl, lu_byte isloop)
{
    bl->isloop = isloop;
    bl->nactvar = fs->nactvar;
    bl->firstlabel = fs->ls->dyd->label.n;
    bl->firstgoto = fs->ls->dyd->gt.n;
    bl->upval = 0;
    // Inherited, unlike upval: a return in a nested block still leaves the scope of the
    // to-be-closed variable.
    bl->insidetbc = (fs->bl != nullptr && fs->bl->insidetbc);
    bl->previous = fs->bl;
    fs->bl = bl;
}

[[noreturn]] void undefgoto(LexState* ls, Labeldesc* gt)
{
    const char* msg;
    // Comparing addresses works because short strings are interned. No label in the source can
    // have this name, since 'break' is a reserved word.
    if (gt->name == luaS_newliteral(ls->L, "break"))
        msg = luaO_pushfstring(ls->L, "break outside loop at line %d", gt->line);
    else
        msg = luaO_pushfstring(ls->L, "no visible label '%s' for <goto> at line %d", getstr(gt->name), gt->line);
    luaK_semerror(ls, msg);
}

void leaveblock(FuncState* fs)
{
    BlockCnt* bl = fs->bl;
    LexState* ls = fs->ls;
    bool hasclose = false;
    int stklevel = reglevel(fs, bl->nactvar);
    // The block's variables go first, so that a 'break' declared before a
    // local of the loop body does not count as jumping into its scope.
    removevars(fs, bl->nactvar);
    // Created while fs->bl is still the loop block, so solvegotos covers every break pending since
    // the loop began. Breaks of inner loops were resolved when those loops were left.
    if (bl->isloop)
        hasclose = createlabel(ls, luaS_newliteral(ls->L, "break"), 0, false);
    // Skipped if the break label already emitted a close, and for a function's outermost block,
    // where the final return does the closing.
    if (!hasclose && bl->previous && bl->upval)
        luaK_codeABC(fs, OP_CLOSE, stklevel, 0, 0);
    fs->freereg = (lu_byte)stklevel;
    ls->dyd->label.n = bl->firstlabel;
    fs->bl = bl->previous;
    if (bl->previous)
        movegotosout(fs, bl);
    else if (bl->firstgoto < ls->dyd->gt.n)
        undefgoto(ls, &ls->dyd->gt.arr[bl->firstgoto]);
}

// --- Functions ----------------------------------------------------------------

Proto* addprototype(LexState* ls)
{
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    if (fs->np >= f->sizep) {
        int oldsize = f->sizep;
        luaM_growvector(L, f->p, fs->np, f->sizep, Proto*, MAXARG_Bx, "functions");
        while (oldsize < f->sizep)
            f->p[oldsize++] = nullptr;
    }
    // Stored in the parent's array right away so that the collector can reach it while its body is
    // being compiled.
    Proto* clp = luaF_newproto(L);
    f->p[fs->np++] = clp;
    luaC_objbarrier(L, f, clp);
    return clp;
}

void codeclosure(LexState* ls, expdesc* v)
{
    // The inner function is still current when body calls this, so the instruction must go to
    // prev. Its np - 1 is the prototype that body added, since deeper functions were added to the
    // inner function's array.
    FuncState* fs = ls->fs->prev;
    init_exp(v, EXP_RELOC, luaK_codeABx(fs, OP_CLOSURE, 0, (unsigned int)(fs->np - 1)));
    luaK_exp2nextreg(fs, v);
}

void open_func(LexState* ls, FuncState* fs, BlockCnt* bl)
{
    // fs->f must be set by the caller. The rest of the record is uninitialized C stack memory, so
    // every field used later needs a value here.
    Proto* f = fs->f;
    fs->prev = ls->fs;
    fs->ls = ls;
    ls->fs = fs;
    fs->pc = 0;
    fs->previousline = f->linedefined;
    fs->iwthabs = 0;
    fs->lasttarget = 0;
    fs->freereg = 0;
    fs->nk = 0;
    fs->nabslineinfo = 0;
    fs->np = 0;
    fs->nups = 0;
    fs->ndebugvars = 0;
    fs->nactvar = 0;
    fs->needclose = 0;
    // Marks where this function's entries begin in the lists it shares with its enclosing
    // functions; variable indices are relative to it.
    fs->firstlocal = ls->dyd->actvar.n;
    fs->firstlabel = ls->dyd->label.n;
    fs->bl = nullptr;
    f->source = ls->source;
    luaC_objbarrier(ls->L, f, f->source);
    f->maxstacksize = 2;
    enterblock(fs, bl, 0);
}

void close_func(LexState* ls)
{
    lua_State* L = ls->L;
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    // Emitted even if the body ends in 'return', so control cannot run past the last instruction.
    // It precedes leaveblock, while the variables are still active, and luaK_finish follows once
    // all the code exists.
    luaK_ret(fs, luaY_nvarstack(fs), 0);  // the final return
    leaveblock(fs);
    luaK_finish(fs);
    luaM_shrinkvector(L, f->code, f->sizecode, fs->pc, Instruction);
    luaM_shrinkvector(L, f->lineinfo, f->sizelineinfo, fs->pc, ls_byte);
    luaM_shrinkvector(L, f->abslineinfo, f->sizeabslineinfo, fs->nabslineinfo, AbsLineInfo);
    luaM_shrinkvector(L, f->k, f->sizek, fs->nk, TValue);
    luaM_shrinkvector(L, f->p, f->sizep, fs->np, Proto*);
    luaM_shrinkvector(L, f->locvars, f->sizelocvars, fs->ndebugvars, LocVar);
    luaM_shrinkvector(L, f->upvalues, f->sizeupvalues, fs->nups, Upvaldesc);
    ls->fs = fs->prev;
    // Safe for the prototype at this point: the parent's array, or the anchored main closure,
    // keeps it reachable.
    luaC_checkGC(L);
}

// --- Grammar --------------------------------------------------------------------

bool block_follow(LexState* ls, bool withuntil)
{
    switch (ls->t.token) {
    case TK_ELSE: case TK_ELSEIF: case TK_END: case TK_EOS:
        return true;
    // 'until' ends the statement list but not the scope, because the condition can still use the
    // block's locals. Callers asking whether the scope ends pass false.
    case TK_UNTIL:
        return withuntil;
    default:
        return false;
    }
}

void statlist(LexState* ls)
{
    while (!block_follow(ls, true)) {
        // Whatever follows the return is left unread, so a further statement fails in the caller,
        // which expects the token that ends the block.
        if (ls->t.token == TK_RETURN) {
            statement(ls);
            return;  // 'return' must be the last statement
        }
        statement(ls);
    }
}

void fieldsel(LexState* ls, expdesc* v)
{
    FuncState* fs = ls->fs;
    expdesc key;
    // The table has to be in a register or an upvalue before it can be indexed.
    luaK_exp2anyregup(fs, v);
    luaX_next(ls);  // '.' or ':'
    codename(ls, &key);
    luaK_indexed(fs, v, &key);
}

void yindex(LexState* ls, expdesc* v)
{
    luaX_next(ls);  // '['
    expr(ls, v);
    luaK_exp2val(ls->fs, v);
    checknext(ls, ']');
}

// List items gather in consecutive registers above the table and are stored in groups of
// LFIELDS_PER_FLUSH, which bounds the registers a long constructor needs. Record fields are stored
// at once.
struct ConsControl {
    // Left unfinished until the next item or the closing brace, because only the final item may
    // expand to several values.
    expdesc v;     // last list item read
    expdesc* t;    // the table descriptor
    int nh;        // record fields
    int na;        // list items already stored
    int tostore;   // list items pending
};

void recfield(LexState* ls, ConsControl* cc)
{
    FuncState* fs = ls->fs;
    // Key and value temporaries are released down to this level, so the pending list items below
    // stay consecutive for the next luaK_setlist.
    int reg = fs->freereg;
    expdesc tab, key, val;
    if (ls->t.token == TK_NAME) {
        checklimit(fs, cc->nh, MAX_INT, "items in a constructor");
        codename(ls, &key);
    } else {
        yindex(ls, &key);
    }
    cc->nh++;
    checknext(ls, '=');
    // luaK_indexed rewrites its descriptor, so a copy is used and cc->t keeps describing the table
    // for the fields to come.
    tab = *cc->t;
    luaK_indexed(fs, &tab, &key);
    expr(ls, &val);
    luaK_storevar(fs, &tab, &val);
    fs->freereg = (lu_byte)reg;
}

void closelistfield(FuncState* fs, ConsControl* cc)
{
    if (cc->v.k == EXP_VOID)
        return;
    // Another item follows, so this one is cut to a single value and put in the next register.
    luaK_exp2nextreg(fs, &cc->v);
    cc->v.k = EXP_VOID;
    if (cc->tostore == LFIELDS_PER_FLUSH) {
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
        cc->na += cc->tostore;
        cc->tostore = 0;
    }
}

void lastlistfield(FuncState* fs, ConsControl* cc)
{
    if (cc->tostore == 0)
        return;
    if (hasmultret(cc->v.k)) {
        luaK_setmultret(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.info, cc->na, LUA_MULTRET);
        // For "{1, 2, f()}", tostore is 3 and na starts at 0: it drops to -1 here and ends at 2,
        // the items known for certain. The total serves as a size hint for luaK_settablesize.
        cc->na--;  // the open item is not counted
    } else {
        if (cc->v.k != EXP_VOID)
            luaK_exp2nextreg(fs, &cc->v);
        luaK_setlist(fs, cc->t->u.info, cc->na, cc->tostore);
    }
    cc->na += cc->tostore;
}

void listfield(LexState* ls, ConsControl* cc)
{
    expr(ls, &cc->v);
    cc->tostore++;
}

void field(LexState* ls, ConsControl* cc)
{
    switch (ls->t.token) {
    case TK_NAME:
        // A name may start either form, so one more token is examined: "{x = 1}" is a record
        // field, "{x}" and "{x + 1}" are list items.
        if (luaX_lookahead(ls) != '=')
            listfield(ls, cc);
        else
            recfield(ls, cc);
        break;
    case '[':
        recfield(ls, cc);
        break;
    default:
        listfield(ls, cc);
        break;
    }
}

void constructor(LexState* ls, expdesc* t)
{
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    // The sizes are unknown until the closing brace, so the instruction is emitted with zeros and
    // luaK_settablesize fills it in through pc.
    int pc = luaK_codeABC(fs, OP_NEWTABLE, 0, 0, 0);
    ConsControl cc;
    luaK_code(fs, 0);  // room for the EXTRAARG
    cc.na = cc.nh = cc.tostore = 0;
    cc.t = t;
    init_exp(t, EXP_NONRELOC, fs->freereg);
    luaK_reserveregs(fs, 1);
    init_exp(&cc.v, EXP_VOID, 0);
    checknext(ls, '{');
    do {
        // Permits a trailing separator. Leaving before closelistfield keeps the last item open, so
        // "{f(),}" still stores all the results of f.
        if (ls->t.token == '}')
            break;
        closelistfield(fs, &cc);
        field(ls, &cc);
    } while (testnext(ls, ',') || testnext(ls, ';'));
    check_match(ls, '}', '{', line);
    lastlistfield(fs, &cc);
    luaK_settablesize(fs, pc, t->u.info, cc.na, cc.nh);
}

void setvararg(FuncState* fs, int nparams)
{
    // parlist emits no code before calling this, so the preparation instruction comes first in the
    // function, ahead of any code that uses registers.
    fs->f->is_vararg = 1;
    luaK_codeABC(fs, OP_VARARGPREP, nparams, 0, 0);
}

void parlist(LexState* ls)
{
    FuncState* fs = ls->fs;
    Proto* f = fs->f;
    int nparams = 0;
    bool isvararg = false;
    if (ls->t.token != ')') {
        do {
            switch (ls->t.token) {
            case TK_NAME:
                new_localvar(ls, str_checkname(ls));
                nparams++;
                break;
            case TK_DOTS:
                luaX_next(ls);
                isvararg = true;
                break;
            default:
                luaX_syntaxerror(ls, "<name> or '...' expected");
            }
        } while (!isvararg && testnext(ls, ','));
    }
    adjustlocalvars(ls, nparams);
    // Includes 'self' when body declared it: "function t:f(a)" has two parameters.
    f->numparams = fs->nactvar;
    if (isvararg)
        setvararg(fs, f->numparams);
    // adjustlocalvars only numbered the registers; this reserves them for all parameters, 'self'
    // included.
    luaK_reserveregs(fs, fs->nactvar);
}

void body(LexState* ls, expdesc* e, bool ismethod, int line)
{
    FuncState new_fs;
    BlockCnt bl;
    // Must run before open_func, while ls->fs is still the enclosing function that will own the
    // prototype.
    new_fs.f = addprototype(ls);
    new_fs.f->linedefined = line;
    open_func(ls, &new_fs, &bl);
    checknext(ls, '(');
    if (ismethod) {
        new_localvarliteral(ls, "self");
        // Activated before the parameters so that it takes register 0, where a method call passes
        // the object.
        adjustlocalvars(ls, 1);
    }
    parlist(ls);
    checknext(ls, ')');
    statlist(ls);
    new_fs.f->lastlinedefined = ls->linenumber;
    check_match(ls, TK_END, TK_FUNCTION, line);
    // Needs the inner function still open, because codeclosure finds the enclosing one through
    // ls->fs->prev.
    codeclosure(ls, e);
    close_func(ls);
}

int explist(LexState* ls, expdesc* v)
{
    int n = 1;
    expr(ls, v);
    while (testnext(ls, ',')) {
        // Each expression but the last is cut to one value in the next register. The last stays
        // open in v, and the caller decides how many values it gives.
        luaK_exp2nextreg(ls->fs, v);
        expr(ls, v);
        n++;
    }
    return n;
}

void funcargs(LexState* ls, expdesc* f, int line)
{
    FuncState* fs = ls->fs;
    expdesc args;
    switch (ls->t.token) {
    case '(':
        luaX_next(ls);
        if (ls->t.token == ')') {
            args.k = EXP_VOID;
        } else {
            explist(ls, &args);
            if (hasmultret(args.k))
                luaK_setmultret(fs, &args);
        }
        check_match(ls, ')', '(', line);
        break;
    case '{':
        constructor(ls, &args);
        break;
    case TK_STRING:
        codestring(&args, ls->t.seminfo.ts);
        luaX_next(ls);
        break;
    default:
        luaX_syntaxerror(ls, "function arguments expected");
    }
    // The function must already sit in a register with its arguments directly above. For
    // "obj:m(1)" with base 3, the object is in 4 and the argument in 5, so freereg is 6 and
    // nparams is 2.
    int base = f->u.info;  // the function's register
    int nparams;
    if (hasmultret(args.k)) {
        nparams = LUA_MULTRET;
    } else {
        if (args.k != EXP_VOID)
            luaK_exp2nextreg(fs, &args);
        nparams = fs->freereg - (base + 1);
    }
    // Both counts are stored plus one: 2 means one result, and LUA_MULTRET, which is -1, becomes 0
    // for an open argument list. Later code patches the result count through this instruction's
    // index.
    init_exp(f, EXP_CALL, luaK_codeABC(fs, OP_CALL, base, nparams + 1, 2));
    // Arguments may span several lines; errors in the call are reported at the line the caller
    // passed.
    luaK_fixline(fs, line);
    fs->freereg = (lu_byte)(base + 1);  // the call leaves one result by default
}

void primaryexp(LexState* ls, expdesc* v)
{
    switch (ls->t.token) {
    case '(': {
        int line = ls->linenumber;
        luaX_next(ls);
        expr(ls, v);
        check_match(ls, ')', '(', line);
        // Turns the variable or call into a plain single value. Hence "(f())" gives exactly one
        // result and "(a) = 1" is rejected as an assignment.
        luaK_dischargevars(ls->fs, v);
        return;
    }
    case TK_NAME:
        singlevar(ls, v);
        return;
    default:
        luaX_syntaxerror(ls, "unexpected symbol");
    }
}

void suffixedexp(LexState* ls, expdesc* v)
{
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    primaryexp(ls, v);
    for (;;) {
        switch (ls->t.token) {
        case '.':
            fieldsel(ls, v);
            break;
        case '[': {
            expdesc key;
            // The table is fixed in place before any code for the key is emitted, which keeps
            // evaluation left to right.
            luaK_exp2anyregup(fs, v);
            yindex(ls, &key);
            luaK_indexed(fs, v, &key);
            break;
        }
        case ':': {
            expdesc key;
            luaX_next(ls);
            codename(ls, &key);
            // Puts the method and the object in two consecutive registers, so funcargs counts the
            // object as the first argument.
            luaK_self(fs, v, &key);
            funcargs(ls, v, line);
            break;
        }
        case '(': case TK_STRING: case '{':
            // The function goes to the next free register so that the arguments can follow it
            // directly.
            luaK_exp2nextreg(fs, v);
            funcargs(ls, v, line);
            break;
        default:
            return;
        }
    }
}

void simpleexp(LexState* ls, expdesc* v)
{
    // Constants are only described here and emit no code yet. Cases that break leave their single
    // token for the shared luaX_next at the end; those that return have consumed theirs.
    switch (ls->t.token) {
    case TK_FLT:
        init_exp(v, EXP_KFLT, 0);
        v->u.nval = ls->t.seminfo.r;
        break;
    case TK_INT:
        init_exp(v, EXP_KINT, 0);
        v->u.ival = ls->t.seminfo.i;
        break;
    case TK_STRING:
        codestring(v, ls->t.seminfo.ts);
        break;
    case TK_NIL:
        init_exp(v, EXP_NIL, 0);
        break;
    case TK_TRUE:
        init_exp(v, EXP_TRUE, 0);
        break;
    case TK_FALSE:
        init_exp(v, EXP_FALSE, 0);
        break;
    case TK_DOTS: {
        FuncState* fs = ls->fs;
        check_condition(ls, fs->f->is_vararg, "cannot use '...' outside a vararg function");
        init_exp(v, EXP_VARARG, luaK_codeABC(fs, OP_VARARG, 0, 0, 1));
        break;
    }
    case '{':
        constructor(ls, v);
        return;
    case TK_FUNCTION:
        luaX_next(ls);
        body(ls, v, false, ls->linenumber);
        return;
    default:
        suffixedexp(ls, v);
        return;
    }
    luaX_next(ls);
}

UnOpr getunopr(int op)
{
    switch (op) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    case '~': return OPR_BNOT;
    case '#': return OPR_LEN;
    default: return OPR_NOUNOPR;
    }
}

// Compound-assignment tokens read as their plain operator inside expressions.
BinOpr getbinopr(int op)
{
    switch (op) {
    case '+': case TK_ADDEQ: return OPR_ADD;
    case '-': case TK_SUBEQ: return OPR_SUB;
    case '*': case TK_MULEQ: return OPR_MUL;
    case '%': case TK_MODEQ: return OPR_MOD;
    case '^': case TK_POWEQ: return OPR_POW;
    case '/': case TK_DIVEQ: return OPR_DIV;
    case TK_IDIV: case TK_IDIVEQ: return OPR_IDIV;
    case '&': case TK_BANDEQ: return OPR_BAND;
    case '|': case TK_BOREQ: return OPR_BOR;
    // Has no compound partner, because "~=" already reads as the inequality operator.
    case '~': return OPR_BXOR;
    case TK_SHL: case TK_SHLEQ: return OPR_SHL;
    case TK_SHR: case TK_SHREQ: return OPR_SHR;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_NE: return OPR_NE;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
    }
}

bool iscompound(int token)
{
    return token >= TK_ADDEQ && token <= TK_POWEQ;
}

// Indexed directly by the operator value, so rows must follow the order of BinOpr. A right
// priority lower than the left one makes an operator right associative.
const struct {
    lu_byte left;
    lu_byte right;
} priority[] = {
    {10, 10}, {10, 10},           // + -
    {11, 11}, {11, 11},           // * %
    {14, 13},                     // ^ (right associative)
    {11, 11}, {11, 11},           // / //
    {6, 6}, {4, 4}, {5, 5},       // & | ~
    {7, 7}, {7, 7},               // << >>
    {9, 8},                       // .. (right associative)
    {3, 3}, {3, 3}, {3, 3},       // == < <=
    {3, 3}, {3, 3}, {3, 3},       // ~= > >=
    {2, 2}, {1, 1}                // and or
};

// Lies between '*' (11) and '^' (14): "-x^2" is -(x^2), while "-x * y" is (-x) * y.
#define UNARY_PRIORITY 12

BinOpr subexpr(LexState* ls, expdesc* v, int limit)
{
    enterlevel(ls);
    UnOpr uop = getunopr(ls->t.token);
    if (uop != OPR_NOUNOPR) {
        int line = ls->linenumber;
        luaX_next(ls);
        subexpr(ls, v, UNARY_PRIORITY);
        luaK_prefix(ls->fs, uop, v, line);
    } else {
        simpleexp(ls, v);
    }
    // Takes operators whose left priority exceeds limit and returns the first one it leaves. In "a
    // - b - c" the operand b is read with limit 10, so the second '-' (10) returns to the outer
    // loop: (a - b) - c. In "a ^ b ^ c" the limit is 13 and the left priority 14, giving a ^ (b ^
    // c).
    BinOpr op = getbinopr(ls->t.token);
    while (op != OPR_NOBINOPR && priority[op].left > limit) {
        expdesc v2;
        int line = ls->linenumber;
        luaX_next(ls);
        // Runs before the right operand is compiled: 'and' and 'or' must emit their conditional
        // jump first, and other operators fix the left value in place.
        luaK_infix(ls->fs, op, v);
        BinOpr nextop = subexpr(ls, &v2, priority[op].right);
        luaK_posfix(ls->fs, op, v, &v2, line);
        op = nextop;
    }
    leavelevel(ls);
    return op;
}

void expr(LexState* ls, expdesc* v)
{
    subexpr(ls, v, 0);
}

// --- Statements -------------------------------------------------------------

void block(LexState* ls)
{
    FuncState* fs = ls->fs;
    BlockCnt bl;
    enterblock(fs, &bl, 0);
    statlist(ls);
    leaveblock(fs);
}

// Targets are linked from the newest back to the first; each node lives in the frame of exprstat
// or of one restassign call.
struct LHS_assign {
    LHS_assign* prev;
    expdesc v;
};

// An earlier indexed target whose table or key is the variable now being
// assigned must use a copy of it, taken before any store happens.
void check_conflict(LexState* ls, LHS_assign* lh, expdesc* v)
{
    FuncState* fs = ls->fs;
    // The copy will go in the first free register. In "t[i], i = 1, 2", the stores run from the
    // last target back, so i changes first; the earlier target is redirected here to the copy of
    // the old i.
    int extra = fs->freereg;
    bool conflict = false;
    for (; lh; lh = lh->prev) {
        if (!vkisindexed(lh->v.k))
            continue;
        if (lh->v.k == EXP_INDEXUP) {
            if (v->k == EXP_UPVAL && lh->v.u.ind.t == v->u.info) {
                conflict = true;
                // The table moves from an upvalue to a register, so the access kind has to change
                // with it.
                lh->v.k = EXP_INDEXSTR;
                lh->v.u.ind.t = (lu_byte)extra;
            }
        } else {
            if (v->k == EXP_LOCAL && lh->v.u.ind.t == v->u.var.ridx) {
                conflict = true;
                lh->v.u.ind.t = (lu_byte)extra;
            }
            if (lh->v.k == EXP_INDEXED && v->k == EXP_LOCAL && lh->v.u.ind.idx == v->u.var.ridx) {
                conflict = true;
                lh->v.u.ind.idx = (short)extra;
            }
        }
    }
    // One copy serves all redirected targets, since each of them conflicts with the same variable
    // v.
    if (conflict) {
        if (v->k == EXP_LOCAL)
            luaK_codeABC(fs, OP_MOVE, extra, v->u.var.ridx, 0);
        else
            luaK_codeABC(fs, OP_GETUPVAL, extra, v->u.info, 0);
        luaK_reserveregs(fs, 1);
    }
}

// target op= expression. The registers an indexed target holds become
// hidden "(temp)" locals while the right-hand side is compiled, so it can
// neither free nor reuse them.
void compoundassign(LexState* ls, expdesc* v)
{
    FuncState* fs = ls->fs;
    BinOpr op = getbinopr(ls->t.token);
    int nactvar = fs->nactvar;
    int freereg = fs->freereg;
    int line = ls->linenumber;
    luaX_next(ls);
    // EXP_INDEXUP is left out because its table is an upvalue index, not a register.
    if (vkisindexed(v->k) && v->k != EXP_INDEXUP) {
        int b = luaY_nvarstack(fs);
        int end = b;
        if (v->u.ind.t >= b)
            end = v->u.ind.t + 1;
        if (v->k == EXP_INDEXED && v->u.ind.idx >= b && v->u.ind.idx + 1 > end)
            end = v->u.ind.idx + 1;
        // With locals a and i in registers 0 and 1, "a.b[i + 1] += 2" has b at 2, the table in
        // register 2 and the key in 3. end becomes 4, so two hidden variables cover both.
        if (end > b) {
            for (int r = b; r < end; r++)
                new_localvarliteral(ls, "(temp)");
            adjustlocalvars(ls, end - b);
        }
    }
    // A copy is used up as the left operand, while *v keeps describing the target for the final
    // store.
    expdesc e1 = *v;
    expdesc e2;
    luaK_infix(fs, op, &e1);
    subexpr(ls, &e2, 0);
    luaK_posfix(fs, op, &e1, &e2, line);
    luaK_storevar(fs, v, &e1);
    // Ends the hidden variables before the next statement; their names cannot clash with source
    // names, which contain no parentheses.
    removevars(fs, nactvar);
    if (freereg < fs->freereg)
        fs->freereg = (lu_byte)freereg;
}

void restassign(LexState* ls, LHS_assign* lh, int nvars)
{
    expdesc e;
    // Rejects targets that are only values, such as the call in "f() = 1".
    check_condition(ls, vkisvar(lh->v.k), "syntax error");
    check_readonly(ls, &lh->v);
    if (testnext(ls, ',')) {
        LHS_assign nv;
        nv.prev = lh;
        suffixedexp(ls, &nv.v);
        if (!vkisindexed(nv.v.k))
            check_conflict(ls, lh, &nv.v);
        enterlevel(ls);
        // Recursion reaches the last target first, and the stores happen as the calls return,
        // after all expressions have been evaluated.
        restassign(ls, &nv, nvars + 1);
        leavelevel(ls);
    } else if (iscompound(ls->t.token)) {
        if (nvars > 1)
            luaX_syntaxerror(ls, "compound assignment not allowed on lists");
        compoundassign(ls, &lh->v);
        return;
    } else {
        checknext(ls, '=');
        int nexps = explist(ls, &e);
        if (nexps != nvars) {
            adjust_assign(ls, nvars, nexps, &e);
        } else {
            // With equal counts the last value is stored straight into the last target. For "a, b
            // = 1, 2", b receives 2 here, then the outer call finds 1 in the top register and
            // stores it in a.
            luaK_setoneret(ls->fs, &e);
            luaK_storevar(ls->fs, &lh->v, &e);
            return;
        }
    }
    init_exp(&e, EXP_NONRELOC, ls->fs->freereg - 1);  // the value for this target
    luaK_storevar(ls->fs, &lh->v, &e);
}

int cond(LexState* ls)
{
    expdesc v;
    expr(ls, &v);
    if (v.k == EXP_NIL)
        v.k = EXP_FALSE;  // 'falses' are all equal here
    luaK_goiftrue(ls->fs, &v);
    // The list of jumps taken when the condition fails; control falls through when it holds. The
    // caller must patch the list.
    return v.f;
}

void gotostat(LexState* ls)
{
    FuncState* fs = ls->fs;
    int line = ls->linenumber;
    TString* name = str_checkname(ls);
    Labeldesc* lb = findlabel(ls, name);
    if (lb == nullptr) {  // forward jump: resolved when the label appears
        newgotoentry(ls, name, line, luaK_jump(fs));
    } else {  // backward jump: close what the label's scope does not have
        // The label's scope is already known, so the close can be emitted before the jump, unlike
        // for a forward goto.
        int lblevel = reglevel(fs, lb->nactvar);
        if (luaY_nvarstack(fs) > lblevel)
            luaK_codeABC(fs, OP_CLOSE, lblevel, 0, 0);
        luaK_jumpto(fs, lb->pc);
    }
}

void breakstat(LexState* ls)
{
    int line = ls->linenumber;
    luaX_next(ls);
    // Handled as a goto to a label that leaveblock creates at the end of the nearest enclosing
    // loop.
    newgotoentry(ls, luaS_newliteral(ls->L, "break"), line, luaK_jump(ls->fs));
}

void checkrepeated(LexState* ls, TString* name)
{
    Labeldesc* lb = findlabel(ls, name);
    if (l_unlikely(lb != nullptr)) {
        const char* msg = luaO_pushfstring(ls->L, "label '%s' already defined on line %d", getstr(name), lb->line);
        luaK_semerror(ls, msg);
    }
}

void labelstat(LexState* ls, TString* name, int line)
{
    checknext(ls, TK_DBCOLON);
    // Makes a label followed only by empty statements and other labels count as the last in its
    // block. The repetition check must wait until afterwards, since "::a:: ::a::" registers the
    // second label first.
    while (ls->t.token == ';' || ls->t.token == TK_DBCOLON)
        statement(ls);  // skip other no-op statements
    checkrepeated(ls, name);
    createlabel(ls, name, line, block_follow(ls, false));
}

void whilestat(LexState* ls, int line)
{
    FuncState* fs = ls->fs;
    BlockCnt bl;
    luaX_next(ls);
    int whileinit = luaK_getlabel(fs);
    int condexit = cond(ls);
    enterblock(fs, &bl, 1);
    checknext(ls, TK_DO);
    block(ls);
    luaK_jumpto(fs, whileinit);
    check_match(ls, TK_END, TK_WHILE, line);
    leaveblock(fs);
    // Patched after leaveblock so that a failed condition lands beyond any close emitted for the
    // breaks; no variable of the body exists on that path.
    luaK_patchtohere(fs, condexit);
}

void repeatstat(LexState* ls, int line)
{
    FuncState* fs = ls->fs;
    int repeat_init = luaK_getlabel(fs);
    BlockCnt bl1, bl2;
    enterblock(fs, &bl1, 1);  // loop block
    enterblock(fs, &bl2, 0);  // scope block
    luaX_next(ls);
    statlist(ls);
    check_match(ls, TK_UNTIL, TK_REPEAT, line);
    int condexit = cond(ls);  // read inside the scope
    leaveblock(fs);
    // leaveblock has just emitted a close for the fall-through path, where the condition held.
    // That path jumps over the second close, which the failing path executes before it goes back
    // to the start.
    if (bl2.upval) {  // the false exit must close the scope first
        int exit = luaK_jump(fs);
        luaK_patchtohere(fs, condexit);
        luaK_codeABC(fs, OP_CLOSE, reglevel(fs, bl2.nactvar), 0, 0);
        condexit = luaK_jump(fs);
        luaK_patchtohere(fs, exit);
    }
    luaK_patchlist(fs, condexit, repeat_init);
    leaveblock(fs);
}

void exp1(LexState* ls)
{
    expdesc e;
    expr(ls, &e);
    luaK_exp2nextreg(ls->fs, &e);
}

void fixforjump(FuncState* fs, int pc, int dest, bool back)
{
    Instruction* jmp = &fs->f->code[pc];
    // Offsets count from the instruction after the jump and are stored as positive numbers. Going
    // back from pc 10 to 4 gives -7, stored as 7.
    int offset = dest - (pc + 1);
    if (back)
        offset = -offset;
    if (l_unlikely(offset > MAXARG_Bx))
        luaX_syntaxerror(fs->ls, "control structure too long");
    SETARG_Bx(*jmp, offset);
}

void forbody(LexState* ls, int base, int line, int nvars, bool isgen)
{
    static const OpCode forprep[2] = {OP_FORPREP, OP_TFORPREP};
    static const OpCode forloop[2] = {OP_FORLOOP, OP_TFORLOOP};
    BlockCnt bl;
    FuncState* fs = ls->fs;
    checknext(ls, TK_DO);
    int prep = luaK_codeABx(fs, forprep[isgen], base, 0);
    // The declared variables get their own block, so one captured by a closure is closed on each
    // iteration and the next iteration starts with a fresh one.
    enterblock(fs, &bl, 0);
    adjustlocalvars(ls, nvars);
    luaK_reserveregs(fs, nvars);
    block(ls);
    leaveblock(fs);
    // The prepare instruction jumps past the body to the loop test, and the loop instruction jumps
    // back to prep + 1, the first instruction of the body.
    fixforjump(fs, prep, luaK_getlabel(fs), false);
    if (isgen) {
        luaK_codeABC(fs, OP_TFORCALL, base, 0, nvars);
        luaK_fixline(fs, line);
    }
    int endfor = luaK_codeABx(fs, forloop[isgen], base, 0);
    fixforjump(fs, endfor, prep + 1, true);
    luaK_fixline(fs, line);
}

void fornum(LexState* ls, TString* varname, int line)
{
    FuncState* fs = ls->fs;
    // The initial value, limit and step must fill three consecutive registers from here. The names
    // are declared but inactive while these are compiled, so "for i = i, 10" reads an outer i.
    int base = fs->freereg;
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvar(ls, varname);
    checknext(ls, '=');
    exp1(ls);  // initial value
    checknext(ls, ',');
    exp1(ls);  // limit
    if (testnext(ls, ',')) {
        exp1(ls);  // step
    } else {
        luaK_int(fs, fs->freereg, 1);
        luaK_reserveregs(fs, 1);
    }
    adjustlocalvars(ls, 3);
    forbody(ls, base, line, 1, false);
}

void forlist(LexState* ls, TString* indexname)
{
    FuncState* fs = ls->fs;
    expdesc e;
    int nvars = 5;  // four hidden variables plus the first name
    int base = fs->freereg;
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvarliteral(ls, "(for state)");
    new_localvar(ls, indexname);
    while (testnext(ls, ',')) {
        new_localvar(ls, str_checkname(ls));
        nvars++;
    }
    checknext(ls, TK_IN);
    int line = ls->linenumber;
    // For "for k, v in pairs(t)", the single call is adjusted to the four hidden values. nvars is
    // then 6 and forbody receives 2.
    adjust_assign(ls, 4, explist(ls, &e), &e);
    adjustlocalvars(ls, 4);
    marktobeclosed(fs);  // the closing value
    luaK_checkstack(fs, 3);  // room for the iterator call
    forbody(ls, base, line, nvars - 4, true);
}

void forstat(LexState* ls, int line)
{
    FuncState* fs = ls->fs;
    BlockCnt bl;
    // Holds the hidden control variables and receives the breaks. forbody opens an inner block for
    // the declared variables.
    enterblock(fs, &bl, 1);
    luaX_next(ls);
    TString* varname = str_checkname(ls);
    switch (ls->t.token) {
    case '=':
        fornum(ls, varname, line);
        break;
    case ',': case TK_IN:
        forlist(ls, varname);
        break;
    default:
        luaX_syntaxerror(ls, "'=' or 'in' expected");
    }
    check_match(ls, TK_END, TK_FOR, line);
    leaveblock(fs);
}

void test_then_block(LexState* ls, int* escapelist)
{
    BlockCnt bl;
    FuncState* fs = ls->fs;
    expdesc v;
    int jf;
    luaX_next(ls);  // 'if' or 'elseif'
    expr(ls, &v);
    checknext(ls, TK_THEN);
    if (ls->t.token == TK_BREAK) {  // 'if x then break': jump straight out
        int line = ls->linenumber;
        luaK_goiffalse(ls->fs, &v);
        luaX_next(ls);
        enterblock(fs, &bl, 0);
        // The condition's own true jump becomes the pending break, so no separate jump instruction
        // is needed.
        newgotoentry(ls, luaS_newliteral(ls->L, "break"), line, v.t);
        while (testnext(ls, ';')) {
        }
        // Nothing follows the break, so a false condition simply falls through to the next branch
        // or past the statement.
        if (block_follow(ls, false)) {
            leaveblock(fs);
            return;
        }
        jf = luaK_jump(fs);
    } else {
        luaK_goiftrue(ls->fs, &v);
        enterblock(fs, &bl, 0);
        jf = v.f;
    }
    statlist(ls);
    leaveblock(fs);
    // Needed only if another branch follows; otherwise control is already at the end of the
    // statement.
    if (ls->t.token == TK_ELSE || ls->t.token == TK_ELSEIF)
        luaK_concat(fs, escapelist, luaK_jump(fs));
    luaK_patchtohere(fs, jf);
}

void ifstat(LexState* ls, int line)
{
    int escapelist = NO_JUMP;
    test_then_block(ls, &escapelist);
    while (ls->t.token == TK_ELSEIF)
        test_then_block(ls, &escapelist);
    if (testnext(ls, TK_ELSE))
        block(ls);
    check_match(ls, TK_END, TK_IF, line);
    luaK_patchtohere(ls->fs, escapelist);
}

void localfunc(LexState* ls)
{
    expdesc b;
    FuncState* fs = ls->fs;
    int fvar = fs->nactvar;
    new_localvar(ls, str_checkname(ls));
    adjustlocalvars(ls, 1);  // visible inside its own body
    body(ls, &b, false, ls->linenumber);
    // Moved past the closure's creation, so debug information shows the variable only once it
    // holds the function.
    localdebuginfo(fs, fvar)->startpc = fs->pc;
}

int getlocalattribute(LexState* ls)
{
    if (testnext(ls, '<')) {
        const char* attr = getstr(str_checkname(ls));
        checknext(ls, '>');
        if (strcmp(attr, "const") == 0)
            return RDKCONST;
        if (strcmp(attr, "close") == 0)
            return RDKTOCLOSE;
        luaK_semerror(ls, luaO_pushfstring(ls->L, "unknown attribute '%s'", attr));
    }
    return VDKREG;
}

void checktoclose(FuncState* fs, int level)
{
    if (level != -1) {
        marktobeclosed(fs);
        // The number of registers below a variable is also the variable's own register. The
        // instruction comes after the initial value has been stored there.
        luaK_codeABC(fs, OP_TBC, reglevel(fs, level), 0, 0);
    }
}

void localstat(LexState* ls)
{
    FuncState* fs = ls->fs;
    int toclose = -1;
    int vidx;
    int nvars = 0;
    int nexps;
    expdesc e;
    do {
        // Not active until the expressions have been compiled, so "local x = x" reads the outer x.
        vidx = new_localvar(ls, str_checkname(ls));
        int kind = getlocalattribute(ls);
        getlocalvardesc(fs, vidx)->kind = (lu_byte)kind;
        if (kind == RDKTOCLOSE) {
            if (toclose != -1)
                luaK_semerror(ls, "multiple to-be-closed variables in local list");
            toclose = fs->nactvar + nvars;
        }
        nvars++;
    } while (testnext(ls, ','));
    if (testnext(ls, '=')) {
        nexps = explist(ls, &e);
    } else {
        e.k = EXP_VOID;
        nexps = 0;
    }
    // Fetched only now because explist may declare variables inside nested functions and move the
    // array.
    Vardesc* var = getlocalvardesc(fs, vidx);  // the last variable
    // Only the last variable can become a compile-time constant: its value is the one explist has
    // not yet put in a register. Equal counts ensure that the value belongs to it.
    if (nvars == nexps && var->kind == RDKCONST && luaK_exp2const(fs, &e, &var->k)) {
        var->kind = RDKCTC;  // no register, no debug record
        adjustlocalvars(ls, nvars - 1);
        // Counted by hand, since adjustlocalvars would give it a register and a debug record.
        fs->nactvar++;
    } else {
        adjust_assign(ls, nvars, nexps, &e);
        adjustlocalvars(ls, nvars);
    }
    checktoclose(fs, toclose);
}

bool funcname(LexState* ls, expdesc* v)
{
    bool ismethod = false;
    singlevar(ls, v);
    while (ls->t.token == '.')
        fieldsel(ls, v);
    if (ls->t.token == ':') {
        ismethod = true;
        fieldsel(ls, v);
    }
    return ismethod;
}

void funcstat(LexState* ls, int line)
{
    expdesc v, b;
    luaX_next(ls);
    bool ismethod = funcname(ls, &v);
    check_readonly(ls, &v);
    body(ls, &b, ismethod, line);
    luaK_storevar(ls->fs, &v, &b);
    luaK_fixline(ls->fs, line);
}

void exprstat(LexState* ls)
{
    FuncState* fs = ls->fs;
    LHS_assign v;
    suffixedexp(ls, &v.v);
    // A call and an assignment begin alike, so the kind of statement is decided after the first
    // expression is read.
    if (ls->t.token == '=' || ls->t.token == ',' || iscompound(ls->t.token)) {
        v.prev = nullptr;
        restassign(ls, &v, 1);
    } else {
        check_condition(ls, v.v.k == EXP_CALL, "syntax error");
        SETARG_C(getinstruction(fs, &v.v), 1);  // the call returns nothing
    }
}

void retstat(LexState* ls)
{
    FuncState* fs = ls->fs;
    expdesc e;
    int nret;
    int first = luaY_nvarstack(fs);
    if (block_follow(ls, true) || ls->t.token == ';') {
        nret = 0;
    } else {
        nret = explist(ls, &e);
        if (hasmultret(e.k)) {
            luaK_setmultret(fs, &e);
            // Only a lone call can become a tail call, and not within the scope of a to-be-closed
            // variable, which has to be closed after the call returns.
            if (e.k == EXP_CALL && nret == 1 && !fs->bl->insidetbc) {
                SET_OPCODE(getinstruction(fs, &e), OP_TAILCALL);
                lua_assert(GETARG_A(getinstruction(fs, &e)) == luaY_nvarstack(fs));
            }
            nret = LUA_MULTRET;
        } else if (nret == 1) {
            // A single value is returned from the register it already occupies; a local needs no
            // copy.
            first = luaK_exp2anyreg(fs, &e);
        } else {
            // Several values must be consecutive, starting just above the active variables.
            luaK_exp2nextreg(fs, &e);
            lua_assert(nret == fs->freereg - first);
        }
    }
    luaK_ret(fs, first, nret);
    testnext(ls, ';');
}

void statement(LexState* ls)
{
    int line = ls->linenumber;
    enterlevel(ls);
    switch (ls->t.token) {
    case ';':
        luaX_next(ls);
        break;
    case TK_IF:
        ifstat(ls, line);
        break;
    case TK_WHILE:
        whilestat(ls, line);
        break;
    case TK_DO:
        luaX_next(ls);
        block(ls);
        check_match(ls, TK_END, TK_DO, line);
        break;
    case TK_FOR:
        forstat(ls, line);
        break;
    case TK_REPEAT:
        repeatstat(ls, line);
        break;
    case TK_FUNCTION:
        funcstat(ls, line);
        break;
    case TK_LOCAL:
        luaX_next(ls);
        if (testnext(ls, TK_FUNCTION))
            localfunc(ls);
        else
            localstat(ls);
        break;
    case TK_DBCOLON:
        luaX_next(ls);
        labelstat(ls, str_checkname(ls), line);
        break;
    case TK_RETURN:
        luaX_next(ls);
        retstat(ls);
        break;
    case TK_BREAK:
        breakstat(ls);
        break;
    case TK_GOTO:
        luaX_next(ls);
        gotostat(ls);
        break;
    default:
        exprstat(ls);
        break;
    }
    // Temporaries do not outlive a statement. Each statement starts with the first free register
    // directly above the active variables.
    ls->fs->freereg = (lu_byte)luaY_nvarstack(ls->fs);
    leavelevel(ls);
}

void mainfunc(LexState* ls, FuncState* fs)
{
    BlockCnt bl;
    open_func(ls, fs, &bl);
    setvararg(fs, 0);  // the main function is always vararg
    // The first upvalue of the main function is its environment, matching the single upvalue slot
    // of the closure made in luaY_parser.
    Upvaldesc* env = allocupvalue(fs);
    env->instack = 1;
    env->idx = 0;
    env->kind = VDKREG;
    env->name = ls->envn;
    luaC_objbarrier(ls->L, fs->f, env->name);
    luaX_next(ls);
    statlist(ls);
    // A stray 'end' or 'else' at the outer level stops statlist and is rejected here.
    check(ls, TK_EOS);
    close_func(ls);
}

}  // namespace

int luaY_nvarstack(FuncState* fs)
{
    return reglevel(fs, fs->nactvar);
}

LClosure* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, Dyndata* dyd, const char* name, int firstchar)
{
    LexState lexstate;
    FuncState funcstate;
    LClosure* cl = luaF_newLclosure(L, 1);
    // Pushed before anything else is allocated, since a later allocation may start a collection
    // that would free an unreachable closure.
    setclLvalue2s(L, L->top, cl);  // anchor the closure
    luaD_inctop(L);
    lexstate.h = luaH_new(L);
    sethvalue2s(L, L->top, lexstate.h);  // anchor the scanner table
    luaD_inctop(L);
    funcstate.f = cl->p = luaF_newproto(L);
    luaC_objbarrier(L, cl, cl->p);
    funcstate.f->source = luaS_new(L, name);
    luaC_objbarrier(L, funcstate.f, funcstate.f->source);
    lexstate.buff = buff;
    lexstate.dyd = dyd;
    // Only the counts are reset. The arrays belong to the caller and keep their capacity.
    dyd->actvar.n = dyd->gt.n = dyd->label.n = 0;
    luaX_setinput(L, &lexstate, z, funcstate.f->source, firstchar);
    mainfunc(&lexstate, &funcstate);
    // The closure is now on top of the stack and is the result left for the caller.
    L->top--;  // the scanner table
    return cl;
}
