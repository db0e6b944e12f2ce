// Wall time per call of f, averaged over as many calls as fit in minSeconds:
// for figures timed beside a reference in the same run.
#pragma once
#include <chrono>

template <typename F>
double secondsPerRun(F&& f, double minSeconds = 0.2)
{
    int runs = 0;
    auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> spent{};
    do {
        f();
        ++runs;
        spent = std::chrono::steady_clock::now() - start;
    } while (spent.count() < minSeconds);
    return spent.count() / runs;
}
