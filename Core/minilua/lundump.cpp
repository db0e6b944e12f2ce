// Binary chunk loader and after-load verifier. A chunk is outside data (game
// archives come from downloads), so every read is checked against the input,
// arrays grow only as their entries actually arrive (a count past the end
// cannot make a huge allocation), and the finished prototypes are checked
// operand by operand so crafted code cannot reach memory outside the state.
#include "lundump.h"

#include <string.h>

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltm.h"

namespace {

// Reading state shared by the loaders below. Z is consumed strictly forward, so the order of the
// load calls is the file format itself. alt is settled by checkHeader and read by loadConstants,
// the one place where the two encodings differ.
struct LoadState {
    lua_State* L;
    ZIO* Z;
    const char* name;
    bool alt;  // the alternate encoding (version bytes 03 F8)
};

// Leaves the message on the stack and throws a syntax error, so control never comes back and
// callers need no cleanup or return after it.
[[noreturn]] void error(LoadState* S, const char* why)
{
    luaO_pushfstring(S->L, "%s: bad binary format (%s)", S->name, why);
    luaD_throw(S->L, LUA_ERRSYNTAX);
}

void loadBlock(LoadState* S, void* b, size_t size)
{
    // luaZ_read returns how many bytes it could not deliver, so anything but zero means the input
    // ended early.
    if (luaZ_read(S->Z, b, size) != 0)
        error(S, "truncated chunk");
}

lu_byte loadByte(LoadState* S)
{
    // Kept as an int until the test is done, so that the end mark EOZ stays distinct from a byte
    // of value 255.
    int b = zgetc(S->Z);
    if (b == EOZ)
        error(S, "truncated chunk");
    return (lu_byte)b;
}

// Varint: 7-bit groups, most significant first, bit 7 set on the last byte.
size_t loadUnsigned(LoadState* S, size_t limit)
{
    size_t x = 0;
    int b;
    // Once shifted, limit bounds x before another group is appended, so the shift cannot overflow.
    // For INT_MAX it becomes 16777215: the largest x let through is 16777214, which grows to at
    // most 2147483519.
    limit >>= 7;
    do {
        b = loadByte(S);
        if (x >= limit)
            error(S, "integer overflow");
        // Bytes 02 AC give 2 first, then (2 << 7) | 0x2C = 300, and bit 7 of AC ends the loop.
        x = (x << 7) | (size_t)(b & 0x7f);
    } while ((b & 0x80) == 0);
    return x;
}

size_t loadSize(LoadState* S)
{
    return loadUnsigned(S, ~(size_t)0);
}

int loadInt(LoadState* S)
{
    // The limit keeps the result within 0 .. INT_MAX, so counts read with it are never negative.
    return (int)loadUnsigned(S, INT_MAX);
}

uint32_t loadWord(LoadState* S)
{
    lu_byte b[4];
    loadBlock(S, b, 4);
    // Assembled byte by byte as little endian, so the result does not depend on the byte order of
    // the machine.
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

lua_Integer loadInteger(LoadState* S)
{
    return l_castU2S(loadWord(S));
}

lua_Number loadNumber(LoadState* S)
{
    uint32_t w = loadWord(S);
    lua_Number n;
    static_assert(sizeof(n) == sizeof(w));
    // Copies the bit pattern; a cast would convert the integer value instead.
    memcpy(&n, &w, sizeof(n));
    return n;
}

// Strings above this size are first collected in growing blocks, so that a
// length field past the end of the input cannot allocate its claimed size.
constexpr size_t BIGSTRING = (size_t)1 << 20;

// Reads a string for prototype p. The stored size is the length plus one: 0 means no string, 1 an
// empty one, 4 a string of three bytes. The result is no longer anchored on return, so the caller
// must store it in p before anything else allocates.
TString* loadStringN(LoadState* S, Proto* p)
{
    lua_State* L = S->L;
    size_t size = loadSize(S);
    if (size == 0)
        return nullptr;  // absent
    size--;
    TString* ts;
    if (size <= LUAI_MAXSHORTLEN) {
        // A short string is read into a C buffer first, because creating it needs its bytes;
        // nothing collectable exists yet, so no anchor is needed.
        char buff[LUAI_MAXSHORTLEN];
        loadBlock(S, buff, size);
        ts = luaS_newlstr(L, buff, size);
    } else if (size <= BIGSTRING) {
        ts = luaS_createlngstrobj(L, size);
        setsvalue2s(L, L->top, ts);  // anchor while its bytes are read
        luaD_inctop(L);
        loadBlock(S, getstr(ts), size);
        L->top--;
    } else {
        // Refused before any block is allocated.
        if (size >= MAX_SIZE)
            luaM_toobig(L);
        // collect the bytes in userdata blocks (collectable if the load fails)
        size_t have = 0;
        size_t cap = BIGSTRING;
        Udata* u = luaS_newudata(L, cap, 0);
        setuvalue(L, s2v(L->top), u);
        luaD_inctop(L);
        while (have < size) {
            // The block doubles only when it is full of bytes that really arrived. A string of 5
            // MiB goes through blocks of 1, 2, 4 and 5 MiB.
            if (have == cap) {
                size_t ncap = cap * 2 < size ? cap * 2 : size;
                Udata* nu = luaS_newudata(L, ncap, 0);
                memcpy(getudatamem(nu), getudatamem(u), have);
                u = nu;
                cap = ncap;
                // The new block takes the stack slot of the old one. Until here the old block had
                // to stay anchored, since allocating the new one may run the collector.
                setuvalue(L, s2v(L->top - 1), u);
            }
            size_t piece = (cap < size ? cap : size) - have;
            loadBlock(S, getudatamem(u) + have, piece);
            have += piece;
        }
        // The full size is allocated only now that all bytes are present; u is still on the stack,
        // so it survives a collection triggered here.
        ts = luaS_createlngstrobj(L, size);
        memcpy(getstr(ts), getudatamem(u), size);
        L->top--;
    }
    // p may already have been marked by the collector while ts is new, so the barrier is needed
    // before p refers to it.
    luaC_objbarrier(L, p, ts);
    return ts;
}

// Grows array v (of *size entries) so that entry i exists, never beyond n
// entries; new entries are set to their empty value by init.
template <typename T, typename Init>
void growFor(LoadState* S, T*& v, int* size, int i, int n, Init init)
{
    if (i < *size)
        return;
    // Sizes double from 16 and are cut to n: for n = 40 they run 16, 32, 40. As the last entry
    // must fit and n is never exceeded, a finished array has exactly n entries, which is why the
    // size fields can serve as counts afterwards.
    int newsize = *size < 16 ? 16 : (*size > INT_MAX / 2 ? INT_MAX : *size * 2);
    if (newsize > n)
        newsize = n;
    v = cast(T*, luaM_saferealloc_(S->L, v, cast_sizet(*size) * sizeof(T), cast_sizet(newsize) * sizeof(T)));
    // Entries not yet read must hold valid empty values, because reading the next ones may
    // allocate and let the collector walk the array.
    for (int j = *size; j < newsize; j++)
        init(v[j]);
    *size = newsize;
}

void loadCode(LoadState* S, Proto* f)
{
    int n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growFor(S, f->code, &f->sizecode, i, n, [](Instruction& x) { x = 0; });
        f->code[i] = loadWord(S);
    }
}

void loadFunction(LoadState* S, Proto* f, TString* psource);

void loadConstants(LoadState* S, Proto* f)
{
    lua_State* L = S->L;
    int n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growFor(S, f->k, &f->sizek, i, n, [](TValue& o) { setnilvalue(&o); });
        // This pointer stays good while the entry is read, since the array grows only at the top
        // of the loop.
        TValue* o = &f->k[i];
        int t = loadByte(S);
        if (!S->alt) {
            switch (t) {
            case LUA_VNIL: setnilvalue(o); break;
            case LUA_VFALSE: setbfvalue(o); break;
            case LUA_VTRUE: setbtvalue(o); break;
            case LUA_VNUMINT: setivalue(o, loadInteger(S)); break;
            case LUA_VNUMFLT: setfltvalue(o, loadNumber(S)); break;
            // Both tags are read alike: the length, not the tag, decides in loadStringN whether
            // the string is short or long.
            case LUA_VSHRSTR: case LUA_VLNGSTR: {
                TString* ts = loadStringN(S, f);
                if (ts == nullptr)
                    error(S, "bad format for constant string");
                setsvalue2n(L, o, ts);
                break;
            }
            default: setnilvalue(o); break;  // unknown tag: nil, no payload
            }
        } else {
            switch (t) {
            case 0: setnilvalue(o); break;
            // Here one tag covers both booleans and a payload byte chooses, whereas the main
            // encoding has a tag for each and no payload.
            case 1:
                if (loadByte(S) != 0)
                    setbtvalue(o);
                else
                    setbfvalue(o);
                break;
            case 35: setivalue(o, loadInteger(S)); break;
            case 19: setfltvalue(o, loadNumber(S)); break;
            case 20: case 36: {
                TString* ts = loadStringN(S, f);
                if (ts == nullptr)
                    error(S, "bad format for constant string");
                setsvalue2n(L, o, ts);
                break;
            }
            default: setnilvalue(o); break;
            }
        }
    }
}

// Reads the descriptors only. Names stay null until loadDebug fills them in, and whether idx is in
// range is checked later, against the enclosing function.
void loadUpvalues(LoadState* S, Proto* f)
{
    int n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growFor(S, f->upvalues, &f->sizeupvalues, i, n, [](Upvaldesc& u) {
            u.name = nullptr;
            u.instack = 0;
            u.idx = 0;
            u.kind = 0;
        });
        f->upvalues[i].instack = loadByte(S);
        f->upvalues[i].idx = loadByte(S);
        f->upvalues[i].kind = loadByte(S);
    }
}

void loadProtos(LoadState* S, Proto* f)
{
    lua_State* L = S->L;
    int n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growFor(S, f->p, &f->sizep, i, n, [](Proto*& p) { p = nullptr; });
        // The new prototype is linked into its parent before its contents are read, so that it is
        // reachable during the allocations that follow.
        f->p[i] = luaF_newproto(L);
        luaC_objbarrier(L, f, f->p[i]);
        luaE_incCstack(L);  // nesting is bounded like the parser's
        loadFunction(S, f->p[i], f->source);
        L->nCcalls--;
    }
}

// Must run after loadUpvalues, whose array receives the names. Counts here are independent of the
// code size; Verifier::run later checks that they agree.
void loadDebug(LoadState* S, Proto* f)
{
    int n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growFor(S, f->lineinfo, &f->sizelineinfo, i, n, [](ls_byte& b) { b = 0; });
        f->lineinfo[i] = (ls_byte)loadByte(S);
    }
    n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growFor(S, f->abslineinfo, &f->sizeabslineinfo, i, n, [](AbsLineInfo& a) { a.pc = a.line = 0; });
        f->abslineinfo[i].pc = loadInt(S);
        f->abslineinfo[i].line = loadInt(S);
    }
    n = loadInt(S);
    for (int i = 0; i < n; i++) {
        growFor(S, f->locvars, &f->sizelocvars, i, n, [](LocVar& v) {
            v.varname = nullptr;
            v.startpc = v.endpc = 0;
        });
        f->locvars[i].varname = loadStringN(S, f);
        f->locvars[i].startpc = loadInt(S);
        f->locvars[i].endpc = loadInt(S);
    }
    n = loadInt(S);
    // Fewer names than upvalues are accepted, and the remaining ones stay null; more would write
    // past the array.
    if (n > f->sizeupvalues)
        error(S, "more upvalue names than upvalues");
    for (int i = 0; i < n; i++)
        f->upvalues[i].name = loadStringN(S, f);
}

// Reads one function and, through loadProtos, everything nested in it. The source comes first
// because nested functions without their own inherit it. For the outermost function psource is
// null, so an absent source stays null.
void loadFunction(LoadState* S, Proto* f, TString* psource)
{
    f->source = loadStringN(S, f);
    if (f->source == nullptr)
        f->source = psource;  // same source as the enclosing function
    f->linedefined = loadInt(S);
    f->lastlinedefined = loadInt(S);
    f->numparams = loadByte(S);
    f->is_vararg = loadByte(S);
    f->maxstacksize = loadByte(S);
    loadCode(S, f);
    loadConstants(S, f);
    loadUpvalues(S, f);
    loadProtos(S, f);
    loadDebug(S, f);
}

void checkliteral(LoadState* S, const char* s, const char* msg)
{
    // Large enough for either of the two literals checkHeader compares.
    char buff[sizeof(LUA_SIGNATURE) + sizeof(LUAC_DATA)];
    size_t len = strlen(s);
    loadBlock(S, buff, len);
    if (memcmp(s, buff, len) != 0)
        error(S, msg);
}

void checksize(LoadState* S, size_t size, const char* tname)
{
    // The size is stored in a single byte; lua_Integer and lua_Number must both be 4 here.
    if (loadByte(S) != size)
        error(S, luaO_pushfstring(S->L, "%s size mismatch", tname));
}

// Checks that the chunk was made for the same number formats, before anything is allocated for it.
// The two sample values at the end go through the same readers as constants do, so a different
// byte order or float format shows up here.
void checkHeader(LoadState* S)
{
    checkliteral(S, &LUA_SIGNATURE[1], "not a binary chunk");  // 1st byte already read
    int v = loadByte(S);
    if (v == LUAC_VERSION) {
        S->alt = false;
    } else if (v == LUAC_ALTVERSION0) {
        if (loadByte(S) != LUAC_ALTVERSION1)
            error(S, "version mismatch");
        S->alt = true;
    } else {
        error(S, "version mismatch");
    }
    if (loadByte(S) != LUAC_FORMAT)
        error(S, "format mismatch");
    checkliteral(S, LUAC_DATA, "corrupted chunk");
    checksize(S, sizeof(Instruction), "Instruction");
    checksize(S, sizeof(lua_Integer), "lua_Integer");
    checksize(S, sizeof(lua_Number), "lua_Number");
    if (loadInteger(S) != LUAC_INT)
        error(S, "integer format mismatch");
    if (!(loadNumber(S) == LUAC_NUM))  // a NaN fails too
        error(S, "float format mismatch");
}

// --- Verifier -------------------------------------------------------------------

struct Verifier {
    const Proto* f;
    const char* why;

    // Registers are numbered from 0, so maxstacksize is the first invalid one.
    bool reg(int r) { return r >= 0 && r < f->maxstacksize; }
    // registers a .. a + n - 1 (n may be 0)
    bool regs(int a, int n) { return n <= 0 || (a >= 0 && a + n <= f->maxstacksize); }
    bool kst(int k) { return k >= 0 && k < f->sizek; }
    bool kshortstr(int k) { return kst(k) && ttisshrstring(&f->k[k]); }
    bool upv(int u) { return u >= 0 && u < f->sizeupvalues; }
    bool inside(int pc) { return pc >= 0 && pc < f->sizecode; }
    // The k bit says whether operand C names a constant or a register.
    bool rk(Instruction i) { return GETARG_k(i) ? kst(GETARG_C(i)) : reg(GETARG_C(i)); }
    bool fail(const char* reason)
    {
        why = reason;
        return false;
    }

    // An instruction that takes its count from the top left by the previous one.
    static bool usesTop(Instruction i)
    {
        // With B = 0 these instructions count their values up to the stack top, which is
        // meaningful only right after an instruction that set it.
        OpCode op = GET_OPCODE(i);
        return (op == OP_CALL || op == OP_TAILCALL || op == OP_RETURN || op == OP_SETLIST) && GETARG_B(i) == 0;
    }

    // Takes an absolute index. A target that relies on the top is refused, since a jump would
    // reach it without the instruction that sets the top.
    bool jumpTo(int target)
    {
        if (!inside(target))
            return fail("jump outside the code");
        if (usesTop(f->code[target]))
            return fail("jump into an open call");
        return true;
    }

    bool next(int pc, OpCode op)
    {
        if (!inside(pc + 1) || GET_OPCODE(f->code[pc + 1]) != op)
            return fail("missing companion instruction");
        return true;
    }

    bool check(int pc);
    bool run();
};

// Checks the operands of one instruction and then every place control can go from it. falls and
// skips describe the successors pc + 1 and pc + 2; other jumps are checked in their own case.
// Since run calls this for each pc, no path analysis is needed.
bool Verifier::check(int pc)
{
    Instruction i = f->code[pc];
    OpCode op = GET_OPCODE(i);
    int a = GETARG_A(i);
    // Handled before getOpMode, as there is no mode to look up for such a number.
    if (op >= NUM_OPCODES)  // no effect: like EXTRAARG
        return inside(pc + 1) || fail("code runs past its end");
    enum OpMode mode = getOpMode(op);
    int b = (mode == iABC) ? GETARG_B(i) : 0;
    int c = (mode == iABC) ? GETARG_C(i) : 0;
    bool ok = true;
    int falls = 1;  // successors: pc + 1 (falls), pc + 2 (skips)
    bool skips = false;
    switch (op) {
    case OP_MOVE: ok = reg(a) && reg(b); break;
    case OP_LOADI: case OP_LOADF: case OP_LOADFALSE: case OP_LOADTRUE: ok = reg(a); break;
    case OP_LFALSESKIP: ok = reg(a); falls = 0; skips = true; break;
    case OP_LOADBOOL: ok = reg(a); if (c) { falls = 0; skips = true; } break;
    case OP_LOADK: ok = reg(a) && kst(GETARG_Bx(i)); break;
    case OP_LOADKX:
        // The index of the constant lies in the following instruction, which must therefore be
        // there before it is decoded.
        if (!next(pc, OP_EXTRAARG)) return false;
        ok = reg(a) && kst(GETARG_Ax(f->code[pc + 1]));
        falls = 0;
        skips = true;
        break;
    // Clears A through A + B, both included: A = 1, B = 2 touches registers 1, 2 and 3.
    case OP_LOADNIL: ok = regs(a, b + 1); break;
    case OP_GETUPVAL: case OP_SETUPVAL: ok = reg(a) && upv(b); break;
    // The key must be a short string, because the VM looks it up with the short-string search and
    // does not test its kind.
    case OP_GETTABUP: ok = reg(a) && upv(b) && kshortstr(c); break;
    case OP_GETTABLE: ok = reg(a) && reg(b) && reg(c); break;
    case OP_GETI: ok = reg(a) && reg(b); break;
    case OP_GETFIELD: ok = reg(a) && reg(b) && kshortstr(c); break;
    case OP_SETTABUP: ok = upv(a) && kshortstr(b) && rk(i); break;
    case OP_SETTABLE: ok = reg(a) && reg(b) && rk(i); break;
    case OP_SETI: ok = reg(a) && rk(i); break;
    case OP_SETFIELD: ok = reg(a) && kshortstr(b) && rk(i); break;
    // B is one more than the log2 of the hash size, so 31 means 1 << 30, the largest power of two
    // an int holds.
    case OP_NEWTABLE: ok = reg(a) && b <= 31; falls = 0; skips = true; break;  // skips its EXTRAARG
    // Writes the method to A and the object to A + 1.
    case OP_SELF: ok = regs(a, 2) && reg(b) && rk(i); break;
    // Arithmetic that succeeds skips the metamethod instruction after it, and otherwise falls into
    // it, so both successors must be valid.
    case OP_ADDI: case OP_SHRI: case OP_SHLI:
        ok = reg(a) && reg(b);
        skips = true;
        break;
    case OP_ADDK: case OP_SUBK: case OP_MULK: case OP_MODK: case OP_POWK: case OP_DIVK: case OP_IDIVK:
        // The VM reads the constant as a number without testing it, so its type is settled here.
        ok = reg(a) && reg(b) && kst(c) && ttisnumber(&f->k[c]);
        skips = true;
        break;
    case OP_BANDK: case OP_BORK: case OP_BXORK:
        ok = reg(a) && reg(b) && kst(c) && ttisinteger(&f->k[c]);
        skips = true;
        break;
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_MOD: case OP_POW: case OP_DIV: case OP_IDIV:
    case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR:
        ok = reg(a) && reg(b) && reg(c);
        skips = true;
        break;
    case OP_MMBIN: case OP_MMBINI: case OP_MMBINK:
        // the result goes to register A of the instruction before
        if (pc < 1 || !reg(GETARG_A(f->code[pc - 1])))
            return fail("bad metamethod instruction");
        // C is the event and is limited to the binary operators. For OP_MMBINI operand B is an
        // immediate number, so there is nothing to check in it.
        ok = reg(a) && c >= TM_ADD && c <= TM_SHR;
        if (op == OP_MMBIN) ok = ok && reg(b);
        if (op == OP_MMBINK) ok = ok && kst(b);
        break;
    case OP_UNM: case OP_BNOT: case OP_NOT: case OP_LEN: ok = reg(a) && reg(b); break;
    case OP_CONCAT: ok = b >= 2 && regs(a, b); break;
    case OP_CLOSE: case OP_TBC: ok = reg(a); break;
    case OP_JMP:
        // Offsets count from the next instruction: at pc 10 an offset of -4 leads to 7.
        if (!jumpTo(pc + 1 + GETARG_sJ(i))) return false;
        falls = 0;
        break;
    case OP_EQ: case OP_LT: case OP_LE:
        ok = reg(a) && reg(b);
        break;
    case OP_EQK: ok = reg(a) && kst(b); break;
    case OP_EQI: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI: case OP_TEST: ok = reg(a); break;
    case OP_TESTSET: ok = reg(a) && reg(b); break;
    case OP_CALL:
        // B counts the function with its arguments and C is the results plus one. B = 3, C = 2
        // uses A .. A + 2 and leaves one result in A. Zero in either means up to the top.
        ok = reg(a) && (b == 0 || regs(a, b)) && (c <= 1 || regs(a, c - 1));
        break;
    case OP_TAILCALL:
        ok = reg(a) && (b == 0 || regs(a, b));
        // A vararg function runs in a frame moved above its extra arguments. C tells the VM how to
        // move it back, so only the exact value for this prototype is accepted.
        if (ok && c != (f->is_vararg ? f->numparams + 1 : 0)) return fail("bad frame adjustment");
        falls = 0;
        break;
    case OP_RETURN:
        ok = b == 0 ? reg(a) || a == f->maxstacksize : regs(a, b - 1);
        if (ok && c != (f->is_vararg ? f->numparams + 1 : 0)) return fail("bad frame adjustment");
        falls = 0;
        break;
    case OP_RETURN0: case OP_RETURN1:
        // These short forms carry no frame adjustment, so a vararg function must use OP_RETURN.
        if (f->is_vararg) return fail("bad frame adjustment");
        ok = op == OP_RETURN0 || reg(a);
        falls = 0;
        break;
    case OP_FORLOOP:
        ok = regs(a, 4);
        if (ok && !jumpTo(pc + 1 - GETARG_Bx(i))) return false;
        break;
    case OP_FORPREP:
        ok = regs(a, 4);
        // The target for a loop that never runs lies just past its OP_FORLOOP: with pc 5 and Bx 3
        // the loop instruction is at 9 and the target is 10. Falling through enters the body.
        if (ok && !jumpTo(pc + 1 + GETARG_Bx(i) + 1)) return false;
        break;
    case OP_TFORPREP:
        ok = regs(a, 4);
        if (ok && !jumpTo(pc + 1 + GETARG_Bx(i))) return false;
        falls = 0;
        break;
    // The iterator, state and control value are copied to A + 4 .. A + 6 for the call, hence at
    // least 7 registers; the C results then start at A + 4.
    case OP_TFORCALL: ok = regs(a, 7) && regs(a, 4 + c); break;
    case OP_TFORLOOP:
        ok = regs(a, 5);
        if (ok && !jumpTo(pc + 1 - GETARG_Bx(i))) return false;
        break;
    case OP_SETLIST:
        // The table is in A and its B values follow it, hence B + 1 registers.
        ok = reg(a) && (b == 0 || regs(a, b + 1));
        if (GETARG_k(i)) { falls = 0; skips = true; }
        break;
    case OP_CLOSURE: {
        unsigned int bx = (unsigned int)GETARG_Bx(i);
        ok = reg(a) && bx < (unsigned int)f->sizep;
        break;
    }
    case OP_VARARG:
        ok = f->is_vararg && reg(a) && (c <= 1 || regs(a, c - 1));
        break;
    case OP_VARARGPREP:
        // With the check of the first instruction in run, a vararg function has this instruction
        // exactly once, at the start.
        ok = pc == 0 && f->is_vararg && a == f->numparams;
        break;
    case OP_EXTRAARG:
        break;
    default:
        break;
    }
    if (!ok)
        return fail("bad instruction operand");
    if (testTMode(op)) {  // a test: the next instruction is its jump
        // The VM takes the jump as part of the test when the condition holds, and otherwise steps
        // over it to pc + 2.
        if (!next(pc, OP_JMP)) return false;
        skips = true;
    }
    // Completes the rule begun in jumpTo: with jumps and skips into such an instruction refused,
    // it can be reached only from the one before it, which must leave an open result.
    if (usesTop(i) && (pc < 1 || !isOT(f->code[pc - 1])))
        return fail("open call without a preceding open result");
    if (falls && !inside(pc + 1))
        return fail("code runs past its end");
    // The bounds test comes first because it guards the read of pc + 2.
    if (skips && (!inside(pc + 2) || usesTop(f->code[pc + 2])))
        return fail(inside(pc + 2) ? "jump into an open call" : "code runs past its end");
    return true;
}

// Checks a single prototype; luaU_verify takes care of the nested ones. The test for empty code
// must stay first, since the vararg test reads instruction 0.
bool Verifier::run()
{
    if (f->sizecode < 1)
        return fail("function without code");
    if (f->numparams > f->maxstacksize)
        return fail("more parameters than registers");
    if (f->is_vararg && GET_OPCODE(f->code[0]) != OP_VARARGPREP)
        return fail("vararg function without its preparation");
    for (int pc = 0; pc < f->sizecode; pc++) {
        if (!check(pc))
            return false;
    }
    // line information must cover the code and keep the spacing of the
    // absolute entries that line lookups rely on
    if (f->sizelineinfo != 0 && f->sizelineinfo != f->sizecode)
        return fail("bad line information");
    if (f->sizeabslineinfo > 0) {
        if (f->sizelineinfo == 0)
            return fail("bad line information");
        for (int j = 0; j < f->sizeabslineinfo; j++) {
            int p = f->abslineinfo[j].pc;
            // Positions must rise, and entry j may lie no further than MAXIWTHABS * (j + 1), so a
            // lookup that starts from an estimated entry never begins beyond its target.
            if (p < 0 || p >= f->sizecode || (j > 0 && p <= f->abslineinfo[j - 1].pc) ||
                p > MAXIWTHABS * (j + 1))
                return fail("bad line information");
        }
    }
    // The last instruction needs an entry to start from. If the spacing were 128, code of 300
    // instructions would give 299 / 128 - 1 = 1 and so need two entries, while up to 128
    // instructions need none.
    if (f->sizelineinfo != 0 && (f->sizecode - 1) / MAXIWTHABS - 1 >= f->sizeabslineinfo)
        return fail("bad line information");
    for (int j = 0; j < f->sizelocvars; j++) {
        if (f->locvars[j].varname == nullptr)
            return fail("bad local variable name");
    }
    for (int j = 0; j < f->sizep; j++) {
        const Proto* p = f->p[j];
        if (p == nullptr)
            return fail("missing nested function");
        for (int u = 0; u < p->sizeupvalues; u++) {
            const Upvaldesc* up = &p->upvalues[u];
            // A nested function captures either a register or an upvalue of this one, so the index
            // can be checked only from the enclosing side.
            if (up->instack ? !reg(up->idx) : !upv(up->idx))
                return fail("bad upvalue descriptor");
        }
    }
    return true;
}

}  // namespace

// Returns null when f and all functions nested in it pass, else the first reason found. Each
// parent is run before its children, which guarantees that the entries of p are not null when they
// are followed.
const char* luaU_verify(const Proto* f)
{
    Verifier v{f, nullptr};
    if (!v.run())
        return v.why;
    for (int j = 0; j < f->sizep; j++) {
        const char* why = luaU_verify(f->p[j]);
        if (why)
            return why;
    }
    return nullptr;
}

// Loads a chunk whose first signature byte the caller has already consumed. The closure is
// returned still on top of the stack, which keeps it alive, and only after the whole prototype
// tree has been verified.
LClosure* luaU_undump(lua_State* L, ZIO* Z, const char* name)
{
    LoadState S;
    // Only for messages: "@game.lua" is reported as "game.lua", and a name that is itself binary
    // data is not printed.
    if (*name == '@' || *name == '=')
        S.name = name + 1;
    else if (*name == LUA_SIGNATURE[0])
        S.name = "binary string";
    else
        S.name = name;
    S.L = L;
    S.Z = Z;
    S.alt = false;
    checkHeader(&S);
    int nupvalues = loadByte(&S);
    LClosure* cl = luaF_newLclosure(L, nupvalues);
    setclLvalue2s(L, L->top, cl);  // reachable if the collector runs
    luaD_inctop(L);
    cl->p = luaF_newproto(L);
    luaC_objbarrier(L, cl, cl->p);
    loadFunction(&S, cl->p, nullptr);
    // The closure was allocated with the count from the header byte, while the code is checked
    // against the prototype's count, so the two must agree.
    if (cl->nupvalues != cl->p->sizeupvalues)
        error(&S, "upvalue count mismatch");
    const char* why = luaU_verify(cl->p);
    if (why)
        error(&S, why);
    return cl;
}
