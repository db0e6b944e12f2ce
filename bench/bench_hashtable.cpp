// HashTable insertion and lookup, with lookup3 hashes of string keys, and
// the lookup3 hash alone.
#include "foundation/HashTable.h"
#include "foundation/lookup3.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string>
#include <vector>

namespace {

// Measures the table with entries that live inside the records they index. makeRecords builds the
// keys and stores each hash in its entry before timing starts, so the table benchmarks leave out
// the cost of hashing, which BM_Lookup3 times separately. The records must outlive their use in
// the table and must not move while it holds them.
struct Record {
    HashTableEntry entry;
    std::string key;
};

std::vector<Record> makeRecords(size_t n)
{
    std::vector<Record> r(n);
    for (size_t i = 0; i < n; ++i) {
        // 16 characters before the number, up to 20 digits, 6 characters after and the terminator
        // make 43, within the 48.
        char buf[48];
        snprintf(buf, sizeof buf, "com.example.game%zu.level", i);
        r[i].key = buf;
        r[i].entry.hash = hash_lookup3(0, r[i].key.data(), r[i].key.size());
    }
    return r;
}

// Returns 0 for a match, as strcmp does; user is the key sought and value the Record given at
// insertion.
int matchKey(void* user, void* value) { return ((Record*)value)->key == *(const std::string*)user ? 0 : 1; }

void BM_HashTableInsert(benchmark::State& state)
{
    std::vector<Record> records = makeRecords((size_t)state.range(0));
    for (auto _ : state) {
        // A new table on each pass puts its setup and teardown in the time; the entries are
        // reused.
        HashTable t;
        HashTable_init(&t);
        for (Record& r : records)
            HashTable_insert(&t, &r.entry, &r, r.entry.hash);
        benchmark::DoNotOptimize(t.count);
        HashTable_deinit(&t);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashTableInsert)->Arg(1000)->Arg(100000);

void BM_HashTableLookup(benchmark::State& state)
{
    std::vector<Record> records = makeRecords((size_t)state.range(0));
    HashTable t;
    HashTable_init(&t);
    for (Record& r : records)
        HashTable_insert(&t, &r.entry, &r, r.entry.hash);
    size_t i = 0;
    for (auto _ : state) {
        Record& r = records[i];
        // The key sought is always present, and the keys are taken in insertion order.
        benchmark::DoNotOptimize(HashTable_find(&t, r.entry.hash, matchKey, &r.key));
        if (++i == records.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    HashTable_deinit(&t);
}
BENCHMARK(BM_HashTableLookup)->Arg(1000)->Arg(100000);

void BM_HashTableInsertRemoveCycle(benchmark::State& state)
{
    std::vector<Record> records = makeRecords(50000);
    HashTable t;
    HashTable_init(&t);
    for (auto _ : state) {
        for (Record& r : records)
            HashTable_insert(&t, &r.entry, &r, r.entry.hash);
        for (Record& r : records)
            HashTable_remove(&t, &r.entry);
    }
    // One pass is 50,000 inserts and 50,000 removals, which empty the table for the next pass.
    state.SetItemsProcessed(state.iterations() * 2 * (int64_t)records.size());
    HashTable_deinit(&t);
}
BENCHMARK(BM_HashTableInsertRemoveCycle);

void BM_Lookup3(benchmark::State& state)
{
    std::string bytes((size_t)state.range(0), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(hash_lookup3(0, bytes.data(), bytes.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Lookup3)->Arg(32)->Arg(4096);

} // namespace
