// Lexer: tokens of the dialect (compound assignment included), numerals on
// 32-bit numbers, strings and escapes, long brackets and lexical errors.
#include "compiler_support.h"

#include <cmath>

#include "ldo.h"
#include "llex.h"
#include "lparser.h"
#include "lstring.h"
#include "ltable.h"
#include "lzio.h"

using namespace compiler_test;

namespace {

// text is a copy, so it does not depend on the collector keeping the Lua string. i and n stay 0
// unless the token is a TK_INT or a TK_FLT.
struct Tok {
    int token;
    std::string text;  // names and strings
    lua_Integer i = 0;
    lua_Number n = 0;
};

struct ScanJob {
    std::string source;
    std::vector<Tok> toks;
};

// Reader for the ZIO: the first call hands out the whole source, the next one null and size 0 as
// the end. held keeps the bytes alive after the return, so only one scan may run at a time.
const char* readAll(lua_State*, void* ud, size_t* size)
{
    auto* s = static_cast<std::string*>(ud);
    if (s->empty()) {
        *size = 0;
        return nullptr;
    }
    static std::string held;
    held.swap(*s);
    // The swap leaves the text of the previous scan in *s; without clearing it, the next call
    // would hand that out as further input.
    s->clear();
    *size = held.size();
    return held.data();
}

// Must run under lua_pcall, since the lexer raises its errors through the Lua state. The job comes
// in as light userdata at index 1.
int scanAll(lua_State* L)
{
    auto* job = static_cast<ScanJob*>(lua_touserdata(L, 1));
    std::string input = job->source;
    ZIO z;
    luaZ_init(L, &z, readAll, &input);
    Mbuffer buff;
    luaZ_initbuffer(L, &buff);
    struct Guard {
        lua_State* L;
        Mbuffer* b;
        ~Guard() { luaZ_freebuffer(L, b); }
    } guard{L, &buff};
    Dyndata dyd{};
    LexState ls;
    ls.h = luaH_new(L);
    // The lexer anchors the strings it makes in ls.h, and the table itself must be on the stack,
    // or the collector could free both during the scan.
    sethvalue2s(L, L->top, ls.h);
    luaD_inctop(L);
    ls.buff = &buff;
    ls.dyd = &dyd;
    luaX_setinput(L, &ls, &z, luaS_new(L, "=lex"), zgetc(&z));
    for (;;) {
        luaX_next(&ls);
        Tok t{ls.t.token, ""};
        // seminfo is a union, so only the member that belongs to this token may be read. The
        // explicit length keeps zero bytes in the text.
        if (t.token == TK_NAME || t.token == TK_STRING)
            t.text.assign(getstr(ls.t.seminfo.ts), tsslen(ls.t.seminfo.ts));
        if (t.token == TK_INT)
            t.i = ls.t.seminfo.i;
        if (t.token == TK_FLT)
            t.n = ls.t.seminfo.r;
        // TK_EOS is stored before the loop ends, which is why the expected lists finish with it.
        job->toks.push_back(t);
        if (t.token == TK_EOS)
            break;
    }
    return 0;
}

// Scans source; returns "" and fills toks, or the error message.
std::string scan(const std::string& source, std::vector<Tok>* toks)
{
    State s;
    ScanJob job{source, {}};
    lua_pushcfunction(s.L, scanAll);
    lua_pushlightuserdata(s.L, &job);
    int status = lua_pcall(s.L, 1, 0, 0);
    // Copied before the status is looked at, so a caller also gets the tokens that came before an
    // error.
    if (toks)
        *toks = job.toks;
    if (status != LUA_OK) {
        EXPECT_EQ(status, LUA_ERRSYNTAX);
        return lua_tostring(s.L, -1);
    }
    return "";
}

std::vector<int> tokens(const std::string& source)
{
    std::vector<Tok> toks;
    std::string err = scan(source, &toks);
    EXPECT_EQ(err, "") << source;
    std::vector<int> codes;
    for (const Tok& t : toks)
        codes.push_back(t.token);
    return codes;
}

}  // namespace

TEST(CompilerLexer, TokenCodesFollowTheTable)
{
    // Codes below 256 are left to one-character tokens. The 22 words take 256 to 277 and the 11
    // compound assignments 293 to 303, so a token inserted in the middle shifts those after it.
    EXPECT_EQ(TK_AND, 256);
    EXPECT_EQ(TK_WHILE, 277);
    EXPECT_EQ(TK_IDIV, 278);
    EXPECT_EQ(TK_DBCOLON, 287);
    EXPECT_EQ(TK_EOS, 288);
    EXPECT_EQ(TK_STRING, 292);
    EXPECT_EQ(TK_ADDEQ, 293);
    EXPECT_EQ(TK_POWEQ, 303);
}

TEST(CompilerLexer, CompoundTokensAreOneTokenWhenAdjacent)
{
    // x--=1 yields a single name because -- starts a comment before -= can be seen, and the space
    // in a< <=2 leaves < and <= as two tokens. ~ has no compound form, as ~= means not equal.
    struct Case {
        const char* src;
        std::vector<int> want;
    } cases[] = {
        {"x-=1", {TK_NAME, TK_SUBEQ, TK_INT, TK_EOS}},
        {"x--=1", {TK_NAME, TK_EOS}},
        {"a<<=2", {TK_NAME, TK_SHLEQ, TK_INT, TK_EOS}},
        {"a< <=2", {TK_NAME, '<', TK_LE, TK_INT, TK_EOS}},
        {"a ~= b", {TK_NAME, TK_NE, TK_NAME, TK_EOS}},
        {"a+=1", {TK_NAME, TK_ADDEQ, TK_INT, TK_EOS}},
        {"+= -= *= /= //= %= <<= >>= &= |= ^=",
         {TK_ADDEQ, TK_SUBEQ, TK_MULEQ, TK_DIVEQ, TK_IDIVEQ, TK_MODEQ, TK_SHLEQ, TK_SHREQ, TK_BANDEQ,
          TK_BOREQ, TK_POWEQ, TK_EOS}},
        {"// .. ... == >= <= << >> ::",
         {TK_IDIV, TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_SHL, TK_SHR, TK_DBCOLON, TK_EOS}},
        {"+ - * / % ^ & | ~ # < > = ( ) { } [ ] ; : , .",
         {'+', '-', '*', '/', '%', '^', '&', '|', '~', '#', '<', '>', '=', '(', ')', '{', '}', '[', ']',
          ';', ':', ',', '.', TK_EOS}},
        {"and break do else elseif end false for function goto if in local nil not or repeat return then "
         "true until while",
         {TK_AND, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FALSE, TK_FOR, TK_FUNCTION, TK_GOTO, TK_IF,
          TK_IN, TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT, TK_RETURN, TK_THEN, TK_TRUE, TK_UNTIL,
          TK_WHILE, TK_EOS}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokens(c.src), c.want) << c.src;
}

TEST(CompilerLexer, NumeralsAre32Bit)
{
    std::vector<Tok> toks;
    ASSERT_EQ(scan("2147483647 2147483648 0xFFFFFFFF 0x100000001 3.5 1e2 .5 0x1p4 1e100", &toks), "");
    // Nine numerals and the end token. 2147483648 is one above the largest integer and turns into
    // a float.
    ASSERT_EQ(toks.size(), 10u);
    EXPECT_EQ(toks[0].token, TK_INT);
    EXPECT_EQ(toks[0].i, 2147483647);
    EXPECT_EQ(toks[1].token, TK_FLT);
    EXPECT_EQ(toks[1].n, 2147483648.0f);
    EXPECT_EQ(toks[2].token, TK_INT);
    EXPECT_EQ(toks[2].i, -1);
    EXPECT_EQ(toks[3].token, TK_INT);  // hexadecimal wraps modulo 2^32
    EXPECT_EQ(toks[3].i, 1);
    EXPECT_EQ(toks[4].n, 3.5f);
    EXPECT_EQ(toks[5].token, TK_FLT);
    EXPECT_EQ(toks[5].n, 100.0f);
    EXPECT_EQ(toks[6].n, 0.5f);
    EXPECT_EQ(toks[7].n, 16.0f);
    EXPECT_TRUE(std::isinf(toks[8].n));
}

TEST(CompilerLexer, StringsEscapesAndLongBrackets)
{
    struct Case {
        const char* src;
        std::string want;
    } cases[] = {
        {"'a\\tb\\\\'", "a\tb\\"},
        {"\"\\65\\x41\\u{48}\"", "AAH"},
        {"'\\a\\b\\f\\n\\r\\v\\'\\\"'", std::string("\a\b\f\n\r\v'\"")},
        {"'x\\z   \n  y'", "xy"},
        {"'\\u{7FFFFFFF}'", "\xFD\xBF\xBF\xBF\xBF\xBF"},
        {"'a\\\nb'", "a\nb"},
        {"[==[a]]b]=]c]==]", "a]]b]=]c"},
        {"[[\nfirst]]", "first"},
        {"[[a\r\nb\n\rc\rd]]", "a\nb\nc\nd"},
        {"'\\0end'", std::string("\0end", 4)},
    };
    for (const Case& c : cases) {
        std::vector<Tok> toks;
        ASSERT_EQ(scan(c.src, &toks), "") << c.src;
        ASSERT_EQ(toks[0].token, TK_STRING) << c.src;
        EXPECT_EQ(toks[0].text, c.want) << c.src;
    }
}

TEST(CompilerLexer, CommentsAndLineCounting)
{
    EXPECT_EQ(tokens("--[==[ long\ncomment ]==] x -- line\ny --[ not long\nz"),
              (std::vector<int>{TK_NAME, TK_NAME, TK_NAME, TK_EOS}));
    // lines count CR LF as one
    EXPECT_EQ(scan("x\r\n\r\ny = 3e", nullptr), "lex:3: malformed number near '3e'");
    EXPECT_EQ(scan("x\n\r\n\ry = 3e", nullptr), "lex:3: malformed number near '3e'");
}

TEST(CompilerLexer, LexicalErrorsNameTheToken)
{
    // The quoted part is the raw text read so far, with the opening quote and the character that
    // stopped the lexer: \300 is found to be above 255 after its last digit, so the closing quote
    // behind it is shown too.
    struct Case {
        const char* src;
        const char* want;
    } cases[] = {
        {"x = 3e", "lex:1: malformed number near '3e'"},
        {"x = 3x", "lex:1: malformed number near '3x'"},
        {"x = 'abc", "lex:1: unfinished string near <eof>"},
        {"x = 'abc\ny'", "lex:1: unfinished string near ''abc'"},
        {"x = [==[ abc", "lex:1: unfinished long string (starting at line 1) near <eof>"},
        {"--[[ open", "lex:1: unfinished long comment (starting at line 1) near <eof>"},
        {"x = [=x", "lex:1: invalid long string delimiter near '[='"},
        {"x = '\\q'", "lex:1: invalid escape sequence near ''\\q'"},
        {"x = '\\300'", "lex:1: decimal escape too large near ''\\300''"},
        {"x = '\\xZZ'", "lex:1: hexadecimal digit expected near ''\\xZ'"},
        {"x = '\\u{80000000}'", "lex:1: UTF-8 value too large near ''\\u{80000000'"},
        {"x = '\\u12'", "lex:1: missing '{' near ''\\u1'"},
        {"x = '\\u{12'", "lex:1: missing '}' near ''\\u{12''"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan(c.src, nullptr), c.want) << c.src;
}

TEST(CompilerLexer, SyntaxErrorAtCompoundTokenIsUnquoted)
{
    // The parser raises these errors, hence compile() in place of scan().
    State s;
    EXPECT_EQ(compile(s.L, "x = += 1", "=c"), "c:1: unexpected symbol near +=");
    EXPECT_EQ(compile(s.L, "x = 1 +", "=c"), "c:1: unexpected symbol near <eof>");
}
