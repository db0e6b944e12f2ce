// Bob Jenkins' lookup3 hash (2006), little-endian word order, as the
// runtime hashes byte strings and texts for its hash tables.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// hashlittle.
uint32_t hash_lookup3(uint32_t seed, const void* bytes, size_t length);
// hashlittle2: seeds low half primary, high half secondary; result b << 32 | c.
uint64_t hash_lookup3Pair(uint64_t seeds, const void* bytes, size_t length);
// Over a NUL-terminated text without measuring it first; differs from
// hash_lookup3 over the same bytes (the length takes no part).
uint32_t hash_lookup3String(uint32_t seed, const char* text);

#ifdef __cplusplus
}
#endif
