// The processor's wide instruction sets, probed once (see cpu_features.h).
#include "foundation/cpu_features.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Answers C callers' questions about wide instruction sets from one cached record.
struct Features {
    bool avx2, avx512bw;
};

const Features& features()
{
    // Initialising a function-local static is thread-safe in C++, so concurrent first callers wait
    // for one probe and then share its result.
    static const Features f = [] {
        __builtin_cpu_init();
        return Features{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512bw") != 0};
    }();
    return f;
}
#endif

}  // namespace

extern "C" {

#if defined(__x86_64__) || defined(__i386__)
int cpu_hasAVX2(void) { return features().avx2 ? 1 : 0; }
int cpu_hasAVX512BW(void) { return features().avx512bw ? 1 : 0; }
#else
int cpu_hasAVX2(void) { return 0; }
int cpu_hasAVX512BW(void) { return 0; }
#endif

}  // extern "C"
