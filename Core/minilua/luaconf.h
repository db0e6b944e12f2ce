// Build-time choices of the interpreter: 32-bit integers and single-precision
// floats (the console's numbers), the formats that print them, and the fixed
// limits of stacks, chunk ids and buffers. Everything here is settled; there
// are no platform switches.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <limits.h>

// Public functions get C linkage so that C code (games' libraries, tests)
// links against the interpreter, which is compiled as C++.
#ifdef __cplusplus
#define LUA_API extern "C"
#else
#define LUA_API extern
#endif
#define LUALIB_API LUA_API
#define LUAMOD_API LUA_API

// Internal functions shared between interpreter modules.
#define LUAI_FUNC extern
#define LUAI_DDEC(dec) LUAI_FUNC dec
#define LUAI_DDEF

// Numbers
#define LUA_INTEGER int32_t
#define LUA_UNSIGNED uint32_t
#define LUA_NUMBER float
#define LUA_KCONTEXT intptr_t

// Integer and number values as they travel through varargs.
#define LUAI_UACINT int
#define LUAI_UACNUMBER double

#define LUA_INTEGER_FMT "%d"
#define LUA_INTEGER_FRMLEN ""
#define LUA_NUMBER_FMT "%.7g"
#define LUA_NUMBER_FRMLEN ""
#define LUA_MAXINTEGER INT32_MAX
#define LUA_MININTEGER INT32_MIN
#define LUA_MAXUNSIGNED UINT32_MAX

#define lua_integer2str(s, sz, n) snprintf((s), (sz), LUA_INTEGER_FMT, (LUAI_UACINT)(n))
#define lua_number2str(s, sz, n) snprintf((s), (sz), LUA_NUMBER_FMT, (LUAI_UACNUMBER)(n))
#define lua_str2number(s, p) strtof((s), (p))
#define l_mathop(op) op##f
#define l_floor(x) (l_mathop(floor)(x))
#define lua_getlocaledecpoint() (localeconv()->decimal_point[0])
#define lua_pointer2str(buff, sz, p) snprintf(buff, sz, "%p", p)

// Float precision of the integer range: integers in [-2^24, 2^24] are exact.
#define LUAI_FLOATMANTBITS 24

// A float f converts to an integer when it lies in [-2^31, 2^31).
#define lua_numbertointeger(n, p) \
    ((n) >= (LUA_NUMBER)(LUA_MININTEGER) && (n) < -(LUA_NUMBER)(LUA_MININTEGER) && \
     (*(p) = (LUA_INTEGER)(n), 1))

// Limits
#define LUAI_MAXSTACK 1000000
#define LUA_IDSIZE 60
#define LUA_EXTRASPACE (sizeof(void*))
#define LUAL_BUFFERSIZE ((int)(16 * sizeof(void*) * sizeof(lua_Number)))
#define LUAI_MAXALIGN lua_Number n; double u; void* s; lua_Integer i; long l

#define LUA_VERSION_NUM_ 504
