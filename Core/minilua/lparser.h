// Compiler state shared by the grammar functions (lparser.cpp) and the code
// generator (lcode.cpp): one FuncState per function being compiled, the
// expression descriptor that keeps a partly compiled expression, and the
// chunk-wide lists of variables, pending gotos and labels.
#pragma once

#include "llimits.h"
#include "lobject.h"
#include "lzio.h"

// Kinds of expression descriptors; the order matters (vkisvar, vkisindexed).
enum expkind {
    EXP_VOID,       // empty list, or a global name still to be resolved
    EXP_NIL,
    EXP_TRUE,
    EXP_FALSE,
    EXP_K,          // info = constant index
    EXP_KFLT,       // nval
    EXP_KINT,       // ival
    EXP_KSTR,       // strval
    EXP_NONRELOC,   // info = register holding the value
    EXP_LOCAL,      // var.ridx = register, var.vidx = index in actvar
    EXP_UPVAL,      // info = upvalue index
    EXP_CONST,      // info = absolute index of a compile-time constant
    EXP_INDEXED,    // ind.t = table register, ind.idx = key register
    EXP_INDEXUP,    // ind.t = upvalue, ind.idx = short-string constant
    EXP_INDEXI,     // ind.t = table register, ind.idx = integer key
    EXP_INDEXSTR,   // ind.t = table register, ind.idx = short-string constant
    EXP_JMP,        // info = the comparison's jump
    EXP_RELOC,      // info = instruction whose A is still to be set
    EXP_CALL,       // info = the call instruction
    EXP_VARARG      // info = the vararg instruction
};

#define vkisvar(k) (EXP_LOCAL <= (k) && (k) <= EXP_INDEXSTR)
#define vkisindexed(k) (EXP_INDEXED <= (k) && (k) <= EXP_INDEXSTR)

struct expdesc {
    expkind k;
    union {
        lua_Integer ival;
        lua_Number nval;
        TString* strval;
        int info;
        struct {
            short idx;
            lu_byte t;
        } ind;
        struct {
            lu_byte ridx;
            unsigned short vidx;
        } var;
    } u;
    int t;  // jumps taken when true
    int f;  // jumps taken when false
};

// Variable kinds
#define VDKREG 0      // regular
#define RDKCONST 1    // <const> in a register
#define RDKTOCLOSE 2  // <close>
#define RDKCTC 3      // compile-time constant: no register, no debug record

struct Vardesc {
    TValue k;          // value of a compile-time constant
    lu_byte kind;
    lu_byte ridx;      // register holding the variable
    short pidx;        // index of its debug record in f->locvars
    TString* name;
};

struct Labeldesc {
    TString* name;
    int pc;            // label position, or the pending jump of a goto
    int line;
    lu_byte nactvar;   // active variables at that point
    lu_byte close;     // goto that must close upvalues
};

struct Labellist {
    Labeldesc* arr;
    int n;
    int size;
};

struct Dyndata {
    struct {
        Vardesc* arr;
        int n;
        int size;
    } actvar;
    Labellist gt;      // pending gotos
    Labellist label;   // active labels
};

struct BlockCnt;
struct LexState;

struct FuncState {
    Proto* f;
    FuncState* prev;
    LexState* ls;
    BlockCnt* bl;
    int pc;             // ncode: next instruction index
    int lasttarget;
    int previousline;
    int nk;
    int np;
    int nabslineinfo;
    int firstlocal;
    int firstlabel;
    short ndebugvars;
    lu_byte nactvar;
    lu_byte nups;
    lu_byte freereg;
    lu_byte iwthabs;
    lu_byte needclose;
};

// Compiler limits of this dialect.
#define MAXVARS 220
#define MAXREGS 254

int luaY_nvarstack(FuncState* fs);
LClosure* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff, Dyndata* dyd, const char* name, int firstchar);
