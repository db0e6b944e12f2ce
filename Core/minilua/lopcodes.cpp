// Opcode property table and opcode names. Entries 84-127 stay zero: such
// opcodes have no properties and no effect.
#include "lopcodes.h"

const lu_byte luaP_opmodes[NUM_OPCODE_VALUES] = {
    //     MM OT IT T  A  mode
    opmode(0, 0, 0, 0, 1, iABC),   // MOVE
    opmode(0, 0, 0, 0, 1, iAsBx),  // LOADI
    opmode(0, 0, 0, 0, 1, iAsBx),  // LOADF
    opmode(0, 0, 0, 0, 1, iABx),   // LOADK
    opmode(0, 0, 0, 0, 1, iABx),   // LOADKX
    opmode(0, 0, 0, 0, 1, iABC),   // LOADBOOL
    opmode(0, 0, 0, 0, 1, iABC),   // LOADNIL
    opmode(0, 0, 0, 0, 1, iABC),   // GETUPVAL
    opmode(0, 0, 0, 0, 0, iABC),   // SETUPVAL
    opmode(0, 0, 0, 0, 1, iABC),   // GETTABUP
    opmode(0, 0, 0, 0, 1, iABC),   // GETTABLE
    opmode(0, 0, 0, 0, 1, iABC),   // GETI
    opmode(0, 0, 0, 0, 1, iABC),   // GETFIELD
    opmode(0, 0, 0, 0, 0, iABC),   // SETTABUP
    opmode(0, 0, 0, 0, 0, iABC),   // SETTABLE
    opmode(0, 0, 0, 0, 0, iABC),   // SETI
    opmode(0, 0, 0, 0, 0, iABC),   // SETFIELD
    opmode(0, 0, 0, 0, 1, iABC),   // NEWTABLE
    opmode(0, 0, 0, 0, 1, iABC),   // SELF
    opmode(0, 0, 0, 0, 1, iABC),   // ADDI
    opmode(0, 0, 0, 0, 1, iABC),   // ADDK
    opmode(0, 0, 0, 0, 1, iABC),   // SUBK
    opmode(0, 0, 0, 0, 1, iABC),   // MULK
    opmode(0, 0, 0, 0, 1, iABC),   // MODK
    opmode(0, 0, 0, 0, 1, iABC),   // POWK
    opmode(0, 0, 0, 0, 1, iABC),   // DIVK
    opmode(0, 0, 0, 0, 1, iABC),   // IDIVK
    opmode(0, 0, 0, 0, 1, iABC),   // BANDK
    opmode(0, 0, 0, 0, 1, iABC),   // BORK
    opmode(0, 0, 0, 0, 1, iABC),   // BXORK
    opmode(0, 0, 0, 0, 1, iABC),   // SHRI
    opmode(0, 0, 0, 0, 1, iABC),   // SHLI
    opmode(0, 0, 0, 0, 1, iABC),   // ADD
    opmode(0, 0, 0, 0, 1, iABC),   // SUB
    opmode(0, 0, 0, 0, 1, iABC),   // MUL
    opmode(0, 0, 0, 0, 1, iABC),   // MOD
    opmode(0, 0, 0, 0, 1, iABC),   // POW
    opmode(0, 0, 0, 0, 1, iABC),   // DIV
    opmode(0, 0, 0, 0, 1, iABC),   // IDIV
    opmode(0, 0, 0, 0, 1, iABC),   // BAND
    opmode(0, 0, 0, 0, 1, iABC),   // BOR
    opmode(0, 0, 0, 0, 1, iABC),   // BXOR
    opmode(0, 0, 0, 0, 1, iABC),   // SHL
    opmode(0, 0, 0, 0, 1, iABC),   // SHR
    opmode(1, 0, 0, 0, 0, iABC),   // MMBIN
    opmode(1, 0, 0, 0, 0, iABC),   // MMBINI
    opmode(1, 0, 0, 0, 0, iABC),   // MMBINK
    opmode(0, 0, 0, 0, 1, iABC),   // UNM
    opmode(0, 0, 0, 0, 1, iABC),   // BNOT
    opmode(0, 0, 0, 0, 1, iABC),   // NOT
    opmode(0, 0, 0, 0, 1, iABC),   // LEN
    opmode(0, 0, 0, 0, 1, iABC),   // CONCAT
    opmode(0, 0, 0, 0, 0, iABC),   // CLOSE
    opmode(0, 0, 0, 0, 0, iABC),   // TBC
    opmode(0, 0, 0, 0, 0, isJ),    // JMP
    opmode(0, 0, 0, 1, 0, iABC),   // EQ
    opmode(0, 0, 0, 1, 0, iABC),   // LT
    opmode(0, 0, 0, 1, 0, iABC),   // LE
    opmode(0, 0, 0, 1, 0, iABC),   // EQK
    opmode(0, 0, 0, 1, 0, iABC),   // EQI
    opmode(0, 0, 0, 1, 0, iABC),   // LTI
    opmode(0, 0, 0, 1, 0, iABC),   // LEI
    opmode(0, 0, 0, 1, 0, iABC),   // GTI
    opmode(0, 0, 0, 1, 0, iABC),   // GEI
    opmode(0, 0, 0, 1, 0, iABC),   // TEST
    opmode(0, 0, 0, 1, 1, iABC),   // TESTSET
    opmode(0, 1, 1, 0, 1, iABC),   // CALL
    opmode(0, 1, 1, 0, 1, iABC),   // TAILCALL
    opmode(0, 0, 1, 0, 0, iABC),   // RETURN
    opmode(0, 0, 0, 0, 0, iABC),   // RETURN0
    opmode(0, 0, 0, 0, 0, iABC),   // RETURN1
    opmode(0, 0, 0, 0, 1, iABx),   // FORLOOP
    opmode(0, 0, 0, 0, 1, iABx),   // FORPREP
    opmode(0, 0, 0, 0, 0, iABx),   // TFORPREP
    opmode(0, 0, 0, 0, 0, iABC),   // TFORCALL
    opmode(0, 0, 0, 0, 1, iABx),   // TFORLOOP
    opmode(0, 0, 1, 0, 0, iABC),   // SETLIST
    opmode(0, 0, 0, 0, 1, iABx),   // CLOSURE
    opmode(0, 1, 0, 0, 1, iABC),   // VARARG
    opmode(0, 0, 1, 0, 1, iABC),   // VARARGPREP
    opmode(0, 0, 0, 0, 0, iAx),    // EXTRAARG
    opmode(0, 0, 0, 0, 1, iABC),   // LOADFALSE
    opmode(0, 0, 0, 0, 1, iABC),   // LFALSESKIP
    opmode(0, 0, 0, 0, 1, iABC),   // LOADTRUE
};

const char* const luaP_opnames[NUM_OPCODES + 1] = {
    "MOVE", "LOADI", "LOADF", "LOADK", "LOADKX", "LOADBOOL", "LOADNIL", "GETUPVAL", "SETUPVAL",
    "GETTABUP", "GETTABLE", "GETI", "GETFIELD", "SETTABUP", "SETTABLE", "SETI", "SETFIELD",
    "NEWTABLE", "SELF", "ADDI", "ADDK", "SUBK", "MULK", "MODK", "POWK", "DIVK", "IDIVK", "BANDK",
    "BORK", "BXORK", "SHRI", "SHLI", "ADD", "SUB", "MUL", "MOD", "POW", "DIV", "IDIV", "BAND", "BOR",
    "BXOR", "SHL", "SHR", "MMBIN", "MMBINI", "MMBINK", "UNM", "BNOT", "NOT", "LEN", "CONCAT",
    "CLOSE", "TBC", "JMP", "EQ", "LT", "LE", "EQK", "EQI", "LTI", "LEI", "GTI", "GEI", "TEST",
    "TESTSET", "CALL", "TAILCALL", "RETURN", "RETURN0", "RETURN1", "FORLOOP", "FORPREP",
    "TFORPREP", "TFORCALL", "TFORLOOP", "SETLIST", "CLOSURE", "VARARG", "VARARGPREP", "EXTRAARG",
    "LOADFALSE", "LFALSESKIP", "LOADTRUE", nullptr,
};
