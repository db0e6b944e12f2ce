// Lexer of the Lua dialect: Lua 5.4 tokens plus eleven compound-assignment
// tokens ("+=" .. "^="). The parser drives it one token (and at most one
// look-ahead) at a time; every name and string literal is interned in the
// scanner table so equal texts are one object within a compile.
#pragma once

#include "lobject.h"
#include "lzio.h"

#define FIRST_RESERVED 256

// "_ENV", the name of the globals upvalue.
#define LUA_ENV "_ENV"

enum RESERVED {
    // reserved words, in alphabetical order (their string's extra byte is
    // the position 1..22)
    TK_AND = FIRST_RESERVED, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END,
    TK_FALSE, TK_FOR, TK_FUNCTION, TK_GOTO, TK_IF, TK_IN, TK_LOCAL, TK_NIL,
    TK_NOT, TK_OR, TK_REPEAT, TK_RETURN, TK_THEN, TK_TRUE, TK_UNTIL, TK_WHILE,
    // other multi-character symbols
    TK_IDIV, TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_SHL, TK_SHR,
    TK_DBCOLON,
    // token classes
    TK_EOS, TK_FLT, TK_INT, TK_NAME, TK_STRING,
    // compound assignment
    TK_ADDEQ, TK_SUBEQ, TK_MULEQ, TK_DIVEQ, TK_IDIVEQ, TK_MODEQ, TK_SHLEQ,
    TK_SHREQ, TK_BANDEQ, TK_BOREQ, TK_POWEQ
};

#define NUM_RESERVED ((int)(TK_WHILE - FIRST_RESERVED + 1))
#define LAST_TOKEN TK_POWEQ

union SemInfo {
    lua_Number r;
    lua_Integer i;
    TString* ts;
};

struct Token {
    int token;
    SemInfo seminfo;
};

struct FuncState;
struct Dyndata;

struct LexState {
    int current;        // current byte, EOZ at the end
    int linenumber;     // line of the current byte
    int lastline;       // line of the last token consumed
    Token t;            // current token
    Token lookahead;    // look-ahead token (TK_EOS when none)
    FuncState* fs;      // current function being compiled
    lua_State* L;
    ZIO* z;
    Mbuffer* buff;      // text of the current token
    Table* h;           // scanner table: interned strings and constant index
    Dyndata* dyd;       // parser's chunk-wide lists
    TString* source;    // chunk name
    TString* envn;      // "_ENV"
};

void luaX_init(lua_State* L);
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source, int firstchar);
TString* luaX_newstring(LexState* ls, const char* str, size_t l);
void luaX_next(LexState* ls);
int luaX_lookahead(LexState* ls);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* s);
const char* luaX_token2str(LexState* ls, int token);
