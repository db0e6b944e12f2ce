// JSON decode and encode throughput on a generated document of about 4 MB
// (records of numbers, strings with escapes, nested arrays), in MB/s.
#include "foundation/json.h"

#include "foundation/allocator.h"

#include <benchmark/benchmark.h>

#include <string.h>

#include <string>

namespace {

// Gathers the encoder's output in a std::string. writeDocument makes the same calls on whichever
// encoder it is given: document uses it once to build the cached text that decoding reads, and
// BM_JSONEncode repeats it under the clock. BM_JSONDecode first has wellWritten check the text,
// then counts the members and items that the decoder reports.
void append(void* u, const char* t, int n) { ((std::string*)u)->append(t, (size_t)n); }

const int kRecords = 12000;

// Lengths from the literals themselves.
const char kName[] = "Player \"one\"\tof the level";
const char kNote[] = "a longer text of plain words that goes on for a while, past the small buffer of one hundred "
                     "and twenty-eight bytes that short strings use \xE2\x82\xAC";

// Writes the document with the encoder itself (so encode and decode see the same text).
void writeDocument(JSONEncoder* e, int records)
{
    e->startArray(e);
    for (int i = 0; i < records; ++i) {
        // Each value is announced by addArrayMember or addTableMember before it is written. The
        // number after a key is the key's length and has to match the literal.
        e->addArrayMember(e);
        e->startTable(e);
        e->addTableMember(e, "id", 2);
        e->writeInt(e, i * 7919);
        e->addTableMember(e, "name", 4);
        // kName must stay an array: sizeof then gives the text plus its terminator, which the - 1
        // drops. On a pointer it would give the pointer's size.
        e->writeString(e, kName, (int)sizeof kName - 1);
        e->addTableMember(e, "score", 5);
        e->writeDouble(e, i * 0.25);
        e->addTableMember(e, "flags", 5);
        e->startArray(e);
        for (int k = 0; k < 6; ++k) {
            e->addArrayMember(e);
            // Odd places hold true and even ones k - i, so record 10 reads -10, true, -8, true,
            // -6, true.
            if (k & 1)
                e->writeTrue(e);
            else
                e->writeInt(e, k - i);
        }
        e->endArray(e);
        e->addTableMember(e, "note", 4);
        e->writeString(e, kNote, (int)sizeof kNote - 1);
        e->endTable(e);
    }
    e->endArray(e);
}

// Every record holds its strings whole and nothing after them: a figure
// for another document means nothing.
bool wellWritten(const std::string& text)
{
    // strlen measures the literals independently of the lengths passed in writeDocument, so a
    // wrong length there shows up as a count other than 12,000.
    for (const char* literal : { kName, kNote }) {
        int n = 0;
        char* escaped = json_escapeString(literal, (int)strlen(literal), &n);
        if (!escaped) return false;
        std::string quoted(escaped, (size_t)n);  // quotes included
        vx_free(escaped);
        int found = 0;
        for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) ++found;
        if (found != kRecords) return false;
    }
    return true;
}

const std::string& document()
{
    static std::string text;
    if (text.empty()) {
        JSONEncoder e;
        json_initEncoder(&e, append, &text, 1);
        writeDocument(&e, kRecords);
    }
    return text;
}

void BM_JSONDecode(benchmark::State& state)
{
    const std::string& text = document();
    JSONDecoder d = {};
    long items = 0;
    // The callbacks are lambdas without captures, so they reach the counter through userdata. It
    // is not reset between passes.
    d.userdata = &items;
    d.onMember = [](JSONDecoder* j, const char*, JSONValue) { ++*(long*)j->userdata; };
    d.onItem = [](JSONDecoder* j, int, JSONValue) { ++*(long*)j->userdata; };
    if (!wellWritten(text)) {
        state.SkipWithError("the document does not hold the strings written");
        return;
    }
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
        // Makes room for the whole text at once, so append does not have to grow the string while
        // encoding.
        out.reserve(document().size());
        JSONEncoder e;
        json_initEncoder(&e, append, &out, 1);
        writeDocument(&e, kRecords);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_JSONEncode)->Unit(benchmark::kMillisecond);

} // namespace
