#pragma once
#include <vector>

// Samples per second of every capture stream and every audio buffer; also turns
// sample counts into seconds.
constexpr int SAMPLE_RATE = 16000;

// Mono 32-bit float samples in -1..1 at SAMPLE_RATE.
using Audio = std::vector<float>;
