#pragma once
// What the benchmarks share to time runs and sum them up. Any thread.
#include <algorithm>
#include <chrono>
#include <vector>

// The sample at quantile `q` (0.5: the median, 1: the largest), by rank floor(q * n);
// 0 without samples.
inline double quantile(std::vector<double> samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())))];
}

inline double median(std::vector<double> samples) { return quantile(std::move(samples), 0.5); }

// Milliseconds on the steady clock.
inline double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
