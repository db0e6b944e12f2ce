// Binary chunks: the writer's standard encoding, loading of both encodings,
// header and format errors, and the after-load verifier on crafted chunks.
#include "compiler_support.h"

#include <cmath>
#include <cstring>

using namespace compiler_test;
using namespace std::string_literals;

namespace {

// Builds chunk bytes by hand, in either encoding.
struct Bytes {
    std::string b;
    // Read by header() alone, so it must be set before that call. The other writers emit the same
    // bytes for either encoding.
    bool alt = false;

    Bytes& byte(int x) { b.push_back((char)(unsigned char)x); return *this; }
    // Writes x in groups of 7 bits, most significant group first, with bit 0x80 set on the last
    // byte only. The buffer is filled from its end because the low group comes out first: 200
    // gives 0x48, then 0x01, and is appended as 01 C8. Ten bytes are enough for a 64-bit size_t.
    Bytes& varint(size_t x)
    {
        unsigned char buf[10];
        int n = 0;
        // The body runs once even for x == 0, so zero still takes one byte, 0x80.
        do {
            buf[9 - n++] = (unsigned char)(x & 0x7f);
            x >>= 7;
        } while (x);
        buf[9] |= 0x80;
        b.append((const char*)buf + 10 - n, (size_t)n);
        return *this;
    }
    // Little-endian whatever the host order is, since the bytes are taken by shifting.
    Bytes& word(uint32_t w) { for (int i = 0; i < 4; i++) byte((int)(w >> (8 * i))); return *this; }
    Bytes& num(float f) { uint32_t w; std::memcpy(&w, &f, 4); return word(w); }
    // The length is stored plus one, which leaves 0 free to mean an absent string. An empty string
    // is written as length 1, and no terminator follows the characters.
    Bytes& str(const std::string& s) { varint(s.size() + 1); b += s; return *this; }
    // In the standard encoding the header takes 24 bytes: signature 0-3, version 4, format 5,
    // check data 6-11, three sizes 12-14, test integer 15-18, test float 19-22 and upvalue count
    // 23. The tests below patch chunks at these fixed offsets. The alternate version takes two
    // bytes, so everything after it moves up by one.
    Bytes& header(int nup = 1)
    {
        b += "\x1bLua";
        if (alt) {
            byte(0x03).byte(0xF8);
        } else {
            byte(0x54);
        }
        byte(0);
        b += "\x19\x93\r\n\x1a\n";
        byte(4).byte(4).byte(4).word(0x5678).num(370.5f);
        return byte(nup);
    }
};

// Main function: vararg, given code and raw constant bytes, one upvalue.
std::string mainChunk(bool alt, const std::vector<Instruction>& code, int nk, const std::string& kbytes,
                      int maxstack = 2, int nupnames = 0, int headerUps = 1)
{
    // The fields must come in exactly the order the loader reads them, since nothing in the chunk
    // names them. nk is written as given and not checked against kbytes, so the caller has to keep
    // the two in step.
    Bytes c;
    c.alt = alt;
    c.header(headerUps);
    c.varint(0);                       // source absent
    c.varint(0).varint(0);             // linedefined, lastlinedefined
    c.byte(0).byte(1).byte(maxstack);  // numparams, is_vararg, maxstacksize
    c.varint(code.size());
    for (Instruction i : code) c.word(i);
    c.varint((size_t)nk);
    c.b += kbytes;
    // The body always declares one upvalue, while headerUps and nupnames can be set to disagree
    // with it. The verifier test uses that to provoke the count errors.
    c.varint(1).byte(1).byte(0).byte(0);  // upvalue _ENV
    c.varint(0);                          // nested functions
    c.varint(0).varint(0).varint(0);      // lines, absolute lines, locals
    c.varint((size_t)nupnames);
    for (int i = 0; i < nupnames; i++) c.str("_ENV");
    return c.b;
}

// VARARGPREP 0; LOADK 0 K[k]; RETURN 0 2 (vararg frame)
std::vector<Instruction> returnConstant(int k)
{
    // B = 2 in RETURN means one result (B - 1). C = 1 is the fixed parameter count plus one; being
    // nonzero, it tells the return that VARARGPREP has shifted the frame.
    return {CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABx(OP_LOADK, 0, k),
            CREATE_ABCk(OP_RETURN, 0, 2, 1, 0)};
}

// Returns an empty string and leaves the loaded function on top of the stack, where topProto,
// dumpTop and lua_pcall pick it up. On failure it pops the message and returns it, so the stack is
// as it was before the call.
std::string load(lua_State* L, const std::string& chunk, const char* name = "=chunk")
{
    int st = luaL_loadbuffer(L, chunk.data(), chunk.size(), name);
    if (st != LUA_OK) {
        EXPECT_EQ(st, LUA_ERRSYNTAX);
        std::string msg = lua_tostring(L, -1);
        lua_pop(L, 1);
        return msg;
    }
    return "";
}

// Writes p in the alternate encoding (integers 35, strings 20 or 36,
// booleans 1 plus a byte) for comparison with the standard one.
void altFunction(Bytes& c, const Proto* p, const TString* psource)
{
    // A nested function whose source is the same string object as its parent's writes it as
    // absent. The main function is passed nullptr as psource, so it writes its own source in full.
    if (p->source == nullptr || p->source == psource) c.varint(0);
    else c.str(std::string(getstr(p->source), tsslen(p->source)));
    c.varint((size_t)p->linedefined).varint((size_t)p->lastlinedefined);
    c.byte(p->numparams).byte(p->is_vararg).byte(p->maxstacksize);
    c.varint((size_t)p->sizecode);
    for (int i = 0; i < p->sizecode; i++) c.word(p->code[i]);
    c.varint((size_t)p->sizek);
    for (int i = 0; i < p->sizek; i++) {
        const TValue* o = &p->k[i];
        switch (ttypetag(o)) {
        case LUA_VNIL: c.byte(0); break;
        case LUA_VFALSE: c.byte(1).byte(0); break;
        // A value other than 1 shows that the loader tests the payload byte for nonzero and does
        // not compare it with 1.
        case LUA_VTRUE: c.byte(1).byte(7); break;
        case LUA_VNUMINT: c.byte(35).word((uint32_t)ivalue(o)); break;
        case LUA_VNUMFLT: c.byte(19).num(fltvalue(o)); break;
        // What remains is taken to be a string. Odd constant indexes get tag 20 and even ones 36,
        // so a constant table with several strings can exercise both tags.
        default: c.byte(i % 2 ? 20 : 36).str(std::string(getstr(tsvalue(o)), tsslen(tsvalue(o)))); break;
        }
    }
    c.varint((size_t)p->sizeupvalues);
    for (int i = 0; i < p->sizeupvalues; i++)
        c.byte(p->upvalues[i].instack).byte(p->upvalues[i].idx).byte(p->upvalues[i].kind);
    c.varint((size_t)p->sizep);
    // Recursion hands down this function's source, against which the child compares its own.
    for (int i = 0; i < p->sizep; i++) altFunction(c, p->p[i], p->source);
    c.varint((size_t)p->sizelineinfo);
    for (int i = 0; i < p->sizelineinfo; i++) c.byte(p->lineinfo[i]);
    c.varint((size_t)p->sizeabslineinfo);
    for (int i = 0; i < p->sizeabslineinfo; i++)
        c.varint((size_t)p->abslineinfo[i].pc).varint((size_t)p->abslineinfo[i].line);
    c.varint((size_t)p->sizelocvars);
    for (int i = 0; i < p->sizelocvars; i++)
        c.str(getstr(p->locvars[i].varname)).varint((size_t)p->locvars[i].startpc).varint((size_t)p->locvars[i].endpc);
    c.varint((size_t)p->sizeupvalues);
    // Names are read without a null check, so p must still carry its debug data; a stripped
    // prototype cannot be passed here.
    for (int i = 0; i < p->sizeupvalues; i++) c.str(getstr(p->upvalues[i].name));
}

// Returns six values: 65 (the sum of i + 1 for i from 1 to 10, or 55 + 10), 'short', 80 (20 times
// the 4 characters of 'long'), true, false and 2.5. Together the code has integer, float and
// string constants, a nested function, a loop and locals.
const char* kProgram =
    "local t = {1, 2.5, 'short', string.rep('long', 20), true, false, nil}\n"
    "local function add(a, b) return a + b end\n"
    "local n = 0 for i = 1, 10 do n += add(i, 1) end\n"
    "return n, t[3], #t[4], t[5], t[6], t[2]";

}  // namespace

TEST(CompilerChunk, DumpLoadsBackUnchanged)
{
    State s;
    ASSERT_EQ(compile(s.L, kProgram, "=prog"), "");
    std::string first = dumpTop(s.L, false);
    ASSERT_EQ(first.substr(0, 5), std::string("\x1bLua\x54", 5));
    EXPECT_EQ(load(s.L, first), "");
    // The reloaded function is now on top, so this dumps the loader's result and not the
    // compiler's. Equal bytes mean that nothing the writer emits was lost or changed on the way.
    std::string second = dumpTop(s.L, false);
    EXPECT_EQ(first, second);  // code, constants, upvalues, nested functions, debug data
    ASSERT_EQ(lua_pcall(s.L, 0, LUA_MULTRET, 0), LUA_OK);
    EXPECT_EQ(lua_tointeger(s.L, -6), 65);
    EXPECT_STREQ(lua_tostring(s.L, -5), "short");
    EXPECT_EQ(lua_tointeger(s.L, -4), 80);
    EXPECT_TRUE(lua_toboolean(s.L, -3));
    EXPECT_FALSE(lua_toboolean(s.L, -2));
    EXPECT_EQ(lua_tonumber(s.L, -1), 2.5f);
}

TEST(CompilerChunk, StrippedChunkLoadsWithoutSource)
{
    State s;
    ASSERT_EQ(compile(s.L, kProgram, "=prog"), "");
    std::string stripped = dumpTop(s.L, true);
    ASSERT_EQ(load(s.L, stripped), "");
    Proto* p = topProto(s.L);
    EXPECT_EQ(p->source, nullptr);
    EXPECT_EQ(p->sizelineinfo, 0);
    EXPECT_EQ(p->sizelocvars, 0);
    // Asking for one result keeps the first of the six, the sum n.
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tointeger(s.L, -1), 65);
}

TEST(CompilerChunk, AlternateEncodingLoadsToTheSamePrototype)
{
    State s;
    ASSERT_EQ(compile(s.L, kProgram, "=prog"), "");
    std::string standard = dumpTop(s.L, false);
    Proto* p = topProto(s.L);
    Bytes alt;
    alt.alt = true;
    // The count in the header has to equal the one in the function body, or the load fails with an
    // upvalue count mismatch.
    alt.header(p->sizeupvalues);
    altFunction(alt, p, nullptr);
    ASSERT_EQ(load(s.L, alt.b), "");
    // Dumping in the standard encoding makes the two comparable: the alternate bytes differ, but
    // the prototype they produce must write out the same.
    EXPECT_EQ(dumpTop(s.L, false), standard);
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tointeger(s.L, -1), 65);
}

TEST(CompilerChunk, AlternateConstantTags)
{
    // kbytes is the single constant, tag first. The first case gives its length explicitly because
    // a plain literal would end at the zero byte. A tag that loads as nil must consume only
    // itself; otherwise the fields after the constant would be read from the wrong place.
    struct Case {
        std::string kbytes;
        int type;
        int boolean;
    } cases[] = {
        {std::string("\x01\x00", 2), LUA_TBOOLEAN, 0},
        {"\x01\x05", LUA_TBOOLEAN, 1},
        {"\x11", LUA_TNIL, 0},   // standard 'true' tag: nil, no payload
        {"\x03", LUA_TNIL, 0},   // standard integer tag
        {"\x63", LUA_TNIL, 0},   // unknown tag
    };
    for (const Case& c : cases) {
        State s;
        ASSERT_EQ(load(s.L, mainChunk(true, returnConstant(0), 1, c.kbytes)), "") << c.kbytes;
        ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);
        EXPECT_EQ(lua_type(s.L, -1), c.type);
        if (c.type == LUA_TBOOLEAN) {
            EXPECT_EQ(lua_toboolean(s.L, -1), c.boolean);
        }
    }
    State s;  // the standard encoding does not know the alternate tags
    // 0x23 is 35, the alternate integer tag. Here it loads as nil with no payload, so the meaning
    // of a tag depends on the version in the header.
    ASSERT_EQ(load(s.L, mainChunk(false, returnConstant(0), 1, "\x23")), "");
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);
    EXPECT_TRUE(lua_isnil(s.L, -1));
}

TEST(CompilerChunk, HeaderAndFormatErrors)
{
    State s;
    // 0x13 is the float tag 19, followed by 0x40280000 in little-endian order. The s suffix keeps
    // the zero bytes inside the literal.
    std::string good = mainChunk(false, returnConstant(0), 1, "\x13\x00\x00\x28\x40"s);  // float 2.625
    ASSERT_EQ(load(s.L, good), "");
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tonumber(s.L, -1), 2.625f);

    // Overwrites bytes in place, so the chunk keeps its length and later offsets stay valid. Byte
    // 0 is left alone in the cases below, because Lua chooses the binary loader by that first
    // character.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string c = good;
        c.replace(at, bytes.size(), bytes);
        return c;
    };
    std::string nan = good;
    float qnan = NAN;
    // Offset 19 is the header's test float. NaN compares unequal to everything, including 370.5.
    std::memcpy(&nan[19], &qnan, 4);
    struct Case {
        std::string chunk;
        const char* reason;
    } cases[] = {
        {good.substr(0, 4), "truncated chunk"},
        {patched(1, "X"), "not a binary chunk"},
        {patched(4, "\x53"), "version mismatch"},
        {patched(4, "\x03\xF7"), "version mismatch"},
        {patched(5, "\x01"), "format mismatch"},
        {patched(8, "\x0B"), "corrupted chunk"},
        {patched(12, "\x08"), "Instruction size mismatch"},
        {patched(13, "\x08"), "lua_Integer size mismatch"},
        {patched(14, "\x02"), "lua_Number size mismatch"},
        {patched(15, "\x79"), "integer format mismatch"},
        {nan, "float format mismatch"},
        {good.substr(0, good.size() - 3), "truncated chunk"},
        {mainChunk(false, returnConstant(0), 1, std::string("\x04\x80", 2)), "bad format for constant string"},
    };
    // The loader turns the chunk name "=chunk" into the prefix "chunk". The two checks after the
    // loop cover a name starting with '@', which loses that character, and one starting with the
    // escape byte, which is reported as "binary string".
    for (const Case& c : cases)
        EXPECT_EQ(load(s.L, c.chunk), std::string("chunk: bad binary format (") + c.reason + ")") << c.reason;
    EXPECT_EQ(load(s.L, good.substr(0, 10), "@main"), "main: bad binary format (truncated chunk)");
    EXPECT_EQ(load(s.L, good.substr(0, 10), "\x1bstring"), "binary string: bad binary format (truncated chunk)");
}

TEST(CompilerChunk, VarintLimits)
{
    State s;
    std::string good = mainChunk(false, returnConstant(0), 1, "\x00"s);
    // linedefined sits right after the absent source (offset 24 + 1)
    std::string big = good;
    // The five groups are 7, 7F, 7F, 7E, 7F and make 2147483519, which is 128 below the largest
    // 32-bit int.
    big.replace(25, 1, std::string("\x07\x7F\x7F\x7E\xFF", 5));
    ASSERT_EQ(load(s.L, big), "");
    EXPECT_EQ(topProto(s.L)->linedefined, 2147483519);
    std::string over = good;
    // With 7F in the fourth group the value is 2147483647. It would still fit an int, but the
    // limit is tested before the last group is added, and the first four groups already equal
    // INT_MAX >> 7.
    over.replace(25, 1, std::string("\x07\x7F\x7F\x7F\xFF", 5));
    EXPECT_EQ(load(s.L, over), "chunk: bad binary format (integer overflow)");
}

TEST(CompilerChunk, CountsPastTheEndFailWithoutHugeAllocations)
{
    State s;
    std::string c = mainChunk(false, returnConstant(0), 1, "\x00"s);
    // code count of 2,000,000,000 followed by three instructions only
    std::string huge = c.substr(0, 28);
    Bytes n;
    n.varint(2000000000);
    huge += n.b + c.substr(29);
    EXPECT_EQ(load(s.L, huge), "chunk: bad binary format (truncated chunk)");
    // a string of 1.5 GB claimed, a few bytes given
    Bytes t;
    // The source string comes right after the header, so this varint is read as its length plus
    // one.
    t.header().varint(1500000000).b += "abc";
    EXPECT_EQ(load(s.L, t.b), "chunk: bad binary format (truncated chunk)");
}

TEST(CompilerChunk, VerifierRejectsCraftedCode)
{
    const std::string k0 = "\x00"s;
    struct Case {
        std::vector<Instruction> code;
        // Names the broken rule in failure output only; it is not compared with the loader's
        // message. Each chunk has one constant (nil), one upvalue, no nested functions and a stack
        // of 2, so register 200, constant 5, upvalue 3 and closure 0 are all out of range.
        const char* what;
    } cases[] = {
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABCk(OP_MOVE, 0, 200, 0, 0),
          CREATE_ABCk(OP_RETURN, 0, 1, 1, 0)}, "register"},
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABx(OP_LOADK, 0, 5), CREATE_ABCk(OP_RETURN, 0, 1, 1, 0)},
         "constant"},
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABCk(OP_GETUPVAL, 0, 3, 0, 0),
          CREATE_ABCk(OP_RETURN, 0, 1, 1, 0)}, "upvalue"},
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABx(OP_CLOSURE, 0, 0), CREATE_ABCk(OP_RETURN, 0, 1, 1, 0)},
         "nested function"},
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_sJ(OP_JMP, OFFSET_sJ + 100, 0),
          CREATE_ABCk(OP_RETURN, 0, 1, 1, 0)}, "jump"},
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABCk(OP_MOVE, 0, 1, 0, 0)}, "falls off the end"},
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABCk(OP_EQ, 0, 1, 0, 0),
          CREATE_ABCk(OP_RETURN, 0, 1, 1, 0)}, "test without its jump"},
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABCk(OP_GETFIELD, 0, 0, 0, 0),
          CREATE_ABCk(OP_RETURN, 0, 1, 1, 0)}, "field key not a string"},
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABCk(OP_CALL, 0, 0, 1, 0),
          CREATE_ABCk(OP_RETURN, 0, 1, 1, 0)}, "open call without open result"},
        {{CREATE_ABCk(OP_VARARGPREP, 0, 0, 0, 0), CREATE_ABCk(OP_RETURN0, 0, 1, 0, 0)}, "vararg frame"},
        {{CREATE_ABCk(OP_MMBIN, 0, 1, TM_ADD, 0), CREATE_ABCk(OP_RETURN, 0, 1, 1, 0)}, "metamethod first"},
    };
    for (const Case& c : cases) {
        State s;
        std::string msg = load(s.L, mainChunk(false, c.code, 1, k0));
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(msg.rfind("chunk: bad binary format (", 0), 0u) << c.what << ": " << msg;
    }
    State s;
    EXPECT_EQ(load(s.L, mainChunk(false, returnConstant(0), 1, k0, 2, 2)),
              "chunk: bad binary format (more upvalue names than upvalues)");
    EXPECT_EQ(load(s.L, mainChunk(false, returnConstant(0), 1, k0, 2, 1, 2)),
              "chunk: bad binary format (upvalue count mismatch)");
    // With one name, one upvalue and a header count of 1 the same chunk loads, so the two errors
    // above come from the counts alone.
    EXPECT_EQ(load(s.L, mainChunk(false, returnConstant(0), 1, k0, 2, 1, 1)), "");
}

TEST(CompilerChunk, VerifierAcceptsEverythingTheCompilerEmits)
{
    // count operands, k-bit constants, B or C of 0 for multiple results,
    // EXTRAARG after NEWTABLE and SETLIST, LOADKX with many constants
    State s;
    std::string many = "local t = {";
    for (int i = 0; i < 300; i++)
        many += std::to_string(i) + ".5,";
    many += "} return t[300], select('#', ...), {...}, (function(...) return ... end)(1, 2)";
    // 140000 distinct strings go past 131071, the largest index that fits the 17-bit Bx of LOADK,
    // so the later ones need LOADKX with an EXTRAARG.
    std::string big = "local t = {";
    for (int i = 0; i < 140000; i++)
        big += "'s" + std::to_string(i) + "',";
    big += "}";
    const char* sources[] = {
        many.c_str(), big.c_str(), kProgram,
        "local a <close> = nil for k, v in pairs({}) do end repeat local z = 1 local f = function() return z end until z",
        "local o = {} function o:m(...) return self, ... end return o:m(1, 2, 3)",
        "local x = 1 x <<= 3 x >>= 1 x //= 2 x %= 3 x ^= 2 x &= 7 x |= 8 x /= 2 return x",
        "goto a ::b:: do return end ::a:: goto b",
    };
    for (const char* src : sources) {
        EXPECT_EQ(compile(s.L, src), "") << src;
        // The functions are compiled but never called. Clearing the stack lets each one be
        // collected before the next source.
        lua_settop(s.L, 0);
    }
}
