#pragma once
#include <string>
#include <vector>

// Sample rate of every clip made here (whisper.cpp's input rate).
constexpr int kSpeechRate = 16000;

// `text` spoken by espeak-ng, resampled by sox to 16 kHz mono, with `pad_seconds` of
// digital silence added before and after. Throws std::runtime_error with the tool's
// own message when espeak-ng or sox is missing or fails.
std::vector<float> espeak_clip(const std::string& text, double pad_seconds = 0.3);

// espeak-ng sentences of everyday dictation one after another, cut to `seconds`,
// with `pause_seconds` of digital silence between them (besides espeak's own).
std::vector<float> espeak_sentences(double seconds, double pause_seconds = 0.3);

// Uniform white noise in [-amplitude, amplitude] at 16 kHz; the same seed gives the
// same samples.
std::vector<float> white_noise(double seconds, float amplitude, unsigned seed);
