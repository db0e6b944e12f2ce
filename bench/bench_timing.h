// Two pieces of work timed against each other in the same run: blocks of
// each, alternating, on this thread's CPU clock, the median of the rounds.
// The machine is shared: wall time counts the waits, and a load that comes
// and goes while one side runs alone would swing its figure 2x.
#pragma once
#include <time.h>

#include <algorithm>
#include <vector>

inline double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

struct PairedTimes {
    double a, b;   // seconds per call, each the median of its blocks
    double ratio;  // the median of a over b, block by block
};

namespace bench_timing_detail {
// Calls of f that fill about blockSeconds (at least one).
template <typename F>
int callsPerBlock(F& f, double blockSeconds)
{
    for (int n = 1;; n *= 2) {
        double t0 = threadSeconds();
        for (int i = 0; i < n; i++) f();
        double t = threadSeconds() - t0;
        if (t >= blockSeconds / 4 || n >= (1 << 24)) {
            double per = t / n;
            return per >= blockSeconds ? 1 : (int)(blockSeconds / (per > 1e-12 ? per : 1e-12));
        }
    }
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace bench_timing_detail

// a and b timed in `rounds` alternating blocks of about blockSeconds each.
template <typename A, typename B>
PairedTimes alternating(A&& a, B&& b, int rounds = 9, double blockSeconds = 0.03)
{
    using namespace bench_timing_detail;
    int na = callsPerBlock(a, blockSeconds), nb = callsPerBlock(b, blockSeconds);
    std::vector<double> ta, tb, r;
    for (int k = 0; k < rounds; k++) {
        double t0 = threadSeconds();
        for (int i = 0; i < na; i++) a();
        double t1 = threadSeconds();
        for (int i = 0; i < nb; i++) b();
        double t2 = threadSeconds();
        ta.push_back((t1 - t0) / na);
        tb.push_back((t2 - t1) / nb);
        r.push_back(ta.back() / tb.back());
    }
    return { median(ta), median(tb), median(r) };
}
