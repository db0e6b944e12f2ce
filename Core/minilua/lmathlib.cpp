// The math library on 32-bit numbers: every float function computes in
// single precision, integer limits are those of int32_t. Keeps the previous
// language version's compatibility functions and the xoshiro256** generator,
// whose state lives in a userdata shared by random and randomseed.
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "lauxlib.h"
#include "lualib.h"

// The functions below share one calling pattern: each reads its arguments from the Lua stack,
// pushes its results and returns how many it pushed. Functions that may give an integer look at
// the argument's subtype first and fall back to a checked float. The generator part is layered:
// random takes raw values from nextRand and narrows them with project, while randomseed rewrites
// the same state through setSeed. luaopen_math builds the table, fills in the constants, then
// binds the two generator functions to one fresh, already seeded state.
static const lua_Number kPi = (lua_Number)3.141592653589793238462643383279502884;

static int math_abs(lua_State* L)
{
    if (lua_isinteger(L, 1)) {
        lua_Integer n = lua_tointeger(L, 1);
        // Negation is done unsigned because -n would overflow for the smallest integer: 0u -
        // 0x80000000 is 0x80000000 again.
        if (n < 0) n = (lua_Integer)(0u - (lua_Unsigned)n);  // the smallest integer stays itself
        lua_pushinteger(L, n);
    } else {
        lua_pushnumber(L, fabsf(luaL_checknumber(L, 1)));
    }
    return 1;
}

static int math_sin(lua_State* L) { lua_pushnumber(L, sinf(luaL_checknumber(L, 1))); return 1; }
static int math_cos(lua_State* L) { lua_pushnumber(L, cosf(luaL_checknumber(L, 1))); return 1; }
static int math_tan(lua_State* L) { lua_pushnumber(L, tanf(luaL_checknumber(L, 1))); return 1; }
static int math_asin(lua_State* L) { lua_pushnumber(L, asinf(luaL_checknumber(L, 1))); return 1; }
static int math_acos(lua_State* L) { lua_pushnumber(L, acosf(luaL_checknumber(L, 1))); return 1; }
static int math_sqrt(lua_State* L) { lua_pushnumber(L, sqrtf(luaL_checknumber(L, 1))); return 1; }
static int math_exp(lua_State* L) { lua_pushnumber(L, expf(luaL_checknumber(L, 1))); return 1; }

static int math_atan(lua_State* L)
{
    lua_Number y = luaL_checknumber(L, 1);
    // With x left at 1 this is the plain arc tangent of y. With both given, their signs select the
    // quadrant, so (1, -1) gives about 2.356, not -0.785.
    lua_Number x = luaL_optnumber(L, 2, 1);
    lua_pushnumber(L, atan2f(y, x));
    return 1;
}

static int math_toint(lua_State* L)
{
    int valid;
    lua_Integer n = lua_tointegerx(L, 1, &valid);
    if (valid) {
        lua_pushinteger(L, n);
    } else {
        // A missing argument is an error; a present value with no integer form yields the fail
        // value instead.
        luaL_checkany(L, 1);
        luaL_pushfail(L);
    }
    return 1;
}

// An integral float as an integer when it fits, else as a float.
static void pushNumInt(lua_State* L, lua_Number d)
{
    lua_Integer n;
    // The range test decides the subtype: floor(2.5) gives the integer 2, while floor(3e9) is
    // beyond 2147483647 and stays a float.
    if (lua_numbertointeger(d, &n))
        lua_pushinteger(L, n);
    else
        lua_pushnumber(L, d);
}

static int math_floor(lua_State* L)
{
    if (lua_isinteger(L, 1))
        lua_settop(L, 1);
    else
        pushNumInt(L, floorf(luaL_checknumber(L, 1)));
    return 1;
}

static int math_ceil(lua_State* L)
{
    if (lua_isinteger(L, 1))
        lua_settop(L, 1);
    else
        pushNumInt(L, ceilf(luaL_checknumber(L, 1)));
    return 1;
}

static int math_fmod(lua_State* L)
{
    if (lua_isinteger(L, 1) && lua_isinteger(L, 2)) {
        lua_Integer d = lua_tointeger(L, 2);
        // Adding 1 unsigned maps -1 to 0 and 0 to 1, so one comparison catches both. Zero then
        // raises the argument error, and -1 has remainder 0 for every dividend.
        if ((lua_Unsigned)d + 1u <= 1u) {  // 0 or -1: C's % would trap on -1
            luaL_argcheck(L, d != 0, 2, "zero");
            lua_pushinteger(L, 0);
        } else {
            // C's remainder takes the sign of the dividend, as fmodf does below: fmod(-7, 3) is
            // -1, where a floored modulo would give 2.
            lua_pushinteger(L, lua_tointeger(L, 1) % d);
        }
    } else {
        lua_pushnumber(L, fmodf(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
    }
    return 1;
}

static int math_modf(lua_State* L)
{
    if (lua_isinteger(L, 1)) {
        lua_settop(L, 1);  // its own integral part
        lua_pushnumber(L, 0);
    } else {
        lua_Number n = luaL_checknumber(L, 1);
        lua_Number ip = (n < 0) ? ceilf(n) : floorf(n);  // toward zero
        pushNumInt(L, ip);
        // The equality test matters for infinities, where n - ip would be NaN; they get a fraction
        // of 0.0. For -3.75 the results are -3 and -0.75.
        lua_pushnumber(L, (n == ip) ? (lua_Number)0.0 : (n - ip));
    }
    return 2;
}

static int math_ult(lua_State* L)
{
    lua_Integer a = luaL_checkinteger(L, 1);
    lua_Integer b = luaL_checkinteger(L, 2);
    // The casts make negative integers compare as large values: -1 becomes 4294967295, so ult(1,
    // -1) is true.
    lua_pushboolean(L, (lua_Unsigned)a < (lua_Unsigned)b);
    return 1;
}

static int math_log(lua_State* L)
{
    lua_Number x = luaL_checknumber(L, 1);
    lua_Number res;
    if (lua_isnoneornil(L, 2)) {
        res = logf(x);
    } else {
        lua_Number base = luaL_checknumber(L, 2);
        // Bases 2 and 10 have dedicated functions, which avoid the extra rounding of dividing two
        // logarithms.
        if (base == (lua_Number)2.0)
            res = log2f(x);
        else if (base == (lua_Number)10.0)
            res = log10f(x);
        else
            res = logf(x) / logf(base);
    }
    lua_pushnumber(L, res);
    return 1;
}

static int math_deg(lua_State* L)
{
    lua_pushnumber(L, luaL_checknumber(L, 1) * (lua_Number)57.295776);
    return 1;
}

static int math_rad(lua_State* L)
{
    lua_pushnumber(L, luaL_checknumber(L, 1) * (lua_Number)0.017453292);
    return 1;
}

static int math_min(lua_State* L)
{
    int n = lua_gettop(L);
    int imin = 1;
    // The scan starts with index 1 as its candidate, so at least one argument must exist.
    luaL_argcheck(L, n >= 1, 1, "value expected");
    for (int i = 2; i <= n; i++)
        if (lua_compare(L, i, imin, LUA_OPLT)) imin = i;
    lua_pushvalue(L, imin);
    return 1;
}

static int math_max(lua_State* L)
{
    int n = lua_gettop(L);
    int imax = 1;
    luaL_argcheck(L, n >= 1, 1, "value expected");
    for (int i = 2; i <= n; i++)
        if (lua_compare(L, imax, i, LUA_OPLT)) imax = i;
    // Pushing the winner by index returns the original value, so an integer argument is not turned
    // into a float.
    lua_pushvalue(L, imax);
    return 1;
}

static int math_type(lua_State* L)
{
    // The test is on the actual type, so a numeric string such as "10" gets the fail value, not
    // "integer".
    if (lua_type(L, 1) == LUA_TNUMBER) {
        lua_pushstring(L, lua_isinteger(L, 1) ? "integer" : "float");
    } else {
        luaL_checkany(L, 1);
        luaL_pushfail(L);
    }
    return 1;
}

// Compatibility functions of the previous language version.
static int math_cosh(lua_State* L) { lua_pushnumber(L, coshf(luaL_checknumber(L, 1))); return 1; }
static int math_sinh(lua_State* L) { lua_pushnumber(L, sinhf(luaL_checknumber(L, 1))); return 1; }
static int math_tanh(lua_State* L) { lua_pushnumber(L, tanhf(luaL_checknumber(L, 1))); return 1; }
static int math_log10(lua_State* L) { lua_pushnumber(L, log10f(luaL_checknumber(L, 1))); return 1; }

static int math_pow(lua_State* L)
{
    lua_Number x = luaL_checknumber(L, 1);
    lua_Number y = luaL_checknumber(L, 2);
    lua_pushnumber(L, powf(x, y));
    return 1;
}

// Splits x into a fraction and a power of two, with x = fraction * 2^e: 8 gives 0.5 and 4.
// math_ldexp is the inverse.
static int math_frexp(lua_State* L)
{
    int e;
    lua_pushnumber(L, frexpf(luaL_checknumber(L, 1), &e));
    lua_pushinteger(L, e);
    return 2;
}

static int math_ldexp(lua_State* L)
{
    lua_Number x = luaL_checknumber(L, 1);
    int ep = (int)luaL_checkinteger(L, 2);
    lua_pushnumber(L, ldexpf(x, ep));
    return 1;
}

// ------------------------------------------------------------- generator

namespace {
// The 256-bit generator state. It must not become all zero, because nextRand would then return 0
// forever; setSeed keeps it from starting there.
struct RanState {
    uint64_t s[4];
};
}  // namespace

// n must be within 1..63, since a shift by 64 is undefined; the callers pass 7 and 45.
static uint64_t rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

static uint64_t nextRand(uint64_t* s)
{
    // The result comes from s[1] before the state advances: s[1] = 1 gives 5, rotated to 640,
    // times 9 is 5760.
    uint64_t result = rotl(s[1] * 5, 7) * 9;
    // t must be saved now because s[1] changes below. The order of the xor steps is part of the
    // algorithm, as later ones use words already updated by earlier ones.
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

// Projects the 32-bit random value `ran` into [0, n], drawing again while
// the masked value is above n.
static lua_Unsigned project(lua_Unsigned ran, lua_Unsigned n, RanState* state)
{
    // Masking is already uniform here: n = 7 keeps the low three bits. It also covers n = 0, which
    // gives 0, and the full range, where n + 1 wraps to 0 and ran passes unchanged.
    if ((n & (n + 1)) == 0) return ran & n;  // n + 1 is a power of two
    // Copies the highest set bit into all lower ones, giving the smallest 2^k - 1 not below n. For
    // n = 5 the mask is 7, and the loop redraws on 6 and 7. Reducing with % instead would favour
    // the low values.
    lua_Unsigned lim = n;
    lim |= (lim >> 1);
    lim |= (lim >> 2);
    lim |= (lim >> 4);
    lim |= (lim >> 8);
    lim |= (lim >> 16);
    while ((ran &= lim) > n) ran = (lua_Unsigned)nextRand(state->s);
    return ran;
}

static int math_random(lua_State* L)
{
    RanState* g = (RanState*)lua_touserdata(L, lua_upvalueindex(1));
    // Drawn before the arguments are examined, so even a call that ends in an error advances the
    // generator.
    uint64_t rv = nextRand(g->s);
    lua_Integer low, up;
    switch (lua_gettop(L)) {
        case 0:
            // At most 2^24 - 1 remains after the shift, which a float holds exactly, so the scaled
            // result lies in [0, 1) and cannot round up to 1.
            lua_pushnumber(L, (lua_Number)(rv >> 40) * (lua_Number)0x1p-24);  // 24 random bits
            return 1;
        case 1:
            low = 1;
            up = luaL_checkinteger(L, 1);
            if (up == 0) {  // any 32-bit integer
                lua_pushinteger(L, (lua_Integer)(lua_Unsigned)rv);
                return 1;
            }
            break;
        case 2:
            low = luaL_checkinteger(L, 1);
            up = luaL_checkinteger(L, 2);
            break;
        default:
            return luaL_error(L, "wrong number of arguments");
    }
    luaL_argcheck(L, low <= up, 1, "interval is empty");
    // The width is computed unsigned because up - low can exceed the integer range: the smallest
    // to the largest integer gives 4294967295.
    lua_Unsigned r = project((lua_Unsigned)rv, (lua_Unsigned)up - (lua_Unsigned)low, g);
    // Unsigned addition wraps to the right signed value: r = 2 with low = -5 gives -3.
    lua_pushinteger(L, (lua_Integer)(r + (lua_Unsigned)low));
    return 1;
}

static void setSeed(uint64_t* s, lua_Unsigned n1, lua_Unsigned n2)
{
    s[0] = (uint64_t)n1;
    s[1] = 0xff;  // avoids an all-zero state
    s[2] = (uint64_t)n2;
    s[3] = 0;
    for (int i = 0; i < 16; i++) nextRand(s);  // discard the first values
}

// Seeds from the clock and the state's address, and hands both numbers back so that
// math_randomseed can return them; passing them in again repeats the sequence.
static void randomSeed(lua_State* L, RanState* g, lua_Integer* n1, lua_Integer* n2)
{
    *n1 = (lua_Integer)(lua_Unsigned)time(NULL);
    *n2 = (lua_Integer)(lua_Unsigned)(uintptr_t)L;
    setSeed(g->s, (lua_Unsigned)*n1, (lua_Unsigned)*n2);
}

static int math_randomseed(lua_State* L)
{
    RanState* g = (RanState*)lua_touserdata(L, lua_upvalueindex(1));
    lua_Integer n1, n2;
    // Only an absent argument selects automatic seeding. An explicit nil takes the other branch
    // and fails the integer check.
    if (lua_isnone(L, 1)) {
        randomSeed(L, g, &n1, &n2);
    } else {
        n1 = luaL_checkinteger(L, 1);
        n2 = luaL_optinteger(L, 2, 0);
        setSeed(g->s, (lua_Unsigned)n1, (lua_Unsigned)n2);
    }
    lua_pushinteger(L, n1);
    lua_pushinteger(L, n2);
    return 2;
}

// Kept apart from kMathFuncs because these functions need the state as upvalue 1, which they fetch
// without checking.
static const luaL_Reg kRandomFuncs[] = {
    {"random", math_random, 0},
    {"randomseed", math_randomseed, 0},
    {NULL, NULL, 0},
};

// Expects the library table on top of the stack. The userdata is pushed above it, and
// luaL_setfuncs binds it to both functions and pops it, leaving the table on top again.
static void setRandomFuncs(lua_State* L)
{
    RanState* state = (RanState*)lua_newuserdatauv(L, sizeof(RanState), 0);
    lua_Integer n1, n2;
    randomSeed(L, state, &n1, &n2);
    luaL_setfuncs(L, kRandomFuncs, 1);
}

static const luaL_Reg kMathFuncs[] = {
    {"abs", math_abs, 0},
    {"acos", math_acos, 0},
    {"asin", math_asin, 0},
    {"atan", math_atan, 0},
    {"ceil", math_ceil, 0},
    {"cos", math_cos, 0},
    {"deg", math_deg, 0},
    {"exp", math_exp, 0},
    {"tointeger", math_toint, 0},
    {"floor", math_floor, 0},
    {"fmod", math_fmod, 0},
    {"ult", math_ult, 0},
    {"log", math_log, 0},
    {"max", math_max, 0},
    {"min", math_min, 0},
    {"modf", math_modf, 0},
    {"rad", math_rad, 0},
    {"sin", math_sin, 0},
    {"sqrt", math_sqrt, 0},
    {"tan", math_tan, 0},
    {"type", math_type, 0},
    {"atan2", math_atan, 0},
    {"cosh", math_cosh, 0},
    {"sinh", math_sinh, 0},
    {"tanh", math_tanh, 0},
    {"pow", math_pow, 0},
    {"frexp", math_frexp, 0},
    {"ldexp", math_ldexp, 0},
    {"log10", math_log10, 0},
    // placeholders, set by luaopen_math
    {"random", NULL, 0},
    {"randomseed", NULL, 0},
    {"pi", NULL, 0},
    {"huge", NULL, 0},
    {"maxinteger", NULL, 0},
    {"mininteger", NULL, 0},
    {NULL, NULL, 0},
};

LUAMOD_API int luaopen_math(lua_State* L)
{
    luaL_newlib(L, kMathFuncs);
    lua_pushnumber(L, kPi);
    lua_setfield(L, -2, "pi");
    lua_pushnumber(L, (lua_Number)HUGE_VAL);
    lua_setfield(L, -2, "huge");
    lua_pushinteger(L, LUA_MAXINTEGER);
    lua_setfield(L, -2, "maxinteger");
    lua_pushinteger(L, LUA_MININTEGER);
    lua_setfield(L, -2, "mininteger");
    // Runs with the table on top, since each lua_setfield above has popped its value. It replaces
    // the random and randomseed placeholders.
    setRandomFuncs(L);
    return 1;
}
