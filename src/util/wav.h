#pragma once
#include <filesystem>
#include <vector>

// Decoded WAV audio, interleaved when there is more than one channel. PCM samples lie
// in -1..1; float files give their values as stored.
struct WavAudio {
    std::vector<float> samples;
    int rate = 0;
    int channels = 0;
};

// Writes mono 16-bit PCM: each sample clamped to -1..1 (NaN counts as 0) and scaled by
// 32767. The file is replaced atomically. Throws std::invalid_argument for a rate that
// is not positive or audio too long for a WAV file, std::runtime_error when writing fails.
void write_wav_pcm16(const std::filesystem::path& path, const std::vector<float>& samples,
                     int rate = 16000);

// How a scaled sample becomes a 16-bit integer.
enum class Pcm16Rounding { nearest, toward_zero };
// The same with the rounding chosen: saved dictations cut toward zero, so a stored
// sample never lies further from zero than the float it came from.
void write_wav_pcm16(const std::filesystem::path& path, const std::vector<float>& samples, int rate,
                     Pcm16Rounding rounding);

// Reads 16-bit PCM (each sample / 32768) or 32-bit float WAV files, plain or
// WAVE_FORMAT_EXTENSIBLE, skipping chunks it does not need (LIST, fact, ...).
// Throws std::runtime_error naming the file for anything unreadable, not a WAV file,
// truncated, inconsistent or in another sample format.
WavAudio read_wav_samples(const std::filesystem::path& path);
