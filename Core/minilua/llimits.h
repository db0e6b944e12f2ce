// Basic types, limits and helper macros shared by every interpreter module.
// Sizes of objects are limited to MAX_SIZE (the largest lua_Integer) so that
// every length fits a Lua integer.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "lua.h"
#include "lhost.h"

typedef size_t lu_mem;       // unsigned memory counts
typedef ptrdiff_t l_mem;     // signed memory counts (debts)
typedef unsigned char lu_byte;
typedef signed char ls_byte;

#define MAX_SIZET ((size_t)(~(size_t)0))
// Largest object size: the largest lua_Integer, so lengths fit in integers.
#define MAX_SIZE ((size_t)LUA_MAXINTEGER)
#define MAX_LUMEM ((lu_mem)(~(lu_mem)0))
#define MAX_LMEM ((l_mem)(MAX_LUMEM >> 1))
#define MAX_INT INT_MAX

// Low 32 bits of an address, for hashing.
#define point2uint(p) ((unsigned int)((size_t)(p) & UINT_MAX))

typedef uint32_t Instruction;

#ifndef lua_assert
#ifdef VX_LUA_ASSERT
#include <assert.h>
#define lua_assert(c) assert(c)
#else
#define lua_assert(c) ((void)0)
#endif
#endif
#define check_exp(c, e) (lua_assert(c), (e))
#define lua_longassert(c) ((void)0)

#define UNUSED(x) ((void)(x))

#define cast(t, exp) ((t)(exp))
#define cast_void(i) cast(void, (i))
#define cast_voidp(i) cast(void*, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_int(i) cast(int, (i))
#define cast_uint(i) cast(unsigned int, (i))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_uchar(i) cast(unsigned char, (i))
#define cast_char(i) cast(char, (i))
#define cast_charp(i) cast(char*, (i))
#define cast_sizet(i) cast(size_t, (i))

#define l_castS2U(i) ((lua_Unsigned)(i))
#define l_castU2S(i) ((lua_Integer)(i))

#define l_likely(x) __builtin_expect(((x) != 0), 1)
#define l_unlikely(x) __builtin_expect(((x) != 0), 0)
#define luai_likely(x) l_likely(x)
#define luai_unlikely(x) l_unlikely(x)

#define l_noret [[noreturn]] void

// Limit of nested C calls (and of parser nesting levels).
#define LUAI_MAXCCALLS 200

// C __index functions a state can declare with lua_setmetaindex.
#define LUAI_MAXMETAINDEX 16
#define LUAI_METHODCACHE 32  // a power of 2

// Strings up to this length are short (interned).
#define LUAI_MAXSHORTLEN 40
// Initial (and minimum) size of the string table.
#define MINSTRTABSIZE 128
// The API string cache: STRCACHE_N rows of STRCACHE_M entries.
#define STRCACHE_N 53
#define STRCACHE_M 2
// Minimum size of string buffers.
#define LUA_MINBUFFER 32

// Maximum number of upvalues of a closure (Lua or C).
#define MAXUPVAL 255

// The host's lock (one for the process); the state argument plays no part in it.
#define lua_lock(L) ((void)(L), luai_lock())
#define lua_unlock(L) ((void)(L), luai_unlock())
// Lets a waiting debugger or sampler thread in.
#define luai_threadyield(L) ((void)(L), luai_handoff())

#define luai_userstateopen(L) ((void)L)
#define luai_userstateclose(L) ((void)L)
#define luai_userstatethread(L, L1) ((void)L)
#define luai_userstatefree(L, L1) ((void)L)
#define luai_userstateresume(L, n) ((void)L)
#define luai_userstateyield(L, n) ((void)L)

// API checks are always on. A failed check calls the host's sink, which
// raises a Lua error (without a sink the program stops). api_check is for checks made before the entry takes
// the lock; api_checklocked releases the level the entry took before raising,
// so the lock levels balance once the error is caught.
#define api_checkmsg_(e, msg) "failed expression: " #e " && \"" msg "\""
#define api_check(l, e, msg) \
    ((e) ? (void)0 : luai_apicheckfailed((l), __FILE__, __LINE__, api_checkmsg_(e, msg)))
#define api_checklocked(l, e, msg) \
    ((e) ? (void)0 \
         : (luai_unlock(), luai_apicheckfailed((l), __FILE__, __LINE__, api_checkmsg_(e, msg))))

// Primitive number operations (floats are single precision).
#define luai_numidiv(L, a, b) ((void)L, l_floor(luai_numdiv(L, a, b)))
#define luai_numdiv(L, a, b) ((a) / (b))
#define luai_nummod(L, a, b, m) \
    { (void)L; (m) = l_mathop(fmod)(a, b); \
      if (((m) > 0 && (b) < 0) || ((m) < 0 && (b) > 0)) (m) += (b); }
#define luai_numpow(L, a, b) ((void)L, (b == 2) ? (a) * (a) : l_mathop(pow)(a, b))
#define luai_numadd(L, a, b) ((a) + (b))
#define luai_numsub(L, a, b) ((a) - (b))
#define luai_nummul(L, a, b) ((a) * (b))
#define luai_numunm(L, a) (-(a))
#define luai_numeq(a, b) ((a) == (b))
#define luai_numlt(a, b) ((a) < (b))
#define luai_numle(a, b) ((a) <= (b))
#define luai_numgt(a, b) ((a) > (b))
#define luai_numge(a, b) ((a) >= (b))
#define luai_numisnan(a) (!luai_numeq((a), (a)))

// Extra slots for hard tests of stack reallocation: none.
#define condmovestack(L, pre, pos) ((void)0)
#define condchangemem(L, pre, pos) ((void)0)
