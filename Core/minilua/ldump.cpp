// Binary chunk writer: the standard encoding (version byte 0x54), with every
// piece handed to the writer as soon as it is formed. The writer runs with
// the Lua lock released; after its first non-zero result nothing more is
// written and that value is the result.
#include <string.h>

#include "lobject.h"
#include "lstate.h"
#include "lundump.h"

namespace {

// One instance lives on the stack of luaU_dump and is passed to every function here. A non-zero
// status sticks and turns later writes into no-ops, so none of the callers has to test for
// failure.
struct DumpState {
    lua_State* L;
    lua_Writer writer;
    void* data;
    int strip;
    int status;
};

// Must be entered with the lock held, since it unlocks first and locks again after the call. Empty
// blocks are skipped, so the writer gets no zero-size call and b may be null when size is 0.
void dumpBlock(DumpState* D, const void* b, size_t size)
{
    if (D->status == 0 && size > 0) {
        lua_unlock(D->L);
        D->status = (*D->writer)(D->L, b, size, D->data);
        lua_lock(D->L);
    }
}

void dumpByte(DumpState* D, int y)
{
    lu_byte x = (lu_byte)y;
    dumpBlock(D, &x, 1);
}

// Varint: 7-bit groups, most significant first, bit 7 set on the last byte.
void dumpSize(DumpState* D, size_t x)
{
    // Rounds up to whole 7-bit groups: an 8-byte size_t needs (64 + 6) / 7 = 10 bytes.
    lu_byte buff[(sizeof(size_t) * 8 + 6) / 7];
    int n = 0;
    const int last = (int)sizeof(buff) - 1;
    // Fills the buffer from its end, low group first. 300 becomes 0x02 0xAC; 0 still passes
    // through once and gives the single byte 0x80.
    do {
        buff[last - n] = (lu_byte)(x & 0x7f);
        n++;
        x >>= 7;
    } while (x != 0);
    buff[last] |= 0x80;
    dumpBlock(D, buff + sizeof(buff) - n, (size_t)n);
}

void dumpInt(DumpState* D, int x)
{
    // Going through unsigned int keeps a negative value from sign-extending to the full width of
    // size_t.
    dumpSize(D, (size_t)(unsigned int)x);
}

void dumpWord(DumpState* D, uint32_t w)
{
    // Shifts fix the order as low byte first, whatever the byte order of the host.
    lu_byte b[4] = {(lu_byte)w, (lu_byte)(w >> 8), (lu_byte)(w >> 16), (lu_byte)(w >> 24)};
    dumpBlock(D, b, 4);
}

void dumpInteger(DumpState* D, lua_Integer x)
{
    dumpWord(D, l_castS2U(x));
}

void dumpNumber(DumpState* D, lua_Number x)
{
    uint32_t w;
    // Copies the bit pattern rather than converting the value, so negative zero and NaN bits
    // survive.
    memcpy(&w, &x, sizeof(w));
    dumpWord(D, w);
}

void dumpString(DumpState* D, const TString* s)
{
    if (s == nullptr) {
        dumpSize(D, 0);
        return;
    }
    size_t size = tsslen(s);
    // The length is stored plus one, leaving 0 to mean no string: an empty string writes 0x81, and
    // "abc" writes 0x84 and then its three bytes.
    dumpSize(D, size + 1);
    dumpBlock(D, getstr(s), size);
}

void dumpCode(DumpState* D, const Proto* f)
{
    dumpInt(D, f->sizecode);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Memory already has the layout dumpWord would produce, so the whole array goes out in one
    // writer call.
    dumpBlock(D, f->code, cast_sizet(f->sizecode) * sizeof(Instruction));
#else
    for (int i = 0; i < f->sizecode; i++)
        dumpWord(D, f->code[i]);
#endif
}

void dumpFunction(DumpState* D, const Proto* f, TString* psource);

void dumpConstants(DumpState* D, const Proto* f)
{
    int n = f->sizek;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) {
        const TValue* o = &f->k[i];
        int tt = ttypetag(o);  // the variant tag, collectable bit cleared
        dumpByte(D, tt);
        switch (tt) {
        case LUA_VNUMFLT: dumpNumber(D, fltvalue(o)); break;
        case LUA_VNUMINT: dumpInteger(D, ivalue(o)); break;
        case LUA_VSHRSTR: case LUA_VLNGSTR: dumpString(D, tsvalue(o)); break;
        default: break;  // nil, false, true: no payload
        }
    }
}

void dumpProtos(DumpState* D, const Proto* f)
{
    int n = f->sizep;
    dumpInt(D, n);
    for (int i = 0; i < n; i++)
        dumpFunction(D, f->p[i], f->source);
}

void dumpUpvalues(DumpState* D, const Proto* f)
{
    int n = f->sizeupvalues;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) {
        dumpByte(D, f->upvalues[i].instack);
        dumpByte(D, f->upvalues[i].idx);
        dumpByte(D, f->upvalues[i].kind);
    }
}

void dumpDebug(DumpState* D, const Proto* f)
{
    // Stripping writes zero counts instead of omitting the sections, so the layout stays the same
    // for a reader.
    int n = D->strip ? 0 : f->sizelineinfo;
    dumpInt(D, n);
    dumpBlock(D, f->lineinfo, cast_sizet(n));
    n = D->strip ? 0 : f->sizeabslineinfo;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) {
        dumpInt(D, f->abslineinfo[i].pc);
        dumpInt(D, f->abslineinfo[i].line);
    }
    n = D->strip ? 0 : f->sizelocvars;
    dumpInt(D, n);
    for (int i = 0; i < n; i++) {
        dumpString(D, f->locvars[i].varname);
        dumpInt(D, f->locvars[i].startpc);
        dumpInt(D, f->locvars[i].endpc);
    }
    n = D->strip ? 0 : f->sizeupvalues;
    dumpInt(D, n);
    for (int i = 0; i < n; i++)
        dumpString(D, f->upvalues[i].name);
}

// Recurses through dumpProtos, which passes this function's source as psource. The order of the
// sections is the file format.
void dumpFunction(DumpState* D, const Proto* f, TString* psource)
{
    if (D->strip || f->source == psource)
        dumpString(D, nullptr);  // same source as the enclosing function
    else
        dumpString(D, f->source);
    dumpInt(D, f->linedefined);
    dumpInt(D, f->lastlinedefined);
    dumpByte(D, f->numparams);
    dumpByte(D, f->is_vararg);
    dumpByte(D, f->maxstacksize);
    dumpCode(D, f);
    dumpConstants(D, f);
    dumpUpvalues(D, f);
    dumpProtos(D, f);
    dumpDebug(D, f);
}

void dumpHeader(DumpState* D)
{
    dumpBlock(D, LUA_SIGNATURE, sizeof(LUA_SIGNATURE) - 1);
    dumpByte(D, LUAC_VERSION);
    dumpByte(D, LUAC_FORMAT);
    dumpBlock(D, LUAC_DATA, sizeof(LUAC_DATA) - 1);
    dumpByte(D, sizeof(Instruction));
    dumpByte(D, sizeof(lua_Integer));
    dumpByte(D, sizeof(lua_Number));
    dumpInteger(D, LUAC_INT);
    dumpNumber(D, LUAC_NUM);
}

}  // namespace

int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip)
{
    DumpState D;
    D.L = L;
    D.writer = w;
    D.data = data;
    D.strip = strip;
    D.status = 0;
    dumpHeader(&D);
    // This count precedes the main function and is written again, as a varint, by dumpUpvalues.
    dumpByte(&D, f->sizeupvalues);
    dumpFunction(&D, f, nullptr);
    return D.status;
}
