/*
 * Writes mono 16-bit PCM WAV files and reads 16-bit PCM or 32-bit float WAV files back as float
 * samples. Writing builds the 44-byte header and the little-endian samples in one string, then
 * hands it to write_file_atomic. Reading loads the whole file, walks the RIFF chunks until the
 * data chunk, and has parse_format check the format chunk. Every read failure goes through a
 * WavError bound to the path, which throws std::runtime_error with the file name in front. The put
 * and get helpers hold the byte order shared by both directions.
 */
#include "util/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/fs_atomic.h"

namespace fs = std::filesystem;

namespace {

// Format tags as stored in the fmt chunk; the extensible tag defers to a sub-format GUID, which
// parse_format reads instead.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Little-endian, low byte first: 0x1234 appends 0x34 then 0x12.
void put_u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller keeps at + 1 < b.size(). Each byte is cast to uint8_t first so a char above 0x7F does
// not sign-extend into the high bits.
uint16_t get_u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Shifts in from the highest byte down, so b[at] ends up least significant: bytes 01 00 00 00 give
// 1.
uint32_t get_u32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// The fmt fields the reader uses, widened to int; the byte rate is never read.
struct Format {
    uint16_t tag = 0;
    int channels = 0;
    int rate = 0;
    int block_align = 0;
    int bits = 0;
};

// Because the call never returns, code after fail(...) runs only when the check passed, and every
// message carries the path.
class WavError {
public:
    explicit WavError(const fs::path& path) : path_(path) {}
    [[noreturn]] void operator()(const std::string& what) const {
        throw std::runtime_error("WAV file " + path_.string() + ": " + what);
    }

private:
    fs::path path_;
};

// Fixed fmt layout: tag at 0, channels at 2, rate at 4, block align at 12, bits at 14. Extensible
// needs 40 bytes because the sub-format tag sits at 24.
Format parse_format(std::string_view body, const WavError& fail) {
    if (body.size() < 16) fail("format chunk is too short");
    Format f;
    f.tag = get_u16(body, 0);
    f.channels = get_u16(body, 2);
    uint32_t rate = get_u32(body, 4);
    f.block_align = get_u16(body, 12);
    f.bits = get_u16(body, 14);
    if (f.tag == kFormatExtensible) {
        // The real format tag is the first two bytes of the sub-format GUID.
        if (body.size() < 40) fail("extensible format chunk is too short");
        f.tag = get_u16(body, 24);
    }
    if (f.channels < 1) fail("no channels");
    // WavAudio::rate is an int, so a rate such as 0x80000000 is rejected instead of turning
    // negative.
    if (rate == 0 || rate > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        fail("sample rate " + std::to_string(rate) + " is not usable");
    f.rate = static_cast<int>(rate);
    bool supported = (f.tag == kFormatPcm && f.bits == 16) || (f.tag == kFormatFloat && f.bits == 32);
    if (!supported)
        fail("unsupported sample format (tag " + std::to_string(f.tag) + ", " + std::to_string(f.bits) +
             " bits); 16-bit PCM and 32-bit float are read");
    // For example, two channels of 16 bits need 4; the reader later relies on block_align to find
    // a cut-off frame.
    if (f.block_align != f.channels * (f.bits / 8)) fail("block alignment does not match the channels");
    return f;
}

}  // namespace

// The default rounding is nearest.
void write_wav_pcm16(const fs::path& path, const std::vector<float>& samples, int rate) {
    write_wav_pcm16(path, samples, rate, Pcm16Rounding::nearest);
}

void write_wav_pcm16(const fs::path& path, const std::vector<float>& samples, int rate, Pcm16Rounding rounding) {
    if (rate <= 0) throw std::invalid_argument("write_wav_pcm16: sample rate must be positive");
    // RIFF sizes are 32-bit and count the 36 header bytes after the RIFF size field.
    if (samples.size() > (std::numeric_limits<uint32_t>::max() - 36u) / 2u)
        throw std::invalid_argument("write_wav_pcm16: too many samples for a WAV file");
    const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);

    std::string out;
    // 44 header bytes: 12 for RIFF/WAVE, 24 for the fmt chunk, 8 for the data chunk header.
    out.reserve(44 + data_bytes);
    out += "RIFF";
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, kFormatPcm);
    put_u16(out, 1);                               // channels
    put_u32(out, static_cast<uint32_t>(rate));
    // Byte rate is rate times block align (2 for mono 16-bit): 16000 Hz gives 32000.
    put_u32(out, static_cast<uint32_t>(rate) * 2);  // bytes per second
    put_u16(out, 2);                               // block align
    put_u16(out, 16);                              // bits per sample
    out += "data";
    put_u32(out, data_bytes);
    for (float s : samples) {
        // Scaling by 32767 keeps -1..1 inside int16_t as -32767..32767. Example: 0.5 scales to
        // 16383.5, which lrint makes 16384 under the default round-to-nearest-even mode, while
        // trunc gives 16383.
        float c = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
        const float scaled = c * 32767.0f;
        auto v = static_cast<int16_t>(rounding == Pcm16Rounding::nearest ? std::lrint(scaled) : std::trunc(scaled));
        // The cast keeps the two's-complement bits: -1 is written as FF FF.
        put_u16(out, static_cast<uint16_t>(v));
    }
    write_file_atomic(path, out);
}

WavAudio read_wav_samples(const fs::path& path) {
    const WavError fail(path);
    std::optional<std::string> bytes = read_file(path);
    if (!bytes) fail("cannot be read");
    std::string_view b = *bytes;
    // The RIFF size at offset 4 is not used; chunks start at byte 12.
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") fail("not a RIFF/WAVE file");

    std::optional<Format> format;
    std::optional<std::string_view> data;
    size_t at = 12;
    // The RIFF size field is often wrong in files from streaming writers, so the
    // chunks are walked to the end of the file instead.
    while (at < b.size() && !data) {
        // Each chunk is a 4-byte id, a 4-byte little-endian size, then the body.
        if (b.size() - at < 8) fail("chunk header is truncated");
        std::string_view id = b.substr(at, 4);
        uint32_t size = get_u32(b, at + 4);
        at += 8;
        // Comparing with the bytes left, not at + size, keeps the check from overflowing for a
        // huge declared size.
        if (size > b.size() - at)
            fail("chunk '" + std::string(id) + "' is truncated (" + std::to_string(size) + " bytes declared, " +
                 std::to_string(b.size() - at) + " present)");
        std::string_view body = b.substr(at, size);
        if (id == "fmt ") {
            if (format) fail("more than one format chunk");
            format = parse_format(body, fail);
        } else if (id == "data") {
            if (!format) fail("data chunk comes before the format chunk");
            // Finding data ends the loop, so chunks after it are never examined.
            data = body;
        }
        at += size + (size & 1u);  // chunks are padded to an even length
    }
    if (!format) fail("no format chunk");
    if (!data) fail("no data chunk");
    // For example, stereo 16-bit (block align 4) with 10 data bytes fails here.
    if (data->size() % static_cast<size_t>(format->block_align) != 0) fail("data ends in the middle of a frame");

    WavAudio audio;
    audio.rate = format->rate;
    audio.channels = format->channels;
    // parse_format let through only PCM or float, so the else branch is always 32-bit float.
    if (format->tag == kFormatPcm) {
        audio.samples.resize(data->size() / 2);
        for (size_t i = 0; i < audio.samples.size(); ++i)
            audio.samples[i] = static_cast<float>(static_cast<int16_t>(get_u16(*data, 2 * i))) / 32768.0f;
    } else {
        audio.samples.resize(data->size() / 4);
        for (size_t i = 0; i < audio.samples.size(); ++i) {
            uint32_t bits = get_u32(*data, 4 * i);
            float v;
            // memcpy reinterprets the host-order bits as a float without breaking aliasing rules.
            std::memcpy(&v, &bits, sizeof v);
            audio.samples[i] = v;
        }
    }
    return audio;
}
