// JSON decode and encode throughput on a generated document of about 4 MB
// (records of numbers, strings with escapes, nested arrays), in MB/s.
#include "foundation/json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void append(void* u, const char* t, int n) { ((std::string*)u)->append(t, (size_t)n); }

// Writes the document with the encoder itself (so encode and decode see the same text).
void writeDocument(JSONEncoder* e, int records)
{
    e->startArray(e);
    for (int i = 0; i < records; ++i) {
        e->addArrayMember(e);
        e->startTable(e);
        e->addTableMember(e, "id", 2);
        e->writeInt(e, i * 7919);
        e->addTableMember(e, "name", 4);
        e->writeString(e, "Player \"one\"\tof the level", 25);
        e->addTableMember(e, "score", 5);
        e->writeDouble(e, i * 0.25);
        e->addTableMember(e, "flags", 5);
        e->startArray(e);
        for (int k = 0; k < 6; ++k) {
            e->addArrayMember(e);
            if (k & 1)
                e->writeTrue(e);
            else
                e->writeInt(e, k - i);
        }
        e->endArray(e);
        e->addTableMember(e, "note", 4);
        e->writeString(e, "a longer text of plain words that goes on for a while, past the small buffer of one hundred "
                          "and twenty-eight bytes that short strings use \xE2\x82\xAC",
                       166);
        e->endTable(e);
    }
    e->endArray(e);
}

const std::string& document()
{
    static std::string text;
    if (text.empty()) {
        JSONEncoder e;
        json_initEncoder(&e, append, &text, 1);
        writeDocument(&e, 12000);
    }
    return text;
}

void BM_JSONDecode(benchmark::State& state)
{
    const std::string& text = document();
    JSONDecoder d = {};
    long items = 0;
    d.userdata = &items;
    d.onMember = [](JSONDecoder* j, const char*, JSONValue) { ++*(long*)j->userdata; };
    d.onItem = [](JSONDecoder* j, int, JSONValue) { ++*(long*)j->userdata; };
    for (auto _ : state) {
        int ok = json_decodeString(&d, text.c_str(), nullptr);
        if (!ok)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
    state.counters["document_MB"] = (double)text.size() / 1e6;
}
BENCHMARK(BM_JSONDecode)->Unit(benchmark::kMillisecond);

void BM_JSONEncode(benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        out.reserve(document().size());
        JSONEncoder e;
        json_initEncoder(&e, append, &out, 1);
        writeDocument(&e, 12000);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_JSONEncode)->Unit(benchmark::kMillisecond);

} // namespace
