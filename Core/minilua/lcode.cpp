// Code generator. Registers are allocated in stack order above the active
// variables; jump lists are chained through the jumps' own offsets (NO_JUMP
// ends a list); constants are indexed through the lexer's scanner table.
// Numbers fold with the interpreter's own 32-bit arithmetic.
#include "lcode.h"

#include <math.h>
#include <stdlib.h>

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "llex.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lparser.h"
#include "lstring.h"
#include "ltable.h"
#include "lvm.h"

// A line difference that needs an absolute line entry.
#define LIMLINEDIFF 0x80

// Both fields are NO_JUMP when no jumps are pending, and a jump sits in one list only, so unequal
// fields mean at least one list is in use. A bare EXP_JMP still answers false here, because its
// own jump stays in u.info until someone concatenates it.
#define hasjumps(e) ((e)->t != (e)->f)

namespace {

// Handed out by previousinstruction() when nothing may be merged. Callers compare its opcode first
// and write through the pointer only on a match, which is why casting away const there does no
// harm.
const Instruction invalidInstruction = ~(Instruction)0;

int codeextraarg(FuncState* fs, int a);

// --- Emitting and line information ------------------------------------

void savelineinfo(FuncState* fs, Proto* f, int line)
{
    // Each instruction gets one signed byte holding the difference from the line of the
    // instruction before it. Differences that are too large, and every run of MAXIWTHABS
    // instructions, get a full entry in abslineinfo instead.
    int linedif = line - fs->previousline;
    int pc = fs->pc - 1;  // the instruction just emitted
    if (abs(linedif) >= LIMLINEDIFF || fs->iwthabs++ >= MAXIWTHABS) {
        luaM_growvector(fs->ls->L, f->abslineinfo, fs->nabslineinfo, f->sizeabslineinfo,
                        AbsLineInfo, MAX_INT, "lines");
        f->abslineinfo[fs->nabslineinfo].pc = pc;
        f->abslineinfo[fs->nabslineinfo++].line = line;
        // The byte becomes a marker rather than a difference. removelastlineinfo() relies on it to
        // tell which kind of entry it is undoing.
        linedif = ABSLINEINFO;
        fs->iwthabs = 1;
    }
    luaM_growvector(fs->ls->L, f->lineinfo, pc, f->sizelineinfo, ls_byte, MAX_INT, "opcodes");
    f->lineinfo[pc] = (ls_byte)linedif;
    fs->previousline = line;
}

// Undoes the latest savelineinfo(). It must run while fs->pc still counts the instruction
// concerned, since it finds the entry at fs->pc - 1.
void removelastlineinfo(FuncState* fs)
{
    Proto* f = fs->f;
    int pc = fs->pc - 1;
    if (f->lineinfo[pc] != ABSLINEINFO) {
        fs->previousline -= f->lineinfo[pc];
        fs->iwthabs--;
    } else {
        fs->nabslineinfo--;
        // The marker byte holds no difference, so previousline cannot be restored and is now
        // stale. Pushing the counter past MAXIWTHABS makes the next savelineinfo() ignore the
        // stale value and write a full line.
        fs->iwthabs = MAXIWTHABS + 1;  // force an absolute entry next
    }
}

// The line entry goes first because it is located through fs->pc. Lowering pc before that would
// drop the entry of the wrong instruction.
void removelastinstruction(FuncState* fs)
{
    removelastlineinfo(fs);
    fs->pc--;
}

// The previous instruction, or an invalid one when the current position is
// a jump target (then nothing may be merged into it).
Instruction* previousinstruction(FuncState* fs)
{
    // With lasttarget 7 and pc 7, some jump lands on the next instruction, and merging into
    // code[6] would hide the effect from that path. Once one more instruction is emitted, pc is 8
    // and code[7] may be changed again.
    if (fs->pc > fs->lasttarget)
        return &fs->f->code[fs->pc - 1];
    return const_cast<Instruction*>(&invalidInstruction);
}

// --- Jumps --------------------------------------------------------------

int getjump(FuncState* fs, int pc)
{
    // Offsets count from the instruction after the jump: a jump at 10 with offset 4 leads to 15.
    // While a list is pending, that same field holds the link to the next jump in the list.
    int offset = GETARG_sJ(fs->f->code[pc]);
    if (offset == NO_JUMP)
        return NO_JUMP;
    return pc + 1 + offset;
}

// Serves both to set a final destination and to link a jump to the next one in its list. An offset
// that does not fit the field raises a syntax error instead of being cut off.
void fixjump(FuncState* fs, int pc, int dest)
{
    Instruction* jmp = &fs->f->code[pc];
    int offset = dest - (pc + 1);
    if (!(-OFFSET_sJ <= offset && offset <= MAXARG_sJ - OFFSET_sJ))
        luaX_syntaxerror(fs->ls, "control structure too long");
    SETARG_sJ(*jmp, offset);
}

// A conditional jump is a pair, the test and then the OP_JMP, and lists store the position of the
// jump. This returns the test when there is one, otherwise the jump itself; the pc >= 1 check
// keeps the lookup inside the array.
Instruction* getjumpcontrol(FuncState* fs, int pc)
{
    Instruction* pi = &fs->f->code[pc];
    if (pc >= 1 && testTMode(GET_OPCODE(*(pi - 1))))
        return pi - 1;
    return pi;
}

// Points a TESTSET at reg (or turns it into TEST when no value is needed).
bool patchtestreg(FuncState* fs, int node, int reg)
{
    // The result tells patchlistaux() which target to use: true means this jump is controlled by a
    // TESTSET and so delivers its own value, false means the value has to be loaded elsewhere.
    Instruction* i = getjumpcontrol(fs, node);
    if (GET_OPCODE(*i) != OP_TESTSET)
        return false;
    // Copying a register onto itself is as useless as copying to NO_REG, so both cases become a
    // plain TEST. The k bit is carried over, so the jump condition does not change.
    if (reg != NO_REG && reg != GETARG_B(*i))
        SETARG_A(*i, reg);
    else
        *i = CREATE_ABCk(OP_TEST, GETARG_B(*i), 0, 0, GETARG_k(*i));
    return true;
}

// Used by codenot(): after a 'not', the operand's value is no longer the result, so no jump in the
// list may copy it into a register.
void removevalues(FuncState* fs, int list)
{
    for (; list != NO_JUMP; list = getjump(fs, list))
        patchtestreg(fs, list, NO_REG);
}

// True if at least one jump in the list comes from something other than a TESTSET, such as a
// comparison. Such a jump carries no value, so exp2reg() must emit explicit true and false loads
// for it.
bool needvalue(FuncState* fs, int list)
{
    for (; list != NO_JUMP; list = getjump(fs, list)) {
        if (GET_OPCODE(*getjumpcontrol(fs, list)) != OP_TESTSET)
            return true;
    }
    return false;
}

// Jumps that carry a value into reg go to vtarget, and all others go to dtarget, where the value
// gets loaded.
void patchlistaux(FuncState* fs, int list, int vtarget, int reg, int dtarget)
{
    while (list != NO_JUMP) {
        // The link must be read before fixjump() overwrites the same field with the real
        // destination; otherwise the rest of the list is lost.
        int next = getjump(fs, list);
        if (patchtestreg(fs, list, reg))
            fixjump(fs, list, vtarget);
        else
            fixjump(fs, list, dtarget);
        list = next;
    }
}

// Returns the position of the jump, not of the test, because that is what jump lists hold.
// getjumpcontrol() finds the test one instruction earlier, so nothing may be emitted between the
// two.
int condjump(FuncState* fs, OpCode op, int A, int B, int C, int k)
{
    luaK_codeABCk(fs, op, A, B, C, k);
    return luaK_jump(fs);
}

int codesJ(FuncState* fs, OpCode o, int sj, int k)
{
    unsigned int j = (unsigned int)(sj + OFFSET_sJ);
    return luaK_code(fs, CREATE_sJ(o, j, k));
}

int codeextraarg(FuncState* fs, int a)
{
    return luaK_code(fs, CREATE_Ax(OP_EXTRAARG, a));
}

// --- Registers ------------------------------------------------------------

void freereg(FuncState* fs, int reg)
{
    // Registers below luaY_nvarstack() belong to active local variables and stay allocated.
    // Anything above must be released strictly from the top down, which the assertion checks.
    if (reg >= luaY_nvarstack(fs)) {
        fs->freereg--;
        lua_assert(reg == fs->freereg);
    }
}

// Releases the higher register first to keep stack order: for registers 5 and 6, 6 goes before 5,
// whichever argument holds it.
void freeregs(FuncState* fs, int r1, int r2)
{
    if (r1 > r2) {
        freereg(fs, r1);
        freereg(fs, r2);
    } else {
        freereg(fs, r2);
        freereg(fs, r1);
    }
}

void freeexp(FuncState* fs, expdesc* e)
{
    if (e->k == EXP_NONRELOC)
        freereg(fs, e->u.info);
}

void freeexps(FuncState* fs, expdesc* e1, expdesc* e2)
{
    // An operand that is not in a register becomes -1, which is below any variable level, so
    // freereg() ignores it.
    int r1 = (e1->k == EXP_NONRELOC) ? e1->u.info : -1;
    int r2 = (e2->k == EXP_NONRELOC) ? e2->u.info : -1;
    freeregs(fs, r1, r2);
}

// --- Constants --------------------------------------------------------------

// Adds v to the constant array, reusing an entry found under key in the
// scanner table when it is still this function's equal constant.
int addk(FuncState* fs, TValue* key, TValue* v)
{
    lua_State* L = fs->ls->L;
    Proto* f = fs->f;
    const TValue* idx = luaH_get(fs->ls->h, key);
    // The scanner table also holds entries that are not constant indices, so an entry of another
    // type counts as not found.
    if (ttisinteger(idx)) {
        int k = (int)ivalue(idx);
        // The table is shared by the functions being compiled, so an index may have been stored by
        // another one. It is reused only if it lies within this function's constants and the entry
        // there has the same type tag and value. The tag check matters because 1 and 1.0 compare
        // as equal numbers.
        if (k >= 0 && k < fs->nk && ttypetag(&f->k[k]) == ttypetag(v) && luaV_rawequalobj(&f->k[k], v))
            return k;
    }
    int oldsize = f->sizek;
    int k = fs->nk;
    TValue kv;
    setivalue(&kv, k);
    // idx is the slot returned by luaH_get() above, so the table must not change between the two
    // calls.
    luaH_finishset(L, fs->ls->h, key, idx, &kv);
    luaM_growvector(L, f->k, k, f->sizek, TValue, MAXARG_Ax, "constants");
    // Slots gained by growing are set to nil at once, so the garbage collector never meets
    // uninitialized values in the array.
    while (oldsize < f->sizek)
        setnilvalue(&f->k[oldsize++]);
    setobj(L, &f->k[k], v);
    fs->nk++;
    // The function prototype may already have been marked by the collector when it receives a new
    // object, so the store has to be reported.
    luaC_barrier(L, f, v);
    return k;
}

int stringK(FuncState* fs, TString* s)
{
    TValue o;
    setsvalue(fs->ls->L, &o, s);
    return addk(fs, &o, &o);
}

// Integers are keyed by a light userdata so that 1 and 1.0 stay distinct.
int luaK_intK(FuncState* fs, lua_Integer n)
{
    TValue k, o;
    // Should intptr_t be narrower than lua_Integer, two integers could share a key. The value
    // check in addk() then adds a second constant rather than returning the wrong one.
    setpvalue(&k, (void*)(intptr_t)n);
    setivalue(&o, n);
    return addk(fs, &k, &o);
}

// Lua tables turn a float key with an integral value into an integer key, so 1.0 is filed under 1.
// That cannot clash with the integer constant 1, which luaK_intK() files under a light userdata.
int luaK_numberK(FuncState* fs, lua_Number r)
{
    TValue o;
    setfltvalue(&o, r);
    return addk(fs, &o, &o);
}

int boolF(FuncState* fs)
{
    TValue o;
    setbfvalue(&o);
    return addk(fs, &o, &o);
}

int boolT(FuncState* fs)
{
    TValue o;
    setbtvalue(&o);
    return addk(fs, &o, &o);
}

int nilK(FuncState* fs)
{
    TValue k, v;
    setnilvalue(&v);
    sethvalue(fs->ls->L, &k, fs->ls->h);  // nil cannot be a key
    return addk(fs, &k, &v);
}

// An index too large for Bx moves to an OP_EXTRAARG that must directly follow the OP_LOADKX, so
// the two are emitted together.
void luaK_codek(FuncState* fs, int reg, int k)
{
    if (k <= MAXARG_Bx) {
        luaK_codeABx(fs, OP_LOADK, reg, (unsigned int)k);
    } else {
        luaK_codeABx(fs, OP_LOADKX, reg, 0);
        codeextraarg(fs, k);
    }
}

bool fitsC(lua_Integer i)
{
    // One unsigned comparison covers both ends. With an offset of 127 and a maximum of 255, the
    // range is -127 to 128: -127 becomes 0, while -128 wraps to a huge number and fails.
    return (lua_Unsigned)i + OFFSET_sC <= (lua_Unsigned)MAXARG_C;
}

bool fitsBx(lua_Integer i)
{
    return -OFFSET_sBx <= i && i <= MAXARG_Bx - OFFSET_sBx;
}

// A float with a small integral value is stored in the instruction: 3.0 becomes OP_LOADF with 3. A
// value such as 0.5 fails the exact conversion and goes to the constant array.
void luaK_float(FuncState* fs, int reg, lua_Number f)
{
    lua_Integer fi;
    if (luaV_flttointns(f, &fi, F2Ieq) && fitsBx(fi))
        luaK_codeAsBx(fs, OP_LOADF, reg, (int)fi);
    else
        luaK_codek(fs, reg, luaK_numberK(fs, f));
}

// Replaces only the kind and the value. The jump lists of e are left as they were.
void const2exp(TValue* v, expdesc* e)
{
    switch (ttypetag(v)) {
    case LUA_VNUMINT: e->k = EXP_KINT; e->u.ival = ivalue(v); break;
    case LUA_VNUMFLT: e->k = EXP_KFLT; e->u.nval = fltvalue(v); break;
    case LUA_VFALSE: e->k = EXP_FALSE; break;
    case LUA_VTRUE: e->k = EXP_TRUE; break;
    case LUA_VNIL: e->k = EXP_NIL; break;
    case LUA_VSHRSTR: case LUA_VLNGSTR: e->k = EXP_KSTR; e->u.strval = tsvalue(v); break;
    default: lua_assert(0);
    }
}

TValue* const2val(FuncState* fs, const expdesc* e)
{
    // For EXP_CONST, u.info indexes the actvar array shared through the lexer state, not a
    // register or an entry of this function's constants.
    return &fs->ls->dyd->actvar.arr[e->u.info].k;
}

void str2K(FuncState* fs, expdesc* e)
{
    e->u.info = stringK(fs, e->u.strval);
    e->k = EXP_K;
}

// A numeral: an integer or float constant without jumps.
bool tonumeral(const expdesc* e, TValue* v)
{
    // With pending jumps the final value depends on which path ran, so the expression is not a
    // constant even if its last part is. Callers pass a null v when they only want the answer.
    if (hasjumps(e))
        return false;
    switch (e->k) {
    case EXP_KINT:
        if (v) setivalue(v, e->u.ival);
        return true;
    case EXP_KFLT:
        if (v) setfltvalue(v, e->u.nval);
        return true;
    default:
        return false;
    }
}

bool isKstr(FuncState* fs, expdesc* e)
{
    // The field instructions take the key as a constant index in an operand of limited size and
    // only for short strings. Other string keys are loaded into a register and use the general
    // indexed form.
    return e->k == EXP_K && !hasjumps(e) && e->u.info <= MAXARG_B && ttisshrstring(&fs->f->k[e->u.info]);
}

bool isCint(expdesc* e)
{
    // The unsigned cast turns a negative index into a huge number, so one comparison rejects both
    // negative and too large values.
    return luaK_isKint(e) && (lua_Unsigned)e->u.ival <= (lua_Unsigned)MAXARG_C;
}

bool isSCint(expdesc* e)
{
    return luaK_isKint(e) && fitsC(e->u.ival);
}

// An immediate number for the I comparison forms; *isfloat tells whether
// the source wrote it as a float.
bool isSCnumber(expdesc* e, int* pi, int* isfloat)
{
    // *isfloat is only ever set to 1 here, never cleared, so the caller must start it at 0. The
    // immediate is returned already biased: with an offset of 127, the value 5 comes back as 132.
    lua_Integer i;
    if (e->k == EXP_KINT) {
        i = e->u.ival;
    } else if (e->k == EXP_KFLT && luaV_flttointns(e->u.nval, &i, F2Ieq)) {
        *isfloat = 1;
    } else {
        return false;
    }
    if (!hasjumps(e) && fitsC(i)) {
        *pi = int2sC((int)i);
        return true;
    }
    return false;
}

// --- Putting values in registers ------------------------------------------

int code_loadbool(FuncState* fs, int A, OpCode op)
{
    // The label also keeps later code from merging into the instruction before this load, which a
    // jump would bypass.
    luaK_getlabel(fs);  // the load is a jump target
    return luaK_codeABC(fs, op, A, 0, 0);
}

// Puts the plain value of e into reg without looking at its jump lists; exp2reg() deals with
// those. An EXP_JMP comes back unchanged, because a comparison has no value in a register yet.
void discharge2reg(FuncState* fs, expdesc* e, int reg)
{
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case EXP_NIL:
        luaK_nil(fs, reg, 1);
        break;
    case EXP_FALSE:
        luaK_codeABC(fs, OP_LOADFALSE, reg, 0, 0);
        break;
    case EXP_TRUE:
        luaK_codeABC(fs, OP_LOADTRUE, reg, 0, 0);
        break;
    case EXP_KSTR:
        str2K(fs, e);
        [[fallthrough]];
    case EXP_K:
        luaK_codek(fs, reg, e->u.info);
        break;
    case EXP_KFLT:
        luaK_float(fs, reg, e->u.nval);
        break;
    case EXP_KINT:
        luaK_int(fs, reg, e->u.ival);
        break;
    case EXP_RELOC:
        // The instruction was emitted earlier with a dummy A operand, and its destination is
        // filled in only now that it is known.
        SETARG_A(getinstruction(fs, e), reg);
        break;
    case EXP_NONRELOC:
        if (reg != e->u.info)
            luaK_codeABC(fs, OP_MOVE, reg, e->u.info, 0);
        break;
    default:
        lua_assert(e->k == EXP_JMP);
        return;  // nothing to do
    }
    e->u.info = reg;
    e->k = EXP_NONRELOC;
}

void discharge2anyreg(FuncState* fs, expdesc* e)
{
    if (e->k != EXP_NONRELOC) {
        luaK_reserveregs(fs, 1);
        discharge2reg(fs, e, fs->freereg - 1);
    }
}

// Gives e one final value in reg, whichever path was taken. For a comparison with the test at 4
// and its jump at 5, the false load sits at 6 and the true load at 7. Falling through reaches 6,
// which skips 7, while the true jump is patched to 7. Both paths meet at 8.
void exp2reg(FuncState* fs, expdesc* e, int reg)
{
    discharge2reg(fs, e, reg);
    // The comparison's own jump is taken when the result is true, so it joins the true list before
    // the lists are examined.
    if (e->k == EXP_JMP)
        luaK_concat(fs, &e->t, e->u.info);
    if (hasjumps(e)) {
        int pf = NO_JUMP;  // position of the false load
        int pt = NO_JUMP;  // position of the true load
        if (needvalue(fs, e->t) || needvalue(fs, e->f)) {
            // A value already in reg must jump over both loads. A comparison must not: falling
            // through it means false, and the false load comes next.
            int fj = (e->k == EXP_JMP) ? NO_JUMP : luaK_jump(fs);
            pf = code_loadbool(fs, reg, OP_LFALSESKIP);
            pt = code_loadbool(fs, reg, OP_LOADTRUE);
            luaK_patchtohere(fs, fj);
        }
        int final = luaK_getlabel(fs);
        // Jumps that copy their own value go straight to the end. The others go to the load that
        // matches their list.
        patchlistaux(fs, e->f, final, reg, pf);
        patchlistaux(fs, e->t, final, reg, pt);
    }
    e->f = e->t = NO_JUMP;
    e->u.info = reg;
    e->k = EXP_NONRELOC;
}

// Makes e a constant operand when it fits an RK field.
bool exp2K(FuncState* fs, expdesc* e)
{
    // When the constant's index exceeds MAXINDEXRK, this returns false and leaves e untouched, so
    // the caller can still load it into a register.
    if (hasjumps(e))
        return false;
    int info;
    switch (e->k) {
    case EXP_TRUE: info = boolT(fs); break;
    case EXP_FALSE: info = boolF(fs); break;
    case EXP_NIL: info = nilK(fs); break;
    case EXP_KINT: info = luaK_intK(fs, e->u.ival); break;
    case EXP_KFLT: info = luaK_numberK(fs, e->u.nval); break;
    case EXP_KSTR: info = stringK(fs, e->u.strval); break;
    case EXP_K: info = e->u.info; break;
    default: return false;
    }
    if (info <= MAXINDEXRK) {
        e->k = EXP_K;
        e->u.info = info;
        return true;
    }
    return false;
}

// The result doubles as the k bit of the instruction: 1 when u.info is a constant index, 0 when it
// is a register.
int exp2RK(FuncState* fs, expdesc* e)
{
    if (exp2K(fs, e))
        return 1;
    luaK_exp2anyreg(fs, e);
    return 0;
}

void codeABRK(FuncState* fs, OpCode o, int a, int b, expdesc* ec)
{
    // This must come before u.info is read below, since the call decides what u.info means and may
    // emit a load.
    int k = exp2RK(fs, ec);
    luaK_codeABCk(fs, o, a, b, ec->u.info, k);
}

int jumponcond(FuncState* fs, expdesc* e, int cond)
{
    // An OP_NOT that is still relocatable was the last instruction emitted, so it can be dropped
    // and its operand tested with the opposite condition. 'if not x' then costs one test instead
    // of a negation plus a test.
    if (e->k == EXP_RELOC) {
        Instruction ie = getinstruction(fs, e);
        if (GET_OPCODE(ie) == OP_NOT) {
            removelastinstruction(fs);  // test the operand of the 'not' instead
            return condjump(fs, OP_TEST, GETARG_B(ie), 0, 0, !cond);
        }
    }
    discharge2anyreg(fs, e);
    freeexp(fs, e);
    // The destination stays NO_REG until the jump is patched. patchtestreg() then either fills it
    // in or turns the instruction into a plain TEST.
    return condjump(fs, OP_TESTSET, NO_REG, e->u.info, 0, cond);
}

void negatecondition(FuncState* fs, expdesc* e)
{
    // Flipping k on the test in front of the jump reverses the condition without emitting
    // anything.
    Instruction* pc = getjumpcontrol(fs, e->u.info);
    SETARG_k(*pc, GETARG_k(*pc) ^ 1);
}

void codenot(FuncState* fs, expdesc* e)
{
    switch (e->k) {
    case EXP_NIL: case EXP_FALSE:
        e->k = EXP_TRUE;
        break;
    // Only nil and false count as false in Lua, so the negation of any other constant, including 0
    // and the empty string, is false.
    case EXP_K: case EXP_KFLT: case EXP_KINT: case EXP_KSTR: case EXP_TRUE:
        e->k = EXP_FALSE;
        break;
    case EXP_JMP:
        negatecondition(fs, e);
        break;
    case EXP_RELOC: case EXP_NONRELOC:
        discharge2anyreg(fs, e);
        freeexp(fs, e);
        e->u.info = luaK_codeABC(fs, OP_NOT, 0, e->u.info, 0);
        e->k = EXP_RELOC;
        break;
    default:
        lua_assert(0);
    }
    // Where the operand jumped out as true, its negation is false, and the other way round, so the
    // two lists trade places.
    int temp = e->f;
    e->f = e->t;
    e->t = temp;
    // For 'not (a and b)' the tests would otherwise copy a or b into the result. As plain tests
    // they make exp2reg() load true or false instead.
    removevalues(fs, e->f);
    removevalues(fs, e->t);
}

// --- Operators ----------------------------------------------------------

bool validop(int op, TValue* v1, TValue* v2)
{
    // Rejects folds that would raise an error, which must happen at run time if at all. 3.0 | 1
    // may fold because 3.0 converts exactly, while 3.5 | 1 and any division or modulo by zero are
    // left to the interpreter.
    switch (op) {
    case LUA_OPBAND: case LUA_OPBOR: case LUA_OPBXOR:
    case LUA_OPSHL: case LUA_OPSHR: case LUA_OPBNOT: {
        lua_Integer i;
        return luaV_tointegerns(v1, &i, F2Ieq) && luaV_tointegerns(v2, &i, F2Ieq);
    }
    case LUA_OPDIV: case LUA_OPIDIV: case LUA_OPMOD:
        return nvalue(v2) != 0;
    default:
        return true;
    }
}

// Computes the result at compile time and stores it in e1. On every false return e1 is unchanged,
// so the caller can go on to emit normal code.
bool constfolding(FuncState* fs, int op, expdesc* e1, const expdesc* e2)
{
    TValue v1, v2, res;
    if (!tonumeral(e1, &v1) || !tonumeral(e2, &v2) || !validop(op, &v1, &v2))
        return false;
    if (!luaO_rawarith(fs->ls->L, op, &v1, &v2, &res))
        return false;
    if (ttisinteger(&res)) {
        e1->k = EXP_KINT;
        e1->u.ival = ivalue(&res);
    } else {
        lua_Number n = fltvalue(&res);
        if (luai_numisnan(n) || n == 0)
            return false;  // -0.0 and NaN are computed at run time
        e1->k = EXP_KFLT;
        e1->u.nval = n;
    }
    return true;
}

// Works only while the operators and the opcodes are declared in the same order: the distance from
// base is carried over to op. binopr2TM() depends on the same rule for the metamethod events.
inline OpCode binopr2op(BinOpr opr, BinOpr base, OpCode op)
{
    return (OpCode)(((int)opr - (int)base) + (int)op);
}

inline TMS binopr2TM(BinOpr opr)
{
    return (TMS)(((int)opr - (int)OPR_ADD) + (int)TM_ADD);
}

void codeunexpval(FuncState* fs, OpCode op, expdesc* e, int line)
{
    // The operand register is released before the result is placed, so the result may reuse it.
    // The A operand stays 0 until discharge2reg() chooses the destination.
    int r = luaK_exp2anyreg(fs, e);
    freeexp(fs, e);
    e->u.info = luaK_codeABC(fs, op, 0, r, 0);
    e->k = EXP_RELOC;
    luaK_fixline(fs, line);
}

// Emits a binary instruction with its metamethod instruction after it.
void finishbinexpval(FuncState* fs, expdesc* e1, expdesc* e2, OpCode op, int v2, int flip, int line,
                     OpCode mmop, TMS event)
{
    // v1 is remembered because the operands are released before the metamethod instruction is
    // emitted, and that instruction needs both of them again.
    int v1 = luaK_exp2anyreg(fs, e1);
    int pc = luaK_codeABCk(fs, op, 0, v1, v2, 0);
    freeexps(fs, e1, e2);
    // e1 must point at the operation, not at the metamethod instruction that follows, since this
    // is where the destination is patched later.
    e1->u.info = pc;
    e1->k = EXP_RELOC;
    // luaK_fixline() affects only the latest instruction, so it is called once for each of the
    // two.
    luaK_fixline(fs, line);
    luaK_codeABCk(fs, mmop, v1, v2, event, flip);
    luaK_fixline(fs, line);
}

void codebinexpval(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int line)
{
    OpCode op = binopr2op(opr, OPR_ADD, OP_ADD);
    // e2 is settled first because e1 may still be a numeral. Loading e1 earlier would place that
    // load after e2's pending jumps, and a taken jump would skip it.
    int v2 = luaK_exp2anyreg(fs, e2);
    finishbinexpval(fs, e1, e2, op, v2, 0, line, OP_MMBIN, binopr2TM(opr));
}

void codebini(FuncState* fs, OpCode op, expdesc* e1, expdesc* e2, int flip, int line, TMS event)
{
    int v2 = int2sC((int)e2->u.ival);
    finishbinexpval(fs, e1, e2, op, v2, flip, line, OP_MMBINI, event);
}

void codebinK(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int flip, int line)
{
    TMS event = binopr2TM(opr);
    int v2 = e2->u.info;
    OpCode op = binopr2op(opr, OPR_ADD, OP_ADDK);
    finishbinexpval(fs, e1, e2, op, v2, flip, line, OP_MMBINK, event);
}

// e1 op -e2 as an immediate form (ADDI for '-', SHRI for '<<'); the
// metamethod instruction keeps the original operand.
bool finishbinexpneg(FuncState* fs, expdesc* e1, expdesc* e2, OpCode op, int line, TMS event)
{
    if (!luaK_isKint(e2))
        return false;
    // For 'x - 5' this emits ADDI with -5 and then a metamethod instruction that is corrected to
    // 5. Both signs are checked because the immediate range is not symmetric, and the negation is
    // done unsigned so the smallest integer does not overflow.
    lua_Integer i2 = e2->u.ival;
    if (!(fitsC(i2) && fitsC(-(lua_Unsigned)i2)))
        return false;
    int v2 = (int)i2;
    finishbinexpval(fs, e1, e2, op, int2sC(-v2), 0, line, OP_MMBINI, event);
    // The last instruction emitted is the metamethod one. It gets the positive value back, so a
    // handler sees the operand as written in the source.
    SETARG_B(fs->f->code[fs->pc - 1], int2sC(v2));
    return true;
}

void swapexps(expdesc* e1, expdesc* e2)
{
    expdesc temp = *e1;
    *e1 = *e2;
    *e2 = temp;
}

void codebinNoK(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int flip, int line)
{
    // The flip only pays off with a constant operand. With two registers the original order is
    // restored, so no flip mark is needed.
    if (flip)
        swapexps(e1, e2);  // back to the original order
    codebinexpval(fs, opr, e1, e2, line);
}

void codearith(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int flip, int line)
{
    if (tonumeral(e2, nullptr) && exp2K(fs, e2))
        codebinK(fs, opr, e1, e2, flip, line);
    else
        codebinNoK(fs, opr, e1, e2, flip, line);
}

void codecommutative(FuncState* fs, BinOpr op, expdesc* e1, expdesc* e2, int line)
{
    int flip = 0;
    // '5 + x' becomes 'x + 5' so that the numeral can be an immediate or constant operand. flip =
    // 1 records the exchange for the metamethod call, where the order of operands matters.
    if (tonumeral(e1, nullptr)) {
        swapexps(e1, e2);
        flip = 1;
    }
    if (op == OPR_ADD && isSCint(e2))
        codebini(fs, OP_ADDI, e1, e2, flip, line, TM_ADD);
    else
        codearith(fs, op, e1, e2, flip, line);
}

void codebitwise(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int line)
{
    // A constant left operand always moves right: loading it into a register
    // here would put the load after e2's pending jumps, which skip it.
    int flip = 0;
    if (e1->k == EXP_KINT) {
        swapexps(e1, e2);
        flip = 1;
    }
    if (e2->k == EXP_KINT && exp2K(fs, e2))
        codebinK(fs, opr, e1, e2, flip, line);
    else
        codebinNoK(fs, opr, e1, e2, flip, line);
}

void codeorder(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2)
{
    int r1, r2;
    int im;
    int isfloat = 0;
    OpCode op;
    if (isSCnumber(e2, &im, &isfloat)) {
        r1 = luaK_exp2anyreg(fs, e1);
        r2 = im;
        op = (opr == OPR_LT) ? OP_LTI : OP_LEI;
    } else if (isSCnumber(e1, &im, &isfloat)) {
        // The immediate has to be the second operand, so '5 < x' is emitted as 'x > 5'.
        r1 = luaK_exp2anyreg(fs, e2);
        r2 = im;
        op = (opr == OPR_LT) ? OP_GTI : OP_GEI;
    } else {
        r1 = luaK_exp2anyreg(fs, e1);
        r2 = luaK_exp2anyreg(fs, e2);
        op = (opr == OPR_LT) ? OP_LT : OP_LE;
    }
    freeexps(fs, e1, e2);
    // The jump is taken when the comparison holds. luaK_goiftrue() reverses it when the code needs
    // to continue on true.
    e1->u.info = condjump(fs, op, r1, r2, isfloat, 1);
    e1->k = EXP_JMP;
}

void codeeq(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2)
{
    int r1, r2;
    int im;
    int isfloat = 0;
    OpCode op;
    // luaK_infix() leaves the first operand either in a register or as a constant. Equality is
    // symmetric, so a constant is simply moved to the right with no flip mark.
    if (e1->k != EXP_NONRELOC) {
        lua_assert(e1->k == EXP_K || e1->k == EXP_KINT || e1->k == EXP_KFLT);
        swapexps(e1, e2);
    }
    r1 = luaK_exp2anyreg(fs, e1);
    if (isSCnumber(e2, &im, &isfloat)) {
        op = OP_EQI;
        r2 = im;
    } else if (exp2RK(fs, e2)) {
        op = OP_EQK;
        r2 = e2->u.info;
    } else {
        op = OP_EQ;
        r2 = luaK_exp2anyreg(fs, e2);
    }
    freeexps(fs, e1, e2);
    // 'not equal' has no opcode of its own: it is the equality test with a condition of 0.
    e1->u.info = condjump(fs, op, r1, r2, isfloat, opr == OPR_EQ);
    e1->k = EXP_JMP;
}

void codeconcat(FuncState* fs, expdesc* e1, expdesc* e2, int line)
{
    // Concatenation is right associative, so the inner part has already been emitted. For a..b..c
    // in registers 3 to 5, the inner instruction covers 4 and 5. It is then changed to start at 3
    // with a count of 3, and all operands are joined in one step.
    Instruction* ie2 = previousinstruction(fs);
    if (GET_OPCODE(*ie2) == OP_CONCAT) {  // e2 is a concatenation: extend it
        int n = GETARG_B(*ie2);
        freeexp(fs, e2);
        SETARG_A(*ie2, e1->u.info);
        SETARG_B(*ie2, n + 1);
    } else {
        luaK_codeABC(fs, OP_CONCAT, e1->u.info, 2, 0);
        freeexp(fs, e2);
        luaK_fixline(fs, line);
    }
}

int finaltarget(Instruction* code, int i)
{
    // The limit stops the search when jumps form a cycle, as an empty endless loop can. Stopping
    // early still yields a correct target, just not the final one.
    for (int count = 0; count < 100; count++) {
        Instruction pc = code[i];
        if (GET_OPCODE(pc) != OP_JMP)
            break;
        i += GETARG_sJ(pc) + 1;
    }
    return i;
}

}  // namespace

// --- Public entries -------------------------------------------------------

void luaK_semerror(LexState* ls, const char* msg)
{
    ls->t.token = 0;  // no " near <token>"
    luaX_syntaxerror(ls, msg);
}

int luaK_code(FuncState* fs, Instruction i)
{
    Proto* f = fs->f;
    luaM_growvector(fs->ls->L, f->code, fs->pc, f->sizecode, Instruction, MAX_INT, "opcodes");
    // pc advances before the line is saved because savelineinfo() records the instruction at
    // fs->pc - 1.
    f->code[fs->pc++] = i;
    savelineinfo(fs, f, fs->ls->lastline);
    return fs->pc - 1;
}

int luaK_codeABCk(FuncState* fs, OpCode o, int a, int b, int c, int k)
{
    return luaK_code(fs, CREATE_ABCk(o, a, b, c, k));
}

int luaK_codeABx(FuncState* fs, OpCode o, int a, unsigned int bc)
{
    return luaK_code(fs, CREATE_ABx(o, a, bc));
}

int luaK_codeAsBx(FuncState* fs, OpCode o, int a, int bc)
{
    unsigned int b = (unsigned int)(bc + OFFSET_sBx);
    return luaK_code(fs, CREATE_ABx(o, a, b));
}

// luaK_code() uses the lexer's last line, which for an operator spread over several lines may be
// past the operator. Removing and saving the entry again corrects it, but only for the latest
// instruction.
void luaK_fixline(FuncState* fs, int line)
{
    removelastlineinfo(fs);
    savelineinfo(fs, fs->f, line);
}

void luaK_nil(FuncState* fs, int from, int n)
{
    int l = from + n - 1;
    Instruction* previous = previousinstruction(fs);
    if (GET_OPCODE(*previous) == OP_LOADNIL) {
        int pfrom = GETARG_A(*previous);
        int pl = pfrom + GETARG_B(*previous);
        // Merges when the two ranges overlap or touch. If the previous instruction clears
        // registers 2 and 3 and this call asks for 4 and 5, the old one is widened to start at 2
        // with B = 3. A range starting at 6 would leave a gap and needs its own instruction.
        if ((pfrom <= from && from <= pl + 1) || (from <= pfrom && pfrom <= l + 1)) {
            if (pfrom < from) from = pfrom;
            if (pl > l) l = pl;
            SETARG_A(*previous, from);
            SETARG_B(*previous, l - from);
            return;
        }
    }
    luaK_codeABC(fs, OP_LOADNIL, from, n - 1, 0);
}

int luaK_jump(FuncState* fs)
{
    return codesJ(fs, OP_JMP, NO_JUMP, 0);
}

void luaK_ret(FuncState* fs, int first, int nret)
{
    OpCode op;
    switch (nret) {
    case 0: op = OP_RETURN0; break;
    case 1: op = OP_RETURN1; break;
    default: op = OP_RETURN; break;
    }
    // The count is stored plus one, so LUA_MULTRET, which is -1, becomes 0 and means all values up
    // to the top.
    luaK_codeABC(fs, op, first, nret + 1, 0);
}

int luaK_getlabel(FuncState* fs)
{
    // Recording the position as a jump target stops previousinstruction() from offering the
    // instruction before it for merging.
    fs->lasttarget = fs->pc;
    return fs->pc;
}

void luaK_concat(FuncState* fs, int* l1, int l2)
{
    if (l2 == NO_JUMP)
        return;
    if (*l1 == NO_JUMP) {
        *l1 = l2;
        return;
    }
    // The new list is linked to the end of the old one, so the last jump has to be found first.
    // Its NO_JUMP offset is then replaced by a link to l2.
    int list = *l1;
    int next;
    while ((next = getjump(fs, list)) != NO_JUMP)
        list = next;
    fixjump(fs, list, l2);
}

// For jumps used only for control flow: NO_REG turns each TESTSET into a TEST, and both kinds of
// jump go to the same target.
void luaK_patchlist(FuncState* fs, int list, int target)
{
    lua_assert(target <= fs->pc);
    patchlistaux(fs, list, target, NO_REG, target);
}

void luaK_patchtohere(FuncState* fs, int list)
{
    int hr = luaK_getlabel(fs);
    luaK_patchlist(fs, list, hr);
}

void luaK_checkstack(FuncState* fs, int n)
{
    int newstack = fs->freereg + n;
    // maxstacksize only grows, so it ends up as the largest number of registers the function needs
    // at any moment.
    if (newstack > fs->f->maxstacksize) {
        if (newstack > MAXREGS)
            luaX_syntaxerror(fs->ls, "function or expression needs too many registers");
        fs->f->maxstacksize = (lu_byte)newstack;
    }
}

void luaK_reserveregs(FuncState* fs, int n)
{
    luaK_checkstack(fs, n);
    fs->freereg = (lu_byte)(fs->freereg + n);
}

int luaK_isKint(expdesc* e)
{
    return e->k == EXP_KINT && !hasjumps(e);
}

void luaK_int(FuncState* fs, int reg, lua_Integer i)
{
    if (fitsBx(i))
        luaK_codeAsBx(fs, OP_LOADI, reg, (int)i);
    else
        luaK_codek(fs, reg, luaK_intK(fs, i));
}

int luaK_exp2const(FuncState* fs, const expdesc* e, TValue* v)
{
    // Returns 0 without touching v when the expression has no compile-time value.
    if (hasjumps(e))
        return 0;
    switch (e->k) {
    case EXP_FALSE: setbfvalue(v); return 1;
    case EXP_TRUE: setbtvalue(v); return 1;
    case EXP_NIL: setnilvalue(v); return 1;
    case EXP_KSTR: setsvalue(fs->ls->L, v, e->u.strval); return 1;
    case EXP_CONST: setobj(fs->ls->L, v, const2val(fs, e)); return 1;
    default: return tonumeral(e, v);
    }
}

void luaK_setreturns(FuncState* fs, expdesc* e, int nresults)
{
    // The result count is stored plus one, so LUA_MULTRET becomes 0. A call already has its base
    // register, whereas a vararg expression is told here to write from the first free register on.
    Instruction* pc = &getinstruction(fs, e);
    if (e->k == EXP_CALL) {
        SETARG_C(*pc, nresults + 1);
    } else {
        lua_assert(e->k == EXP_VARARG);
        SETARG_C(*pc, nresults + 1);
        SETARG_A(*pc, fs->freereg);
        luaK_reserveregs(fs, 1);
    }
}

void luaK_setoneret(FuncState* fs, expdesc* e)
{
    if (e->k == EXP_CALL) {
        e->k = EXP_NONRELOC;  // the call leaves its result in its base register
        e->u.info = GETARG_A(getinstruction(fs, e));
    } else if (e->k == EXP_VARARG) {
        // C = 2 means one value. The destination register stays open and is chosen later, as for
        // other relocatable expressions.
        SETARG_C(getinstruction(fs, e), 2);
        e->k = EXP_RELOC;
    }
}

// Turns a variable into a value: afterwards e is a constant, sits in a register, is a pending
// jump, or is an instruction still waiting for its destination.
void luaK_dischargevars(FuncState* fs, expdesc* e)
{
    switch (e->k) {
    case EXP_CONST:
        const2exp(const2val(fs, e), e);
        break;
    case EXP_LOCAL:
        e->u.info = e->u.var.ridx;
        e->k = EXP_NONRELOC;
        break;
    case EXP_UPVAL:
        e->u.info = luaK_codeABC(fs, OP_GETUPVAL, 0, e->u.info, 0);
        e->k = EXP_RELOC;
        break;
    case EXP_INDEXUP:
        e->u.info = luaK_codeABC(fs, OP_GETTABUP, 0, e->u.ind.t, e->u.ind.idx);
        e->k = EXP_RELOC;
        break;
    case EXP_INDEXI:
        // The table register is released before the result gets its place, so the loaded value can
        // reuse it.
        freereg(fs, e->u.ind.t);
        e->u.info = luaK_codeABC(fs, OP_GETI, 0, e->u.ind.t, e->u.ind.idx);
        e->k = EXP_RELOC;
        break;
    case EXP_INDEXSTR:
        freereg(fs, e->u.ind.t);
        e->u.info = luaK_codeABC(fs, OP_GETFIELD, 0, e->u.ind.t, e->u.ind.idx);
        e->k = EXP_RELOC;
        break;
    case EXP_INDEXED:
        // Table and key may have been allocated in either order, so freeregs() sorts out which one
        // is on top.
        freeregs(fs, e->u.ind.t, e->u.ind.idx);
        e->u.info = luaK_codeABC(fs, OP_GETTABLE, 0, e->u.ind.t, e->u.ind.idx);
        e->k = EXP_RELOC;
        break;
    case EXP_VARARG: case EXP_CALL:
        luaK_setoneret(fs, e);
        break;
    default:
        break;
    }
}

void luaK_exp2nextreg(FuncState* fs, expdesc* e)
{
    luaK_dischargevars(fs, e);
    // Releasing the old register first lets a temporary on top of the stack keep its place instead
    // of taking another one.
    freeexp(fs, e);
    luaK_reserveregs(fs, 1);
    exp2reg(fs, e, fs->freereg - 1);
}

int luaK_exp2anyreg(FuncState* fs, expdesc* e)
{
    luaK_dischargevars(fs, e);
    if (e->k == EXP_NONRELOC) {
        if (!hasjumps(e))
            return e->u.info;
        // Settling pending jumps writes to the register. In a temporary that does no harm, but a
        // local variable would be overwritten, so its case falls through to a new register.
        if (e->u.info >= luaY_nvarstack(fs)) {  // not a local: finish it in place
            exp2reg(fs, e, e->u.info);
            return e->u.info;
        }
    }
    luaK_exp2nextreg(fs, e);
    return e->u.info;
}

void luaK_exp2anyregup(FuncState* fs, expdesc* e)
{
    // An upvalue stays unloaded so that luaK_indexed() can still use the form that indexes it
    // directly by a constant string.
    if (e->k != EXP_UPVAL || hasjumps(e))
        luaK_exp2anyreg(fs, e);
}

void luaK_exp2val(FuncState* fs, expdesc* e)
{
    if (hasjumps(e))
        luaK_exp2anyreg(fs, e);
    else
        luaK_dischargevars(fs, e);
}

void luaK_storevar(FuncState* fs, expdesc* var, expdesc* ex)
{
    switch (var->k) {
    case EXP_LOCAL:
        // The temporary is released first because the value is then produced directly in the
        // local's own register, often without an extra move.
        freeexp(fs, ex);
        exp2reg(fs, ex, var->u.var.ridx);
        return;
    case EXP_UPVAL: {
        int e = luaK_exp2anyreg(fs, ex);
        luaK_codeABC(fs, OP_SETUPVAL, e, var->u.info, 0);
        break;
    }
    case EXP_INDEXUP:
        codeABRK(fs, OP_SETTABUP, var->u.ind.t, var->u.ind.idx, ex);
        break;
    case EXP_INDEXI:
        codeABRK(fs, OP_SETI, var->u.ind.t, var->u.ind.idx, ex);
        break;
    case EXP_INDEXSTR:
        codeABRK(fs, OP_SETFIELD, var->u.ind.t, var->u.ind.idx, ex);
        break;
    case EXP_INDEXED:
        codeABRK(fs, OP_SETTABLE, var->u.ind.t, var->u.ind.idx, ex);
        break;
    default:
        lua_assert(0);
    }
    freeexp(fs, ex);
}

void luaK_self(FuncState* fs, expdesc* e, expdesc* key)
{
    luaK_exp2anyreg(fs, e);
    // The object's register is remembered before it is released, because the function slot may
    // take the same one while OP_SELF still has to read it.
    int ereg = e->u.info;
    freeexp(fs, e);
    e->u.info = fs->freereg;  // the function slot
    e->k = EXP_NONRELOC;
    luaK_reserveregs(fs, 2);  // function and 'self'
    codeABRK(fs, OP_SELF, e->u.info, ereg, key);
    freeexp(fs, key);
}

// Makes execution continue here when e is true. The exits for false collect in e->f for the caller
// to patch, and pending true jumps are sent to this point.
void luaK_goiftrue(FuncState* fs, expdesc* e)
{
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case EXP_JMP:
        // A comparison jumps when it holds, but here it must jump when it fails.
        negatecondition(fs, e);
        pc = e->u.info;
        break;
    case EXP_K: case EXP_KFLT: case EXP_KINT: case EXP_KSTR: case EXP_TRUE:
        pc = NO_JUMP;  // always true
        break;
    default:
        pc = jumponcond(fs, e, 0);
        break;
    }
    luaK_concat(fs, &e->f, pc);
    luaK_patchtohere(fs, e->t);
    e->t = NO_JUMP;
}

// The mirror image of luaK_goiftrue(): execution continues here when e is false, and the exits for
// true collect in e->t. A comparison already jumps when true, so it needs no negation.
void luaK_goiffalse(FuncState* fs, expdesc* e)
{
    int pc;
    luaK_dischargevars(fs, e);
    switch (e->k) {
    case EXP_JMP:
        pc = e->u.info;
        break;
    case EXP_NIL: case EXP_FALSE:
        pc = NO_JUMP;  // always false
        break;
    default:
        pc = jumponcond(fs, e, 1);
        break;
    }
    luaK_concat(fs, &e->t, pc);
    luaK_patchtohere(fs, e->f);
    e->f = NO_JUMP;
}

void luaK_indexed(FuncState* fs, expdesc* t, expdesc* k)
{
    if (k->k == EXP_KSTR)
        str2K(fs, k);
    if (t->k == EXP_UPVAL && !isKstr(fs, k)) {
        // A comparison key's jump would skip the upvalue load emitted after
        // it: give the key its value first.
        if (k->k == EXP_JMP)
            luaK_exp2anyreg(fs, k);
        luaK_exp2anyreg(fs, t);  // the upvalue table goes to a register
    }
    if (t->k == EXP_UPVAL) {
        // u.info shares storage with u.ind, so it is copied out before the fields of u.ind are
        // written.
        int temp = t->u.info;
        t->u.ind.t = (lu_byte)temp;
        t->u.ind.idx = (short)k->u.info;
        t->k = EXP_INDEXUP;
    } else {
        // Picks the cheapest access form: a short string constant, then a small non-negative
        // integer, then a key in a register. No load is emitted here; that waits until the
        // expression is read or stored to.
        t->u.ind.t = (lu_byte)((t->k == EXP_LOCAL) ? t->u.var.ridx : t->u.info);
        if (isKstr(fs, k)) {
            t->u.ind.idx = (short)k->u.info;
            t->k = EXP_INDEXSTR;
        } else if (isCint(k)) {
            t->u.ind.idx = (short)k->u.ival;
            t->k = EXP_INDEXI;
        } else {
            t->u.ind.idx = (short)luaK_exp2anyreg(fs, k);
            t->k = EXP_INDEXED;
        }
    }
}

void luaK_prefix(FuncState* fs, UnOpr opr, expdesc* e, int line)
{
    // A dummy second operand, so that unary operators can share constfolding() with the binary
    // ones.
    static const expdesc ef = {EXP_KINT, {0}, NO_JUMP, NO_JUMP};
    luaK_dischargevars(fs, e);
    switch (opr) {
    case OPR_MINUS: case OPR_BNOT:
        if (constfolding(fs, (int)opr + LUA_OPUNM, e, &ef))
            break;
        codeunexpval(fs, opr == OPR_MINUS ? OP_UNM : OP_BNOT, e, line);
        break;
    case OPR_LEN:
        codeunexpval(fs, OP_LEN, e, line);
        break;
    case OPR_NOT:
        codenot(fs, e);
        break;
    default:
        lua_assert(0);
    }
}

// Runs after the first operand is parsed and before the second, whose code will follow. The first
// value must be fixed now, except for numerals, which stay open so that luaK_posfix() can fold
// them or use them as immediates.
void luaK_infix(FuncState* fs, BinOpr op, expdesc* v)
{
    luaK_dischargevars(fs, v);
    switch (op) {
    case OPR_AND:
        luaK_goiftrue(fs, v);
        break;
    case OPR_OR:
        luaK_goiffalse(fs, v);
        break;
    case OPR_CONCAT:
        luaK_exp2nextreg(fs, v);  // operands must be consecutive
        break;
    case OPR_ADD: case OPR_SUB: case OPR_MUL: case OPR_DIV: case OPR_IDIV:
    case OPR_MOD: case OPR_POW: case OPR_BAND: case OPR_BOR: case OPR_BXOR:
    case OPR_SHL: case OPR_SHR:
        if (!tonumeral(v, nullptr))
            luaK_exp2anyreg(fs, v);
        break;
    case OPR_EQ: case OPR_NE:
        if (!tonumeral(v, nullptr))
            exp2RK(fs, v);
        break;
    case OPR_LT: case OPR_LE: case OPR_GT: case OPR_GE: {
        int dummy, dummy2 = 0;
        if (!isSCnumber(v, &dummy, &dummy2))
            luaK_exp2anyreg(fs, v);
        break;
    }
    default:
        lua_assert(0);
    }
}

void luaK_posfix(FuncState* fs, BinOpr opr, expdesc* e1, expdesc* e2, int line)
{
    luaK_dischargevars(fs, e2);
    // Folding comes first because every later path emits code. It works only because luaK_infix()
    // left numerals out of registers.
    if (foldbinop(opr) && constfolding(fs, (int)opr + LUA_OPADD, e1, e2))
        return;
    switch (opr) {
    case OPR_AND:
        lua_assert(e1->t == NO_JUMP);
        // For 'a and b', the false exits of a become false exits of the whole expression. The
        // result then is whatever b yields.
        luaK_concat(fs, &e2->f, e1->f);
        *e1 = *e2;
        break;
    case OPR_OR:
        lua_assert(e1->f == NO_JUMP);
        luaK_concat(fs, &e2->t, e1->t);
        *e1 = *e2;
        break;
    case OPR_CONCAT:
        luaK_exp2nextreg(fs, e2);
        codeconcat(fs, e1, e2, line);
        break;
    case OPR_ADD: case OPR_MUL:
        codecommutative(fs, opr, e1, e2, line);
        break;
    case OPR_SUB:
        if (finishbinexpneg(fs, e1, e2, OP_ADDI, line, TM_SUB))
            break;
        codearith(fs, opr, e1, e2, 0, line);
        break;
    case OPR_DIV: case OPR_IDIV: case OPR_MOD: case OPR_POW:
        codearith(fs, opr, e1, e2, 0, line);
        break;
    case OPR_BAND: case OPR_BOR: case OPR_BXOR:
        codebitwise(fs, opr, e1, e2, line);
        break;
    case OPR_SHL:
        if (isSCint(e1)) {
            swapexps(e1, e2);
            codebini(fs, OP_SHLI, e1, e2, 1, line, TM_SHL);  // I << r
        } else if (finishbinexpneg(fs, e1, e2, OP_SHRI, line, TM_SHL)) {
            // r << I became r >> -I
        } else {
            codebinexpval(fs, opr, e1, e2, line);
        }
        break;
    case OPR_SHR:
        if (isSCint(e2))
            codebini(fs, OP_SHRI, e1, e2, 0, line, TM_SHR);
        else
            codebinexpval(fs, opr, e1, e2, line);
        break;
    case OPR_EQ: case OPR_NE:
        codeeq(fs, opr, e1, e2);
        break;
    case OPR_GT: case OPR_GE:
        // 'a > b' is emitted as 'b < a', so codeorder() handles only the two forms 'less than' and
        // 'less or equal'.
        swapexps(e1, e2);
        codeorder(fs, opr == OPR_GT ? OPR_LT : OPR_LE, e1, e2);
        break;
    case OPR_LT: case OPR_LE:
        codeorder(fs, opr, e1, e2);
        break;
    default:
        lua_assert(0);
    }
}

void luaK_settablesize(FuncState* fs, int pc, int ra, int asize, int hsize)
{
    Instruction* inst = &fs->f->code[pc];
    // The hash size is stored as a rounded-up logarithm plus one, leaving 0 for an empty part: 5
    // entries give 3, stored as 4, which stands for 8 slots.
    int rb = (hsize != 0) ? luaO_ceillog2((unsigned int)hsize) + 1 : 0;
    // With a C maximum of 255, an array size of 600 splits into extra 2 and remainder 88. The slot
    // after pc is overwritten unconditionally, so the caller must have reserved it.
    int extra = asize / (MAXARG_C + 1);
    int rc = asize % (MAXARG_C + 1);
    int k = (extra > 0);
    *inst = CREATE_ABCk(OP_NEWTABLE, ra, rb, rc, k);
    *(inst + 1) = CREATE_Ax(OP_EXTRAARG, extra);
}

void luaK_setlist(FuncState* fs, int base, int nelems, int tostore)
{
    // A stored count of 0 stands for all values up to the top of the stack.
    if (tostore == LUA_MULTRET)
        tostore = 0;
    if (nelems <= MAXARG_C) {
        luaK_codeABC(fs, OP_SETLIST, base, tostore, nelems);
    } else {
        int extra = nelems / (MAXARG_C + 1);
        nelems %= (MAXARG_C + 1);
        luaK_codeABCk(fs, OP_SETLIST, base, tostore, nelems, 1);
        codeextraarg(fs, extra);
    }
    fs->freereg = (lu_byte)(base + 1);  // the list values are consumed
}

// A last pass, run once all jumps have been patched. Before that, the jump offsets may still be
// list links, and whether the function needs closing is not settled.
void luaK_finish(FuncState* fs)
{
    Proto* p = fs->f;
    for (int i = 0; i < fs->pc; i++) {
        Instruction* pc = &p->code[i];
        switch (GET_OPCODE(*pc)) {
        case OP_RETURN0: case OP_RETURN1:
            // The short return forms do not handle closing variables or vararg frames, so in such
            // functions they are changed to the general return and then treated like one.
            if (!(fs->needclose || p->is_vararg))
                break;
            SET_OPCODE(*pc, OP_RETURN);
            [[fallthrough]];
        case OP_RETURN: case OP_TAILCALL:
            if (fs->needclose)
                SETARG_k(*pc, 1);
            // The stored value is numparams + 1, so it differs from 0 even for a vararg function
            // without fixed parameters.
            if (p->is_vararg)
                SETARG_C(*pc, p->numparams + 1);
            break;
        case OP_JMP:
            // A jump that leads to another unconditional jump is pointed at the end of the chain,
            // which saves the steps between.
            fixjump(fs, i, finaltarget(p->code, i));
            break;
        default:
            break;
        }
    }
}
