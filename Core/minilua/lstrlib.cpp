// The string library: byte functions, format, the pattern matcher and the
// pack formats, on 32-bit integers and floats. Results are built in
// luaL_Buffers, so an error mid-way leaves nothing half-made behind.
// Strings handed out by the C API end with a zero byte, which the matcher
// and the format scanner rely on when they peek one byte past an item.
#include <ctype.h>
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lauxlib.h"
#include "lualib.h"

// Largest string any function here produces or accepts as a size.
static const size_t kMaxSize = (size_t)INT32_MAX;

// Plain char may be signed, while the ctype functions and the byte comparisons below need values
// from 0 to 255, so bytes are converted through this type first.
typedef unsigned char uchar;

// Start position: negative counts from the end, below the start clamps to 1.
static size_t posRelStart(lua_Integer pos, size_t len)
{
    // A positive position is returned unclamped, so the result is at least 1 but may lie past the
    // end; callers compare it with the length or with an end position.
    if (pos > 0) return (size_t)pos;
    if (pos == 0) return 1;
    if (pos < -(lua_Integer)len) return 1;
    // The converted negative wraps around and the unsigned sum wraps back: for length 5 and
    // position -2 this gives 5 - 2 + 1 = 4.
    return len + (size_t)pos + 1;
}

// End position (argument `arg`, default `def`), clamped to [0, len].
static size_t endPos(lua_State* L, int arg, lua_Integer def, size_t len)
{
    // For length 5, an end of 9 becomes 5, -1 becomes 5, and -7 becomes 0. Since start positions
    // are at least 1, an end of 0 makes an empty range.
    lua_Integer pos = luaL_optinteger(L, arg, def);
    if (pos > (lua_Integer)len) return len;
    if (pos >= 0) return (size_t)pos;
    if (pos < -(lua_Integer)len) return 0;
    return len + (size_t)pos + 1;
}

static int str_len(lua_State* L)
{
    size_t l;
    luaL_checklstring(L, 1, &l);
    lua_pushinteger(L, (lua_Integer)l);
    return 1;
}

static int str_sub(lua_State* L)
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    size_t start = posRelStart(luaL_checkinteger(L, 2), l);
    size_t end = endPos(L, 3, -1, l);
    // A start past the string also ends here, because the end is clamped to the length. For
    // "hello" with 2 and -2 the range is 2 to 4, so three bytes from s + 1 are pushed: "ell".
    if (start > end)
        lua_pushliteral(L, "");
    else
        lua_pushlstring(L, s + start - 1, (end - start) + 1);
    return 1;
}

static int str_reverse(lua_State* L)
{
    size_t l;
    luaL_Buffer b;
    const char* s = luaL_checklstring(L, 1, &l);
    char* p = luaL_buffinitsize(L, &b, l);
    // The order of bytes is reversed, not of characters, so a multi-byte UTF-8 character comes out
    // with its bytes turned round.
    for (size_t i = 0; i < l; i++) p[i] = s[l - i - 1];
    luaL_pushresultsize(&b, l);
    return 1;
}

// Shared by lower and upper. Each byte maps to one byte, so the result is as long as the input and
// the buffer can be reserved once.
static int mapBytes(lua_State* L, int (*map)(int))
{
    size_t l;
    luaL_Buffer b;
    const char* s = luaL_checklstring(L, 1, &l);
    char* p = luaL_buffinitsize(L, &b, l);
    for (size_t i = 0; i < l; i++) p[i] = (char)map((uchar)s[i]);
    luaL_pushresultsize(&b, l);
    return 1;
}

static int str_lower(lua_State* L) { return mapBytes(L, tolower); }
static int str_upper(lua_State* L) { return mapBytes(L, toupper); }

static int str_rep(lua_State* L)
{
    size_t l, lsep;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    // Lengths and n are below 2^31, so the 64-bit products and their sum cannot overflow. For "ab"
    // three times with "-" between, the total is 2 * 3 + 1 * 2 = 8, the length of "ab-ab-ab".
    uint64_t total = (uint64_t)l * (uint64_t)n + (uint64_t)lsep * (uint64_t)(n - 1);
    // Without this exit a huge n with empty strings would spin through the loop below while copied
    // stays 0, so a stop request would not be looked at.
    if (total == 0) {  // nothing to copy, however many times
        lua_pushliteral(L, "");
        return 1;
    }
    // A string's length stays below the largest integer, so a result of
    // exactly that size cannot be made either: refuse it before allocating.
    if (total >= kMaxSize) return luaL_error(L, "resulting string too large");
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, (size_t)total);
    size_t copied = 0;  // since the last look at a host's stop request
    // Writes all copies but the last, each followed by the separator; the last one comes after the
    // loop and has none behind it.
    while (n-- > 1) {
        memcpy(p, s, l);
        p += l;
        if (lsep > 0) {
            memcpy(p, sep, lsep);
            p += lsep;
        }
        // Counting bytes rather than rounds makes the check come about once per mebibyte, whether
        // the pieces are tiny or large.
        if ((copied += l + lsep) >= ((size_t)1 << 20)) {
            copied = 0;
            lua_checkstop(L);
        }
    }
    memcpy(p, s, l);
    luaL_pushresultsize(&b, (size_t)total);
    return 1;
}

static int str_byte(lua_State* L)
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer pi = luaL_optinteger(L, 2, 1);
    size_t first = posRelStart(pi, l);
    // The end defaults to the start as given, before it is clamped: a start
    // before the string gives no bytes.
    size_t last = endPos(L, 3, pi, l);
    // With "abc" and a start of -10, first is clamped to 1 but last becomes 0, so no values are
    // returned.
    if (first > last) return 0;
    // After this test the count last - first + 1 fits in an int, which is what a C function
    // returns.
    if (last - first >= (size_t)INT_MAX) return luaL_error(L, "string slice too long");
    int n = (int)(last - first) + 1;
    // Each byte becomes a separate result on the Lua stack, which has only a small guaranteed room
    // unless more is asked for.
    luaL_checkstack(L, n, "string slice too long");
    for (int i = 0; i < n; i++) lua_pushinteger(L, (uchar)s[first + (size_t)i - 1]);
    return n;
}

static int str_char(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, (size_t)n);
    for (int i = 1; i <= n; i++) {
        // The unsigned conversion lets one comparison reject both sides of the range: -1 becomes
        // 4294967295, far above 255.
        lua_Unsigned c = (lua_Unsigned)luaL_checkinteger(L, i);
        luaL_argcheck(L, c <= (lua_Unsigned)UCHAR_MAX, i, "value out of range");
        p[i - 1] = (char)(uchar)c;
    }
    luaL_pushresultsize(&b, (size_t)n);
    return 1;
}

namespace {
// State shared between str_dump and dumpWriter. The buffer is started by the first write and not
// before lua_dump, because a buffer may occupy stack slots and lua_dump expects the function on
// top.
struct DumpState {
    bool started;
    luaL_Buffer b;
};
}  // namespace

static int dumpWriter(lua_State* L, const void* p, size_t size, void* ud)
{
    DumpState* st = (DumpState*)ud;
    if (!st->started) {
        st->started = true;
        luaL_buffinit(L, &st->b);
    }
    luaL_addlstring(&st->b, (const char*)p, size);
    // Zero tells lua_dump to go on; any other value would stop it and come back as its result.
    return 0;
}

static int str_dump(lua_State* L)
{
    DumpState st;
    int strip = lua_toboolean(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);  // the function is on top for lua_dump
    st.started = false;
    if (lua_dump(L, dumpWriter, &st, strip) != 0) return luaL_error(L, "unable to dump given function");
    // If the writer was never called, the buffer is still unset, and luaL_pushresult needs one
    // that has been started.
    if (!st.started) luaL_buffinit(L, &st.b);
    luaL_pushresult(&st.b);
    return 1;
}

// ----------------------------------------------------- string arithmetic

// Pushes the numeric value of argument `arg` when it is a number or a
// complete numeral.
static bool toNumberArg(lua_State* L, int arg)
{
    if (lua_type(L, arg) == LUA_TNUMBER) {
        lua_pushvalue(L, arg);
        return true;
    }
    size_t len;
    const char* s = lua_tolstring(L, arg, &len);
    // lua_stringtonumber returns the size read including the final zero, or 0 on failure, so only
    // len + 1 means the whole string was a numeral. "10" followed by a zero byte and more text
    // stops early and is refused.
    return s != NULL && lua_stringtonumber(L, s) == len + 1;
}

static void tryMetamethod(lua_State* L, const char* event)
{
    // Drops whatever toNumberArg pushed before one of the operands failed, so the two operands are
    // on top again for the error message and the call.
    lua_settop(L, 2);
    // A string as second operand has only the metamethods of this library, which would lead
    // straight back here, so it is refused at once. Nothing was pushed in that case, hence -2 and
    // -1 name the operands; event + 2 skips the underscores, "__add" giving "add".
    if (lua_type(L, 2) == LUA_TSTRING || !luaL_getmetafield(L, 2, event))
        luaL_error(L, "attempt to %s a '%s' with a '%s'", event + 2, luaL_typename(L, -2),
                   luaL_typename(L, -1));
    lua_insert(L, -3);  // metamethod, a, b
    lua_call(L, 2, 1);
}

// When both conversions succeed, the two numbers lie on top in order, and lua_arith replaces them
// with the result, so "10" + 1 gives 11. The second conversion is not tried once the first has
// failed.
static int stringArith(lua_State* L, int op, const char* event)
{
    if (toNumberArg(L, 1) && toNumberArg(L, 2))
        lua_arith(L, op);
    else
        tryMetamethod(L, event);
    return 1;
}

static int arith_add(lua_State* L) { return stringArith(L, LUA_OPADD, "__add"); }
static int arith_sub(lua_State* L) { return stringArith(L, LUA_OPSUB, "__sub"); }
static int arith_mul(lua_State* L) { return stringArith(L, LUA_OPMUL, "__mul"); }
static int arith_mod(lua_State* L) { return stringArith(L, LUA_OPMOD, "__mod"); }
static int arith_pow(lua_State* L) { return stringArith(L, LUA_OPPOW, "__pow"); }
static int arith_div(lua_State* L) { return stringArith(L, LUA_OPDIV, "__div"); }
static int arith_idiv(lua_State* L) { return stringArith(L, LUA_OPIDIV, "__idiv"); }
// Lua passes the operand of a unary minus twice to its metamethod, so the check of two arguments
// in stringArith holds here too.
static int arith_unm(lua_State* L) { return stringArith(L, LUA_OPUNM, "__unm"); }

// ------------------------------------------------------- pattern matching

static const int kMaxCaptures = 32;
// Bounds the nesting of doMatch calls, and with it the C stack a pattern can use.
static const int kMaxMatchDepth = 200;
// Both markers are negative, so they cannot be confused with the length of a closed capture, which
// is zero or more.
static const int kCapUnfinished = -1;
static const int kCapPosition = -2;
static const char kEsc = '%';
// Handed to strpbrk by noSpecials: a pattern with none of these characters can be searched for as
// plain text.
static const char kSpecials[] = "^$*+?.([%-";

namespace {
// What one match attempt shares across its recursion. src_init is the start of the whole subject,
// not of the attempt, so position captures and the look back of '%f' work from any start. The
// three pointers refer into Lua strings, which must stay alive as long as the state is used.
struct MatchState {
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    int matchdepth;  // recursion budget left
    // Entries below level are either open (kCapUnfinished), positions (kCapPosition) or closed
    // with a length; entries from level up are leftovers and must not be read.
    int level;       // captures in use
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[kMaxCaptures];
};
}  // namespace

// Declared early because the repetition and capture functions call it for the rest of the pattern,
// while it calls them.
static const char* doMatch(MatchState* ms, const char* s, const char* p);

// Turns the digit of a back reference into an index, '1' giving 0. '0' gives -1 and is refused, as
// is a capture that is still open, such as the one in "(a%1)".
static int checkCapture(MatchState* ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

// Searches from the newest capture down, so a ')' closes the innermost open one: in "((a)b)" the
// first ')' closes capture 1 and the second closes capture 0.
static int captureToClose(MatchState* ms)
{
    int level = ms->level;
    for (level--; level >= 0; level--)
        if (ms->capture[level].len == kCapUnfinished) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// End of the single-character class starting at p.
static const char* classEnd(MatchState* ms, const char* p)
{
    // The result points just past the class, where a repetition character may stand: for "%a+" and
    // for "[%]x]+" it points at the '+'. Only the extent is found here; what the class means is
    // left to singleMatch.
    char c = *p++;
    if (c == kEsc) {
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        // A '^' here belongs to the set's syntax, so it is passed before the loop; that way a ']'
        // right after it still counts as a member.
        if (*p == '^') p++;
        do {  // up to the closing ']'; the first character is never it
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEsc && p < ms->p_end) p++;  // an escaped character, e.g. '%]'
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

static bool matchClass(int c, int cl)
{
    bool res;
    // The lower-case letter picks the test, and an upper-case one inverts the answer at the end:
    // for 'D' and the byte '7', isdigit is true, so the result is false.
    switch (tolower(cl)) {
        case 'a': res = isalpha(c); break;
        case 'c': res = iscntrl(c); break;
        case 'd': res = isdigit(c); break;
        case 'g': res = isgraph(c); break;
        case 'l': res = islower(c); break;
        case 'p': res = ispunct(c); break;
        case 's': res = isspace(c); break;
        case 'u': res = isupper(c); break;
        case 'w': res = isalnum(c); break;
        case 'x': res = isxdigit(c); break;
        case 'z': res = (c == 0); break;
        // An escaped character that names no class stands for itself, so "%." matches only a dot.
        default: return cl == c;
    }
    return isupper(cl) ? !res : res;
}

// p at '[', ec at the closing ']'.
static bool matchBracketClass(int c, const char* p, const char* ec)
{
    // The answer to give as soon as a member matches. For a set beginning with '^' it is false,
    // and running out of members then gives true.
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        // An escape is tested before a range, so "%d" or "%]" works inside a set and the escaped
        // character does not become the start of a range.
        if (*p == kEsc) {
            p++;
            if (matchClass(c, (uchar)*p)) return sig;
        } else if (*(p + 1) == '-' && (p + 2 < ec)) {
            // Moves p to the upper end of the range, leaving the lower one at p - 2. A '-' just
            // before the closing ']' fails the p + 2 < ec test and is an ordinary member, so
            // "[a-]" matches 'a' and '-'.
            p += 2;
            if ((uchar)*(p - 2) <= c && c <= (uchar)*p) return sig;
        } else if ((uchar)*p == c) {
            return sig;
        }
    }
    return !sig;
}

static bool singleMatch(MatchState* ms, const char* s, const char* p, const char* ep)
{
    // At the end of the subject no class matches, not even '.', and this test also stops the
    // repetition loops of maxExpand and minExpand.
    if (s >= ms->src_end) return false;
    int c = (uchar)*s;
    switch (*p) {
        case '.': return true;
        case kEsc: return matchClass(c, (uchar)*(p + 1));
        // classEnd returned the position after the set, so ep - 1 is its closing ']'.
        case '[': return matchBracketClass(c, p, ep - 1);
        default: return (uchar)*p == c;
    }
}

static const char* matchBalance(MatchState* ms, const char* s, const char* p)
{
    // p must have both delimiters before the end of the pattern, as the code below reads *p and
    // *(p + 1).
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->src_end || *s != *p) return NULL;
    char open = *p, close = *(p + 1);
    // For "%b()" on "(a(b)c)d" the depth runs 1, 2, 1, 0 and the result points at 'd'. The closing
    // character is tested first, so with two equal delimiters the next one ends the match.
    int depth = 1;
    while (++s < ms->src_end) {
        if (*s == close) {
            if (--depth == 0) return s + 1;
        } else if (*s == open) {
            depth++;
        }
    }
    return NULL;
}

// A host's stop request is looked at where matching can go on for minutes:
// at each try of a repetition and each start position.
static inline void lookForStop(MatchState* ms)
{
    // A relaxed load costs little in these hot loops; the real check is made only when the flag is
    // set.
    if (lua_stoprequested.load(std::memory_order_relaxed)) [[unlikely]]
        lua_checkstop(ms->L);
}

static const char* maxExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    // Counts how many characters in a row fit the class, then gives them back one at a time. For
    // "a*ab" on "aaab", i is 3; the rest "ab" fails there, then matches at i = 2.
    ptrdiff_t i = 0;
    while (singleMatch(ms, s + i, p, ep)) i++;
    while (i >= 0) {  // try the longest repetition first
        lookForStop(ms);
        const char* res = doMatch(ms, s + i, ep + 1);
        if (res) return res;
        i--;
    }
    return NULL;
}

static const char* minExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        lookForStop(ms);
        // The rest of the pattern is tried before another character is taken, so the shortest
        // repetition wins: "<.->" on "<a><b>" stops at the first '>'. The loop ends in failure
        // when the next character does not fit or the subject is used up.
        const char* res = doMatch(ms, s, ep + 1);
        if (res != NULL) return res;
        if (!singleMatch(ms, s, p, ep)) return NULL;
        s++;
    }
}

static const char* startCapture(MatchState* ms, const char* s, const char* p, int what)
{
    int level = ms->level;
    if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    // Holds one of the two markers: an open capture gets its length later in endCapture, while a
    // position capture is complete as it is.
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* res = doMatch(ms, s, p);
    // On failure the caller may go on with another way to match, which must find the same captures
    // as before. On success they stay, for pushCaptures to read.
    if (res == NULL) ms->level--;  // undo the capture
    return res;
}

static const char* endCapture(MatchState* ms, const char* s, const char* p)
{
    int l = captureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = doMatch(ms, s, p);
    // Opens the capture again so that a later try can close it elsewhere. For "(a-)b" on "aab" it
    // is closed at lengths 0 and 1, reopened each time, and kept at length 2.
    if (res == NULL) ms->capture[l].len = kCapUnfinished;
    return res;
}

static const char* matchCapture(MatchState* ms, const char* s, int l)
{
    l = checkCapture(ms, l);
    // A position capture has the length -2, which becomes a huge size here; the room test then
    // fails and the back reference matches nothing. An empty capture matches anywhere.
    size_t len = (size_t)ms->capture[l].len;
    if ((size_t)(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return NULL;
}

// Matches pattern p against the subject from s; returns the end of the
// match or null. Each level of recursion spends one unit of matchdepth.
static const char* doMatch(MatchState* ms, const char* s, const char* p)
{
    // Each entry takes one unit and the exit at done returns it, so the count follows the nesting,
    // not the number of calls. With 200 units the 201st nested call raises the error.
    if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
    for (;;) {
        // The pattern ends by its length, not at a zero byte, so it may contain zeros. Reaching
        // the end is success, with s as the end of the match.
        if (p == ms->p_end) break;
        bool plain = false;
        switch (*p) {
            case '(':
                // "()" captures a position and skips both parentheses; any other '(' opens a
                // capture. After either, the nested call has matched the whole rest of the
                // pattern, so there is nothing left to do here but leave.
                if (*(p + 1) == ')')
                    s = startCapture(ms, s, p + 2, kCapPosition);
                else
                    s = startCapture(ms, s, p + 1, kCapUnfinished);
                goto done;
            case ')':
                s = endCapture(ms, s, p + 1);
                goto done;
            case '$':
                if ((p + 1) != ms->p_end) {
                    plain = true;  // a '$' inside the pattern is an ordinary character
                    break;
                }
                s = (s == ms->src_end) ? s : NULL;
                goto done;
            case kEsc:
                switch (*(p + 1)) {
                    case 'b':
                        s = matchBalance(ms, s, p + 2);
                        if (s != NULL) {
                            // Skips '%', 'b' and the two delimiters, and goes on in the loop
                            // without spending recursion.
                            p += 4;
                            continue;
                        }
                        goto done;
                    case 'f': {
                        p += 2;
                        if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                        const char* ep = classEnd(ms, p);
                        // A frontier is a place where the byte before is outside the set and the
                        // next one inside it. Both edges of the subject count as a zero byte, so
                        // "%f[%w]" can match at the very start. No text is consumed: s stays as it
                        // is.
                        int previous = (s == ms->src_init) ? '\0' : (uchar)*(s - 1);
                        int current = (s < ms->src_end) ? (uchar)*s : '\0';
                        if (!matchBracketClass(previous, p, ep - 1) && matchBracketClass(current, p, ep - 1)) {
                            p = ep;
                            continue;
                        }
                        s = NULL;
                        goto done;
                    }
                    case '0': case '1': case '2': case '3': case '4':
                    case '5': case '6': case '7': case '8': case '9':
                        s = matchCapture(ms, s, (uchar)*(p + 1));
                        if (s != NULL) {
                            p += 2;
                            continue;
                        }
                        goto done;
                    default:
                        plain = true;
                        break;
                }
                break;
            default:
                plain = true;
                break;
        }
        if (plain) {
            // Common path for an ordinary character, '.', a class or a set: ep is the place of a
            // possible repetition character. At the end of the pattern it is the zero terminator,
            // which selects the default case below.
            const char* ep = classEnd(ms, p);
            if (!singleMatch(ms, s, p, ep)) {
                if (*ep == '*' || *ep == '?' || *ep == '-') {  // zero repetitions are fine
                    p = ep + 1;
                    continue;
                }
                s = NULL;
                goto done;
            }
            switch (*ep) {
                case '?': {
                    // Tries to use the character first and falls back to leaving it out: for
                    // "a?ab" on "ab" the optional 'a' is taken, the rest fails, and the match
                    // succeeds without it.
                    const char* res = doMatch(ms, s + 1, ep + 1);
                    if (res != NULL) {
                        s = res;
                        goto done;
                    }
                    p = ep + 1;
                    continue;
                }
                // The first repetition has just been matched, so the count starts after it and
                // falling back to zero more still leaves one.
                case '+': s = maxExpand(ms, s + 1, p, ep); goto done;
                case '*': s = maxExpand(ms, s, p, ep); goto done;
                case '-': s = minExpand(ms, s, p, ep); goto done;
                default:
                    // A single item without repetition advances in the loop, so a long plain
                    // pattern does not use up matchdepth.
                    s++;
                    p = ep;
                    continue;
            }
        }
    }
done:
    ms->matchdepth++;
    return s;
}

// Capture i as a value; with no captures, capture 0 is the whole match s..e.
static size_t getOneCapture(MatchState* ms, int i, const char* s, const char* e, const char** cap)
{
    // With no captures, capture 0 stands for the whole match, so "%1" in a replacement works
    // without parentheses; a higher index is an error.
    if (i >= ms->level) {
        if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        *cap = s;
        return (size_t)(e - s);
    }
    // The result is the length, or kCapPosition converted to size_t. In the second case the
    // position is already on the stack, so the caller must not push *cap. A position counts from 1
    // at src_init.
    ptrdiff_t capl = ms->capture[i].len;
    *cap = ms->capture[i].init;
    if (capl == kCapUnfinished)
        luaL_error(ms->L, "unfinished capture");
    else if (capl == kCapPosition)
        lua_pushinteger(ms->L, (lua_Integer)((ms->capture[i].init - ms->src_init) + 1));
    return (size_t)capl;
}

static void pushOneCapture(MatchState* ms, int i, const char* s, const char* e)
{
    const char* cap;
    // Converting back to a signed type makes the marker -2 readable again before it is compared.
    ptrdiff_t l = (ptrdiff_t)getOneCapture(ms, i, s, e, &cap);
    if (l != kCapPosition) lua_pushlstring(ms->L, cap, (size_t)l);
    // a position capture was pushed by getOneCapture
}

static int pushCaptures(MatchState* ms, const char* s, const char* e)
{
    // Without captures the whole match is pushed, but only if s is given. strFindAux passes a null
    // s for find, which has already pushed the two positions.
    int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++) pushOneCapture(ms, i, s, e);
    return nlevels;
}

// True when the pattern has no special characters (zeros included).
static bool noSpecials(const char* p, size_t l)
{
    // strpbrk and strlen stop at a zero byte, so the pattern is checked piece by piece. For an
    // 'a', a zero and a '.', the first piece is clean of specials, upto becomes 2, and the '.' is
    // found in the second.
    size_t upto = 0;
    do {
        if (strpbrk(p + upto, kSpecials)) return false;
        upto += strlen(p + upto) + 1;  // past the zero byte
    } while (upto <= l);
    return true;
}

static const char* memFind(const char* s1, size_t l1, const char* s2, size_t l2)
{
    // An empty text is found at once, at the start of the search area.
    if (l2 == 0) return s1;
    if (l2 > l1) return NULL;
    const char* init;
    l2--;  // the first character is found by memchr
    // From here l1 counts the possible start positions: searching 2 bytes in 5 leaves 4. It stays
    // in step with s1, so memcmp below cannot read past the subject.
    l1 = l1 - l2;
    while (l1 > 0 && (init = (const char*)memchr(s1, *s2, l1)) != NULL) {
        init++;
        if (memcmp(init, s2 + 1, l2) == 0) return init - 1;
        // init is one past the failed first character, so the search resumes right behind it with
        // that many fewer starts.
        l1 -= (size_t)(init - s1);
        s1 = init;
    }
    return NULL;
}

// Sets what stays the same for the whole operation. level is not set here, so reprepState must run
// before the first doMatch.
static void prepState(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
{
    ms->L = L;
    ms->matchdepth = kMaxMatchDepth;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
}

static void reprepState(MatchState* ms)
{
    // Each start position begins with no captures and the full recursion budget, so one failed try
    // does not use up that of the next.
    ms->level = 0;
    ms->matchdepth = kMaxMatchDepth;
    lookForStop(ms);
}

static int strFindAux(lua_State* L, bool find)
{
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = posRelStart(luaL_optinteger(L, 3, 1), ls) - 1;
    // init counts from 0 here. A start equal to the length is allowed, because an empty match can
    // stand at the end of the subject.
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    // Plain search is a shortcut for find only: match returns text and goes through the matcher.
    // Such a pattern has no captures, so the two positions are the whole result.
    if (find && (lua_toboolean(L, 4) || noSpecials(p, lp))) {
        const char* s2 = memFind(s + init, ls - init, p, lp);
        if (s2) {
            lua_pushinteger(L, (lua_Integer)((s2 - s) + 1));
            // The end is the last matched byte, counted from 1: "ll" in "hello" is found at offset
            // 2, giving 3 and 4.
            lua_pushinteger(L, (lua_Integer)((s2 - s) + (ptrdiff_t)lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char* s1 = s + init;
        // The '^' is taken off before matching, and the loop then makes a single try. It ties the
        // match to the start position given, not to the start of the subject.
        bool anchor = (*p == '^');
        if (anchor) {
            p++;
            lp--;
        }
        prepState(&ms, L, s, ls, p, lp);
        // The start also takes the value src_end, so an empty match at the very end is found.
        do {
            reprepState(&ms);
            const char* res = doMatch(&ms, s1, p);
            if (res != NULL) {
                if (find) {
                    lua_pushinteger(L, (lua_Integer)((s1 - s) + 1));
                    lua_pushinteger(L, (lua_Integer)(res - s));
                    return pushCaptures(&ms, NULL, 0) + 2;
                }
                return pushCaptures(&ms, s1, res);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    luaL_pushfail(L);
    return 1;
}

static int str_find(lua_State* L) { return strFindAux(L, true); }
static int str_match(lua_State* L) { return strFindAux(L, false); }

namespace {
// Lives in a userdata that is the third upvalue of the iterator. Its pointers refer into the two
// strings held as the first two upvalues, so they stay valid between calls.
struct GMatchState {
    const char* src;        // where the next search starts
    const char* p;          // the pattern
    const char* lastmatch;  // end of the last match, to skip empty repeats there
    MatchState ms;
};
}  // namespace

static int gmatchStep(lua_State* L)
{
    GMatchState* gm = (GMatchState*)lua_touserdata(L, lua_upvalueindex(3));
    gm->ms.L = L;  // the iterator may run in another coroutine than gmatch did
    for (const char* src = gm->src; src <= gm->ms.src_end; src++) {
        reprepState(&gm->ms);
        const char* e = doMatch(&gm->ms, src, gm->p);
        // Refusing a match that ends where the last one did avoids an extra empty result: "%a*" on
        // "ab c" gives "ab" and "c", not an empty match behind each of them.
        if (e != NULL && e != gm->lastmatch) {
            gm->src = gm->lastmatch = e;
            return pushCaptures(&gm->ms, src, e);
        }
    }
    // No results make a generic for loop end. src is left as it was, so a further call searches
    // the same rest again.
    return 0;
}

static int str_gmatch(lua_State* L)
{
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = posRelStart(luaL_optinteger(L, 3, 1), ls) - 1;
    // Exactly the subject and the pattern must be below the userdata, as the three values become
    // the upvalues in that order. A '^' is not removed here, so it matches as an ordinary
    // character.
    lua_settop(L, 2);  // the closure keeps both strings alive
    GMatchState* gm = (GMatchState*)lua_newuserdatauv(L, sizeof(GMatchState), 0);
    if (init > ls) init = ls + 1;  // start past the end: no match
    prepState(&gm->ms, L, s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->lastmatch = NULL;
    lua_pushcclosure(L, gmatchStep, 3);
    return 1;
}

static void addReplacementString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    size_t l;
    lua_State* L = ms->L;
    // Only a string or a number gets here, as str_gsub has checked the type; a number is converted
    // in its stack slot, which keeps the text alive.
    const char* news = lua_tolstring(L, 3, &l);
    const char* p;
    while ((p = (const char*)memchr(news, kEsc, l)) != NULL) {
        luaL_addlstring(b, news, (size_t)(p - news));
        p++;  // the character after '%' (the zero terminator at the end)
        if (*p == kEsc) {
            luaL_addchar(b, *p);
        } else if (isdigit((uchar)*p)) {
            if (*p == '0') {
                luaL_addlstring(b, s, (size_t)(e - s));
            } else {
                // '1' becomes index 0. The capture is then turned to text and the raw value
                // removed from below it, since luaL_addvalue takes just the top value.
                pushOneCapture(ms, *p - '1', s, e);
                luaL_tolstring(L, -1, NULL);  // a position capture becomes text
                lua_remove(L, -2);
                luaL_addvalue(b);
            }
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEsc);
        }
        // Drops the text copied, the '%' and the character after it. A '%' at the very end does
        // not get here, because the zero after it raises the error above.
        l -= (size_t)(p + 1 - news);
        news = p + 1;
    }
    luaL_addlstring(b, news, l);
}

// Adds the replacement of match s..e; returns whether it changed anything.
static bool addValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr)
{
    lua_State* L = ms->L;
    switch (tr) {
        case LUA_TFUNCTION: {
            lua_pushvalue(L, 3);
            // The function receives every capture, or the whole match when there are none, and its
            // result is cut or filled to one value.
            int n = pushCaptures(ms, s, e);
            lua_call(L, n, 1);
            break;
        }
        case LUA_TTABLE:
            // Only the first capture, or the whole match, is the key. lua_gettable replaces it
            // with the value found and honours an __index metamethod.
            pushOneCapture(ms, 0, s, e);
            lua_gettable(L, 3);
            break;
        default:
            addReplacementString(ms, b, s, e);
            return true;
    }
    if (!lua_toboolean(L, -1)) {  // nil or false: keep the original text
        // The value is removed before the buffer is used, because a luaL_Buffer may keep its own
        // slot on the stack top.
        lua_pop(L, 1);
        luaL_addlstring(b, s, (size_t)(e - s));
        return false;
    }
    // Numbers count as strings here. A table or the value true does not, and raises the error.
    if (!lua_isstring(L, -1))
        return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return true;
}

static int str_gsub(lua_State* L)
{
    size_t srcl, lp;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* lastmatch = NULL;
    int tr = lua_type(L, 3);
    // The default allows one match before each byte and one at the end, the most there can be:
    // replacing "" by "-" in "abc" makes 4 and gives "-a-b-c-".
    lua_Integer maxN = luaL_optinteger(L, 4, (lua_Integer)srcl + 1);
    bool anchor = (*p == '^');
    lua_Integer n = 0;
    bool changed = false;
    MatchState ms;
    luaL_Buffer b;
    luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                     "string/function/table");
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    prepState(&ms, L, src, srcl, p, lp);
    while (n < maxN) {
        reprepState(&ms);
        const char* e = doMatch(&ms, src, p);
        // A match ending at lastmatch is an empty repeat and is not replaced; one byte is copied
        // instead to get past it. On "abc", "%w*" is therefore replaced once, and the empty match
        // at the end is left out.
        if (e != NULL && e != lastmatch) {
            n++;
            // One changed match is enough to need a new string; addValue runs for each match in
            // any case, since it also writes the text.
            changed = addValue(&ms, &b, src, e, tr) | changed;
            src = lastmatch = e;
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    // If each match kept its text, the original string is returned and the buffer's copy is not
    // turned into a string. The count still includes those matches.
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        // Copies what follows the last match looked at, which matters when the limit or an anchor
        // ended the loop early.
        luaL_addlstring(&b, src, (size_t)(ms.src_end - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}

// ----------------------------------------------------------------- format

static const char kFormatFlags[] = "-+ #0";
// Room for one item; "%99.99f" of the largest float needs the larger one.
static const int kMaxItem = 120;
// The largest float has 39 digits before the point; with the point, 99 decimals, a sign and the
// final zero that makes 141 bytes.
static const int kMaxItemF = 148;
// '%', flags, width, '.', precision, conversion, zero.
static const size_t kMaxFormat = 32;

static void addQuoted(luaL_Buffer* b, const char* s, size_t len)
{
    luaL_addchar(b, '"');
    while (len--) {
        // A newline is written as a backslash followed by a real line break, which Lua reads back
        // as a newline.
        if (*s == '"' || *s == '\\' || *s == '\n') {
            luaL_addchar(b, '\\');
            luaL_addchar(b, *s);
        } else if (iscntrl((uchar)*s)) {
            char buff[10];
            // Up to three digits are read after a backslash, so the short form is safe only before
            // a non-digit. A zero byte followed by '1' becomes "\0001"; with the short form, "\01"
            // would read back as the single byte 1.
            if (!isdigit((uchar) * (s + 1)))
                snprintf(buff, sizeof(buff), "\\%d", (int)(uchar)*s);
            else
                snprintf(buff, sizeof(buff), "\\%03d", (int)(uchar)*s);
            luaL_addstring(b, buff);
        } else {
            luaL_addchar(b, *s);
        }
        s++;
    }
    luaL_addchar(b, '"');
}

// A float in a form that reads back exactly: hexadecimal, or the literals
// for infinities and NaN.
static int quoteFloat(char* buff, lua_Number n)
{
    // The literal is too large for a float, so it reads back as infinity, which has no name in
    // Lua's syntax.
    if (n == (lua_Number)HUGE_VAL) return snprintf(buff, kMaxItem, "1e9999");
    if (n == -(lua_Number)HUGE_VAL) return snprintf(buff, kMaxItem, "-1e9999");
    // Only NaN differs from itself. Dividing zero by zero produces it again when the text is run.
    if (n != n) return snprintf(buff, kMaxItem, "(0/0)");
    // Hexadecimal digits show the binary fraction as it is, so nothing is rounded as it would be
    // in a short decimal.
    int nb = snprintf(buff, kMaxItem, "%a", (double)n);
    if (memchr(buff, '.', (size_t)nb) == NULL) {  // the locale may write another point
        char point = localeconv()->decimal_point[0];
        char* ppoint = (char*)memchr(buff, point, (size_t)nb);
        if (ppoint) *ppoint = '.';
    }
    return nb;
}

static void addLiteral(lua_State* L, luaL_Buffer* b, int arg)
{
    switch (lua_type(L, arg)) {
        case LUA_TSTRING: {
            size_t len;
            const char* s = lua_tolstring(L, arg, &len);
            addQuoted(b, s, len);
            break;
        }
        case LUA_TNUMBER: {
            // Reserves the space first and tells the buffer only afterwards how much was used,
            // through luaL_addsize.
            char* buff = luaL_prepbuffsize(b, kMaxItem);
            int nb;
            // Integers and floats are kept apart so that the value reads back with the same
            // subtype.
            if (!lua_isinteger(L, arg)) {
                nb = quoteFloat(buff, lua_tonumber(L, arg));
            } else {
                lua_Integer n = lua_tointeger(L, arg);
                // the smallest integer has no decimal literal: "-2147483648" reads as a float
                const char* format = (n == LUA_MININTEGER) ? "0x%x" : "%d";
                nb = snprintf(buff, kMaxItem, format, (int)n);
            }
            luaL_addsize(b, (size_t)nb);
            break;
        }
        case LUA_TNIL:
        case LUA_TBOOLEAN:
            luaL_tolstring(L, arg, NULL);
            luaL_addvalue(b);
            break;
        default:
            luaL_argerror(L, arg, "value has no literal form");
    }
}

// Reads flags, width and precision after a '%'; writes "%<spec><conv>" to form.
static const char* scanFormat(lua_State* L, const char* strfrmt, char* form)
{
    const char* p = strfrmt;
    while (*p != '\0' && strchr(kFormatFlags, *p) != NULL) p++;
    // The array size counts its final zero, so the limit is 6: five flags pass and six raise the
    // error.
    if ((size_t)(p - strfrmt) >= sizeof(kFormatFlags)) luaL_error(L, "invalid format (repeated flags)");
    if (isdigit((uchar)*p)) p++;  // width, two digits at most
    if (isdigit((uchar)*p)) p++;
    if (*p == '.') {
        p++;
        if (isdigit((uchar)*p)) p++;  // precision, two digits at most
        if (isdigit((uchar)*p)) p++;
    }
    // A third digit means that a field is longer than allowed. The limit of 99 is what the item
    // sizes above rely on.
    if (isdigit((uchar)*p)) luaL_error(L, "invalid format (width or precision too long)");
    *(form++) = '%';
    // For "5.2f" p is at offset 3, so 4 bytes are copied and form becomes "%5.2f". At most that is
    // 5 flags, 2 digits, the point, 2 digits and the letter, well inside kMaxFormat. If the format
    // ends here, the letter is the zero, and str_format reports it.
    size_t n = (size_t)(p - strfrmt) + 1;  // the flags, width, precision and the conversion letter
    memcpy(form, strfrmt, n);
    form[n] = '\0';
    return p;
}

static int str_format(lua_State* L)
{
    int top = lua_gettop(L);
    int arg = 1;
    size_t sfl;
    const char* strfrmt = luaL_checklstring(L, arg, &sfl);
    const char* strfrmt_end = strfrmt + sfl;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (strfrmt < strfrmt_end) {
        if (*strfrmt != '%') {
            luaL_addchar(&b, *strfrmt++);
            continue;
        }
        // Looks at the character after '%', which at the end of the format is the zero terminator.
        // "%%" writes one percent sign and uses no argument.
        if (*++strfrmt == '%') {
            luaL_addchar(&b, *strfrmt++);
            continue;
        }
        char form[kMaxFormat];
        int maxitem = kMaxItem;
        char* buff = luaL_prepbuffsize(&b, (size_t)maxitem);
        int nb = 0;
        if (++arg > top) return luaL_argerror(L, arg, "no value");
        strfrmt = scanFormat(L, strfrmt, form);
        switch (*strfrmt++) {
            case 'c':
                // The count comes from snprintf, not from the text, so a character with code 0 is
                // kept as a byte of the result.
                nb = snprintf(buff, (size_t)maxitem, form, (int)luaL_checkinteger(L, arg));
                break;
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
                lua_Integer n = luaL_checkinteger(L, arg);
                nb = snprintf(buff, (size_t)maxitem, form, (LUAI_UACINT)n);
                break;
            }
            case 'a': case 'A':
                nb = snprintf(buff, (size_t)maxitem, form, (LUAI_UACNUMBER)luaL_checknumber(L, arg));
                break;
            case 'e': case 'E': case 'f': case 'g': case 'G': {
                lua_Number n = luaL_checknumber(L, arg);
                maxitem = kMaxItemF;
                // Asks again with the larger size, and must take the new pointer, since the buffer
                // may have moved to make room.
                buff = luaL_prepbuffsize(&b, (size_t)maxitem);
                nb = snprintf(buff, (size_t)maxitem, form, (LUAI_UACNUMBER)n);
                break;
            }
            case 'p': {
                const void* p = lua_topointer(L, arg);
                if (p == NULL) {  // no address: written as the text "(null)"
                    p = "(null)";
                    // Only the conversion letter changes, so flags and width still apply: "%10p"
                    // of a number pads "(null)" to ten characters.
                    form[strlen(form) - 1] = 's';
                }
                nb = snprintf(buff, (size_t)maxitem, form, p);
                break;
            }
            case 'q':
                // form is "%q" and a zero when there are no modifiers, so index 2 tells.
                // addLiteral writes to the buffer by itself and nb stays 0.
                if (form[2] != '\0') return luaL_error(L, "specifier '%%q' cannot have modifiers");
                addLiteral(L, &b, arg);
                break;
            case 's': {
                size_t l;
                // Pushes the text form of the argument, using __tostring if there is one. Each
                // path below has to take that value off the stack before the buffer is used again.
                const char* s = luaL_tolstring(L, arg, &l);
                if (form[2] == '\0') {
                    luaL_addvalue(&b);  // no modifiers: the whole string
                } else {
                    // snprintf stops at a zero byte and would cut the text, so with modifiers such
                    // a string is refused; without them it is copied whole.
                    luaL_argcheck(L, l == strlen(s), arg, "string contains zeros");
                    // A width is at most 99, so it cannot pad 100 bytes or more and the string
                    // goes in as it is. What is left is at most 99 bytes long and fits in
                    // kMaxItem.
                    if (!strchr(form, '.') && l >= 100) {
                        luaL_addvalue(&b);  // no precision and too long to format
                    } else {
                        nb = snprintf(buff, (size_t)maxitem, form, s);
                        lua_pop(L, 1);
                    }
                }
                break;
            }
            default:
                return luaL_error(L, "invalid conversion '%s' to 'format'", form);
        }
        if (nb > maxitem - 1) nb = maxitem - 1;  // snprintf reports what it would have written
        luaL_addsize(&b, (size_t)nb);
    }
    luaL_pushresult(&b);
    return 1;
}

// ------------------------------------------------------------ pack/unpack

static const int kMaxIntSize = 16;
static const int kIntSize = (int)sizeof(lua_Integer);
static const int kByteBits = 8;
static const lua_Unsigned kByteMask = 0xFF;
static const char kPackPad = 0x00;

namespace {
// Settings that getOption changes as it reads the format; a change holds for the options after it.
// With maxalign at 1, as the callers set it, no alignment padding is made until a '!' raises it.
struct PackHeader {
    lua_State* L;
    bool islittle;
    int maxalign;
};

// What getOption tells its callers to do with an item. Knop stands for options that only change a
// setting, and for a space.
enum KOption { Kint, Kuint, Kfloat, Knumber, Kdouble, Kchar, Kstring, Kzstr, Kpadding, Kpaddalign, Knop };
}  // namespace

static bool isDigit(int c) { return '0' <= c && c <= '9'; }

static int getNum(const char** fmt, int df)
{
    if (!isDigit(**fmt)) return df;
    int a = 0;
    // Stops before a * 10 + 9 could overflow an int. Digits left over are then read as options,
    // which raises an error there.
    do {
        a = a * 10 + (*((*fmt)++) - '0');
    } while (isDigit(**fmt) && a <= (INT_MAX - 9) / 10);
    return a;
}

static int getNumLimit(PackHeader* h, const char** fmt, int df)
{
    int sz = getNum(fmt, df);
    if (sz > kMaxIntSize || sz <= 0)
        return luaL_error(h->L, "integral size (%d) out of limits [1,%d]", sz, kMaxIntSize);
    return sz;
}

static KOption getOption(PackHeader* h, const char** fmt, int* size)
{
    int opt = *((*fmt)++);
    *size = 0;
    switch (opt) {
        case 'b': *size = 1; return Kint;
        case 'B': *size = 1; return Kuint;
        case 'h': *size = 2; return Kint;
        case 'H': *size = 2; return Kuint;
        // The size is fixed at 8 here, twice kIntSize, so such values go through the sign
        // extension of packInt and the check in unpackInt.
        case 'l': *size = 8; return Kint;
        case 'L': *size = 8; return Kuint;
        case 'j': *size = kIntSize; return Kint;
        case 'J': *size = kIntSize; return Kuint;
        case 'T': *size = (int)sizeof(size_t); return Kuint;
        case 'f': *size = (int)sizeof(float); return Kfloat;
        case 'n': *size = (int)sizeof(lua_Number); return Knumber;
        case 'd': *size = (int)sizeof(double); return Kdouble;
        case 'i': *size = getNumLimit(h, fmt, 4); return Kint;
        case 'I': *size = getNumLimit(h, fmt, 4); return Kuint;
        case 's': *size = getNumLimit(h, fmt, (int)sizeof(size_t)); return Kstring;
        case 'c':
            *size = getNum(fmt, -1);
            // -1 stands for "no digits", so "c0" is still allowed and means an empty field.
            if (*size == -1) luaL_error(h->L, "missing size for format option 'c'");
            return Kchar;
        case 'z': return Kzstr;
        case 'x': *size = 1; return Kpadding;
        case 'X': return Kpaddalign;
        case ' ': break;
        case '<': h->islittle = true; break;
        case '>': h->islittle = false; break;
        case '=': h->islittle = true; break;  // the host is little endian
        // Without a number '!' sets the limit to 8. Like the byte order switches it leaves the
        // size at 0 and ends as Knop.
        case '!': h->maxalign = getNumLimit(h, fmt, 8); break;
        default: luaL_error(h->L, "invalid format option '%c'", opt);
    }
    return Knop;
}

// Reads the next option; *ntoalign gets the padding it needs at `totalsize`.
static KOption getDetails(PackHeader* h, size_t totalsize, const char** fmt, int* psize, int* ntoalign)
{
    KOption opt = getOption(h, fmt, psize);
    int align = *psize;
    if (opt == Kpaddalign) {
        // 'X' reads the next option only for its size, which it uses as the alignment, and uses
        // that option up. *psize stays 0, so just padding results; an option of no size, or 'c',
        // gives no alignment and is refused.
        if (**fmt == '\0' || getOption(h, fmt, &align) == Kchar || align == 0)
            luaL_argerror(h->L, 1, "invalid next option for option 'X'");
    }
    if (align <= 1 || opt == Kchar) {
        *ntoalign = 0;
    } else {
        // "!4" with an 8-byte item aligns it to 4. The power of 2 test comes after this cut, so it
        // looks at the alignment really used.
        if (align > h->maxalign) align = h->maxalign;
        // A power of 2 shares no bit with the number below it, and the mask formula that follows
        // needs that. At offset 5 with alignment 4 the padding is (4 - 1) & 3 = 3; at offset 8 it
        // is (4 - 0) & 3 = 0.
        if ((align & (align - 1)) != 0) luaL_argerror(h->L, 1, "format asks for alignment not power of 2");
        *ntoalign = (align - (int)(totalsize & (size_t)(align - 1))) & (align - 1);
    }
    return opt;
}

// Writes n in `size` bytes; beyond 4 bytes negative values extend with 0xFF.
static void packInt(luaL_Buffer* b, lua_Unsigned n, bool islittle, int size, bool neg)
{
    char* buff = luaL_prepbuffsize(b, (size_t)size);
    buff[islittle ? 0 : size - 1] = (char)(n & kByteMask);
    for (int i = 1; i < size; i++) {
        // The value is taken off byte by byte, lowest first, and i is mirrored for big endian: 258
        // in two bytes gives 2, 1 or 1, 2. Past the four bytes of the integer zeros are written.
        n = (i < kIntSize) ? (n >> kByteBits) : 0;
        buff[islittle ? i : size - 1 - i] = (char)(n & kByteMask);
    }
    // Replaces those zeros for a negative value: -2 in six bytes, little endian, becomes FE FF FF
    // FF and then FF FF.
    if (neg && size > kIntSize)
        for (int i = kIntSize; i < size; i++) buff[islittle ? i : size - 1 - i] = (char)kByteMask;
    luaL_addsize(b, (size_t)size);
}

// Moves a float between the host's byte order, which is little endian, and the requested one. The
// same copy serves both directions, and going byte by byte needs no alignment of either side.
static void copyWithEndian(char* dest, const char* src, int size, bool islittle)
{
    if (islittle) {
        memcpy(dest, src, (size_t)size);
    } else {
        dest += size - 1;
        while (size-- != 0) *(dest--) = *(src++);
    }
}

static int str_pack(lua_State* L)
{
    luaL_Buffer b;
    PackHeader h = {L, true, 1};
    const char* fmt = luaL_checkstring(L, 1);
    int arg = 1;
    size_t totalsize = 0;
    // If arguments are missing, the next read meets this nil and raises an argument error, instead
    // of taking a stack slot of the buffer for a value.
    lua_pushnil(L);  // separates the arguments from the buffer
    luaL_buffinit(L, &b);
    while (*fmt != '\0') {
        int size, ntoalign;
        KOption opt = getDetails(&h, totalsize, &fmt, &size, &ntoalign);
        // Follows the length of the result, from which getDetails computes padding. Strings with a
        // length or a final zero add their bytes in their own cases.
        totalsize += (size_t)(ntoalign + size);
        while (ntoalign-- > 0) luaL_addchar(&b, kPackPad);
        // Assumes that the option takes an argument; the cases that take none count back.
        arg++;
        switch (opt) {
            case Kint: {
                lua_Integer n = luaL_checkinteger(L, arg);
                if (size < kIntSize) {
                    // For one byte lim is 128, so -128 to 127 pass. From four bytes on any integer
                    // fits and the shift, which would be too wide, is not made.
                    lua_Integer lim = (lua_Integer)1 << ((size * kByteBits) - 1);
                    luaL_argcheck(L, -lim <= n && n < lim, arg, "integer overflow");
                }
                packInt(&b, (lua_Unsigned)n, h.islittle, size, n < 0);
                break;
            }
            case Kuint: {
                lua_Integer n = luaL_checkinteger(L, arg);
                // Below four bytes a negative number is a huge unsigned one and is refused. At
                // four or more its bit pattern is written, and extra bytes are zero because neg is
                // false.
                if (size < kIntSize)
                    luaL_argcheck(L, (lua_Unsigned)n < ((lua_Unsigned)1 << (size * kByteBits)), arg,
                                  "unsigned overflow");
                packInt(&b, (lua_Unsigned)n, h.islittle, size, false);
                break;
            }
            case Kfloat: {
                float f = (float)luaL_checknumber(L, arg);
                char* buff = luaL_prepbuffsize(&b, sizeof(f));
                copyWithEndian(buff, (const char*)&f, sizeof(f), h.islittle);
                luaL_addsize(&b, (size_t)size);
                break;
            }
            case Knumber: {
                lua_Number f = luaL_checknumber(L, arg);
                char* buff = luaL_prepbuffsize(&b, sizeof(f));
                copyWithEndian(buff, (const char*)&f, sizeof(f), h.islittle);
                luaL_addsize(&b, (size_t)size);
                break;
            }
            case Kdouble: {
                double f = (double)luaL_checknumber(L, arg);
                char* buff = luaL_prepbuffsize(&b, sizeof(f));
                copyWithEndian(buff, (const char*)&f, sizeof(f), h.islittle);
                luaL_addsize(&b, (size_t)size);
                break;
            }
            case Kchar: {
                size_t len;
                const char* s = luaL_checklstring(L, arg, &len);
                // The field has a fixed size: a shorter string is filled up with kPackPad, which
                // unpack does not remove, and a longer one is refused.
                luaL_argcheck(L, len <= (size_t)size, arg, "string longer than given size");
                luaL_addlstring(&b, s, len);
                while (len++ < (size_t)size) luaL_addchar(&b, kPackPad);
                break;
            }
            case Kstring: {
                size_t len;
                const char* s = luaL_checklstring(L, arg, &len);
                // With a one-byte prefix up to 255 bytes are allowed. The shift is made only when
                // the prefix is smaller than size_t, so it stays below 64 bits.
                luaL_argcheck(L, size >= (int)sizeof(size_t) || (uint64_t)len < ((uint64_t)1 << (size * kByteBits)),
                              arg, "string length does not fit in given size");
                packInt(&b, (lua_Unsigned)len, h.islittle, size, false);
                luaL_addlstring(&b, s, len);
                totalsize += len;
                break;
            }
            case Kzstr: {
                size_t len;
                const char* s = luaL_checklstring(L, arg, &len);
                // Unpacking 'z' stops at the first zero, so a string with one inside could not be
                // read back whole.
                luaL_argcheck(L, strlen(s) == len, arg, "string contains zeros");
                luaL_addlstring(&b, s, len);
                luaL_addchar(&b, '\0');
                totalsize += len + 1;
                break;
            }
            case Kpadding:
                // The padding byte was already counted through size, which is 1 for this option.
                luaL_addchar(&b, kPackPad);
                arg--;
                break;
            case Kpaddalign:
            case Knop:
                arg--;  // no argument used
                break;
        }
    }
    luaL_pushresult(&b);
    return 1;
}

static int str_packsize(lua_State* L)
{
    PackHeader h = {L, true, 1};
    const char* fmt = luaL_checkstring(L, 1);
    size_t totalsize = 0;
    while (*fmt != '\0') {
        int size, ntoalign;
        KOption opt = getDetails(&h, totalsize, &fmt, &size, &ntoalign);
        // Their length depends on the arguments, which this function does not have.
        luaL_argcheck(L, opt != Kstring && opt != Kzstr, 1, "variable-length format");
        size += ntoalign;
        // Subtracting from the limit avoids a sum that could wrap, and keeps the total within a
        // Lua integer.
        luaL_argcheck(L, totalsize <= kMaxSize - (size_t)size, 1, "format result too large");
        totalsize += (size_t)size;
    }
    lua_pushinteger(L, (lua_Integer)totalsize);
    return 1;
}

// Reads an integer of `size` bytes; bytes beyond 4 must only extend the sign.
static lua_Integer unpackInt(lua_State* L, const char* str, bool islittle, int size, bool issigned)
{
    lua_Unsigned res = 0;
    // At most four bytes go into the result, most significant first; wider input has its remaining
    // bytes checked below.
    int limit = (size <= kIntSize) ? size : kIntSize;
    for (int i = limit - 1; i >= 0; i--) {
        res <<= kByteBits;
        res |= (lua_Unsigned)(uchar)str[islittle ? i : size - 1 - i];
    }
    if (size < kIntSize) {
        if (issigned) {  // sign-extend
            // Flipping the sign bit and subtracting it copies it upward: for the byte FE, FE ^ 80
            // is 7E, and 7E - 80 gives FFFFFFFE, which is -2.
            lua_Unsigned mask = (lua_Unsigned)1 << (size * kByteBits - 1);
            res = ((res ^ mask) - mask);
        }
    } else if (size > kIntSize) {
        // The extra bytes must all be FF for a signed negative value and 0 otherwise; anything
        // else means that the number needs more than 32 bits.
        int mask = (!issigned || (lua_Integer)res >= 0) ? 0 : (int)kByteMask;
        for (int i = limit; i < size; i++) {
            if ((uchar)str[islittle ? i : size - 1 - i] != mask)
                luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
        }
    }
    return (lua_Integer)res;
}

static int str_unpack(lua_State* L)
{
    PackHeader h = {L, true, 1};
    const char* fmt = luaL_checkstring(L, 1);
    size_t ld;
    const char* data = luaL_checklstring(L, 2, &ld);
    // Counts from 0 and stays at most ld through the loop, which keeps each ld - pos below from
    // wrapping. Alignment is computed from the start of the data, not from the first position
    // read.
    size_t pos = posRelStart(luaL_optinteger(L, 3, 1), ld) - 1;
    int n = 0;
    luaL_argcheck(L, pos <= ld, 3, "initial position out of string");
    while (*fmt != '\0') {
        int size, ntoalign;
        KOption opt = getDetails(&h, pos, &fmt, &size, &ntoalign);
        luaL_argcheck(L, (size_t)ntoalign + (size_t)size <= ld - pos, 2, "data string too short");
        pos += (size_t)ntoalign;
        // Room for this item and for the final position pushed after the loop.
        luaL_checkstack(L, 2, "too many results");
        // Counts the result in advance; options that push nothing take it back.
        n++;
        switch (opt) {
            case Kint:
            case Kuint:
                lua_pushinteger(L, unpackInt(L, data + pos, h.islittle, size, opt == Kint));
                break;
            case Kfloat: {
                float f;
                copyWithEndian((char*)&f, data + pos, sizeof(f), h.islittle);
                lua_pushnumber(L, (lua_Number)f);
                break;
            }
            case Knumber: {
                lua_Number f;
                copyWithEndian((char*)&f, data + pos, sizeof(f), h.islittle);
                lua_pushnumber(L, f);
                break;
            }
            case Kdouble: {
                double f;
                copyWithEndian((char*)&f, data + pos, sizeof(f), h.islittle);
                lua_pushnumber(L, (lua_Number)f);
                break;
            }
            case Kchar:
                lua_pushlstring(L, data + pos, (size_t)size);
                break;
            case Kstring: {
                // Read as unsigned, so a large prefix cannot turn into a negative length. The test
                // after it compares with what is left behind the prefix, before any byte is read.
                size_t len = (size_t)(lua_Unsigned)unpackInt(L, data + pos, h.islittle, size, false);
                luaL_argcheck(L, len <= ld - pos - (size_t)size, 2, "data string too short");
                lua_pushlstring(L, data + pos + size, len);
                // Only the text is added here; the prefix follows with size at the end of the
                // loop.
                pos += len;
                break;
            }
            case Kzstr: {
                size_t len = strlen(data + pos);
                // strlen may run to the terminator that Lua keeps behind the data. Requiring pos +
                // len < ld makes sure that the zero found is part of the data itself.
                luaL_argcheck(L, pos + len < ld, 2, "unfinished string for format 'z'");
                lua_pushlstring(L, data + pos, len);
                pos += len + 1;
                break;
            }
            case Kpaddalign:
            case Kpadding:
            case Knop:
                n--;
                break;
        }
        pos += (size_t)size;
    }
    // The last result is the position of the first unread byte, counted from 1, so it can be
    // passed as the third argument of the next call. Reading "<i2" from two bytes returns the
    // number and 3.
    lua_pushinteger(L, (lua_Integer)pos + 1);
    return n + 1;
}

// ------------------------------------------------------------------ open

static const luaL_Reg kStringFuncs[] = {
    {"byte", str_byte, 0},       {"char", str_char, 0},       {"dump", str_dump, 0},
    {"find", str_find, 0},       {"format", str_format, 0},   {"gmatch", str_gmatch, 0},
    {"gsub", str_gsub, 0},       {"len", str_len, 0},         {"lower", str_lower, 0},
    {"match", str_match, 0},     {"rep", str_rep, 0},         {"reverse", str_reverse, 0},
    {"sub", str_sub, 0},         {"upper", str_upper, 0},     {"pack", str_pack, 0},
    {"packsize", str_packsize, 0}, {"unpack", str_unpack, 0}, {NULL, NULL, 0},
};

// These metamethods let arithmetic work on strings that hold numerals. The empty __index entry
// still counts when luaL_newlibtable sizes the table.
static const luaL_Reg kStringMeta[] = {
    {"__add", arith_add, 0}, {"__sub", arith_sub, 0},   {"__mul", arith_mul, 0},
    {"__mod", arith_mod, 0}, {"__pow", arith_pow, 0},   {"__div", arith_div, 0},
    {"__idiv", arith_idiv, 0}, {"__unm", arith_unm, 0}, {"__index", NULL, 0},  // set below
    {NULL, NULL, 0},
};

static void createStringMetatable(lua_State* L)
{
    luaL_newlibtable(L, kStringMeta);
    luaL_setfuncs(L, kStringMeta, 0);
    // All strings share one metatable, so setting it on any string sets it for all of them; the
    // string itself is then dropped.
    lua_pushliteral(L, "");
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);  // the metatable of every string
    lua_pop(L, 1);
    // With the library as __index, s:upper() finds the function in it. The stack is library,
    // metatable, library here, and the last pop leaves only the library, as luaopen_string needs.
    lua_pushvalue(L, -2);  // the library
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

LUAMOD_API int luaopen_string(lua_State* L)
{
    luaL_newlib(L, kStringFuncs);
    createStringMetatable(L);
    return 1;
}
