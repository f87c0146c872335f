/*
 * Tests the WAV reader and writer against hand-built RIFF bytes. Little-endian helpers assemble
 * chunks, which are written with write_text and read back through read_wav_samples. Most tests
 * compare the returned rate, channels and float samples; the damaged-file test checks that the
 * error names the file and gives the reason. The round-trip test also writes through
 * write_wav_pcm16 and checks the fixed header layout.
 */
#include "util/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"
#include "util/fs_atomic.h"

namespace {

// Low byte first, so 0x1234 becomes the bytes 0x34, 0x12.
std::string u16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// The low 16 bits come first: 0x00010002 gives 02 00 01 00.
std::string u32(uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }

// The size field counts only the body. An odd body gets one uncounted zero pad byte, so
// chunk("junk", "x") is 10 bytes with size 1.
std::string chunk(const std::string& id, const std::string& body) {
    std::string c = id + u32(static_cast<uint32_t>(body.size())) + body;
    if (body.size() % 2) c.push_back('\0');
    return c;
}

// A 16-byte format body. For 2 channels of 16 bits at 48000 Hz, align is 4 and the byte rate is
// 192000.
std::string fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits);
}

std::string pcm16(std::initializer_list<int16_t> values) {
    std::string s;
    for (int16_t v : values) s += u16(static_cast<uint16_t>(v));
    return s;
}

// The RIFF size counts "WAVE" plus every chunk, which is the file length minus 8.
std::string riff(const std::string& chunks) { return "RIFF" + u32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

}  // namespace

// Samples are scaled by 32768 and clamped to ±32767. 2.0 and -3.0 therefore become ±32767, 1e-5
// rounds to 0 (about 0.33 steps), and NaN becomes 0.
TEST(Wav, RoundTripScalesClampsAndKeepsRate) {
    TempDir dir;
    const auto path = dir / "clip.wav";
    const std::vector<float> in = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -3.0f, 1e-5f,
                                   std::numeric_limits<float>::quiet_NaN()};
    write_wav_pcm16(path, in, 22050);

    // The header is the canonical 44 bytes, so other programs (sox, players) read it.
    std::string bytes = read_file(path).value();
    // 44 header bytes plus 2 bytes per mono sample: 9 samples give 62 bytes.
    ASSERT_EQ(bytes.size(), 44u + 2 * in.size());
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // "data" at offset 36 means the format chunk body is exactly 16 bytes: 12 + 8 + 16.
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(bytes.substr(36, 4), "data");

    WavAudio out = read_wav_samples(path);
    EXPECT_EQ(out.rate, 22050);
    EXPECT_EQ(out.channels, 1);
    const std::vector<float> expected = {0.0f,          16384 / 32768.0f, -16384 / 32768.0f,
                                         32767 / 32768.0f, -32767 / 32768.0f, 32767 / 32768.0f,
                                         -32767 / 32768.0f, 0.0f,          0.0f};
    ASSERT_EQ(out.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(out.samples[i], expected[i]) << "sample " << i;
}

// Without a rate argument the file comes back at 16000 Hz.
TEST(Wav, EmptyAudioRoundTrips) {
    TempDir dir;
    write_wav_pcm16(dir / "empty.wav", {});
    WavAudio out = read_wav_samples(dir / "empty.wav");
    EXPECT_TRUE(out.samples.empty());
    EXPECT_EQ(out.rate, 16000);
}

// A zero rate is an argument error. A missing parent directory is a runtime error.
TEST(Wav, WriteRejectsBadRateAndUnwritablePath) {
    TempDir dir;
    EXPECT_THROW(write_wav_pcm16(dir / "a.wav", {0.1f}, 0), std::invalid_argument);
    EXPECT_THROW(write_wav_pcm16(dir / "missing" / "a.wav", {0.1f}), std::runtime_error);
}

TEST(Wav, ReadsFilesFromOtherWriters) {
    struct Case {
        const char* name;
        std::string bytes;
        int rate, channels;
        std::vector<float> samples;
    };
    // The float bit patterns are copied into integers so u32 writes their exact IEEE bytes.
    float f1 = 0.25f, f2 = -1.5f;
    uint32_t b1, b2;
    std::memcpy(&b1, &f1, 4);
    std::memcpy(&b2, &f2, 4);
    // WAVE_FORMAT_EXTENSIBLE: cbSize 22, valid bits, channel mask, then the sub-format GUID.
    std::string extensible = u16(0xFFFE) + u16(2) + u32(8000) + u32(32000) + u16(4) + u16(16) + u16(22) + u16(16) +
                             u32(3) + u16(1) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    // -32768 reads as exactly -1.0, since the reader divides by 32768, not 32767. The all-ones
    // RIFF size must be ignored, and the chunk walk must skip the pad byte after "x".
    const Case cases[] = {
        {"LIST chunk before and after the data",
         riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("LIST", "INFOISFT\x03\0\0\0abc") +
              chunk("data", pcm16({16384, -32768})) + chunk("LIST", "INFO")),
         16000, 1, {0.5f, -1.0f}},
        {"odd-sized chunk padded to even length",
         riff(chunk("fmt ", fmt_body(1, 1, 44100, 16)) + chunk("junk", "x") + chunk("data", pcm16({-16384}))),
         44100, 1, {-0.5f}},
        {"stereo interleaved",
         riff(chunk("fmt ", fmt_body(1, 2, 48000, 16)) + chunk("data", pcm16({1, 2, 3, 4}))),
         48000, 2, {1 / 32768.0f, 2 / 32768.0f, 3 / 32768.0f, 4 / 32768.0f}},
        {"32-bit float",
         riff(chunk("fmt ", fmt_body(3, 1, 16000, 32)) + chunk("fact", u32(2)) + chunk("data", u32(b1) + u32(b2))),
         16000, 1, {0.25f, -1.5f}},
        {"extensible 16-bit PCM",
         riff(chunk("fmt ", extensible) + chunk("data", pcm16({8192, -8192}))),
         8000, 2, {0.25f, -0.25f}},
        {"RIFF size field wrong, as streaming writers leave it",
         "RIFF" + u32(0xFFFFFFFF) + "WAVE" + chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", pcm16({100})),
         16000, 1, {100 / 32768.0f}},
    };
    TempDir dir;
    // Each case overwrites the same file, so no case sees another's bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "in.wav", c.bytes);
        WavAudio a = read_wav_samples(dir / "in.wav");
        EXPECT_EQ(a.rate, c.rate);
        EXPECT_EQ(a.channels, c.channels);
        EXPECT_EQ(a.samples, c.samples);
    }
}

TEST(Wav, DamagedFilesAreRejectedWithTheirName) {
    const std::string fmt = chunk("fmt ", fmt_body(1, 1, 16000, 16));
    const std::string good = riff(fmt + chunk("data", pcm16({1, 2, 3})));
    // The header claims 100 data bytes, but only 4 follow.
    std::string data_too_long = riff(fmt + "data" + u32(100) + pcm16({1, 2}));
    // Stereo 16-bit frames are 4 bytes, so 6 data bytes end halfway through the second frame.
    std::string half_frame = riff(chunk("fmt ", fmt_body(1, 2, 16000, 16)) + chunk("data", pcm16({1, 2, 3})));
    // Byte 12 is the low byte of the block alignment (tag 0, channels 2, rate 4, byte rate 8).
    // Mono 16-bit needs 2, and 4 is set instead.
    std::string bad_align = fmt_body(1, 1, 16000, 16);
    bad_align[12] = 4;
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty file", "", "not a RIFF/WAVE"},
        {"text file", "hello, this is not audio at all", "not a RIFF/WAVE"},
        {"another RIFF type", "RIFF" + u32(4) + "AVI ", "not a RIFF/WAVE"},
        {"header cut inside the format chunk", good.substr(0, 30), "truncated"},
        {"header cut inside a chunk header", good.substr(0, 16), "chunk header is truncated"},
        {"header cut right after the format chunk", good.substr(0, 12 + fmt.size()), "no data chunk"},
        {"data chunk longer than the file", data_too_long, "truncated"},
        {"data ends inside a frame", half_frame, "middle of a frame"},
        {"no format chunk", riff(chunk("data", pcm16({1}))), "before the format chunk"},
        {"format chunk too short", riff(chunk("fmt ", std::string(10, '\0')) + chunk("data", "")), "too short"},
        {"zero channels", riff(chunk("fmt ", fmt_body(1, 0, 16000, 16)) + chunk("data", "")), "no channels"},
        {"zero sample rate", riff(chunk("fmt ", fmt_body(1, 1, 0, 16)) + chunk("data", "")), "sample rate"},
        {"8-bit PCM", riff(chunk("fmt ", fmt_body(1, 1, 8000, 8)) + chunk("data", "ab")), "unsupported"},
        {"compressed format", riff(chunk("fmt ", fmt_body(2, 1, 8000, 4)) + chunk("data", "ab")), "unsupported"},
        {"block alignment wrong", riff(chunk("fmt ", bad_align) + chunk("data", pcm16({1, 2}))), "block alignment"},
    };
    // Cut points: 30 bytes stops 10 bytes into the format body, 16 bytes stops inside the first
    // chunk header, and 12 + fmt.size() ends right after the format chunk.
    TempDir dir;
    const auto path = dir / "damaged.wav";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.bytes);
        try {
            read_wav_samples(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            std::string msg = e.what();
            // Both the path and the case's reason must appear in the message.
            EXPECT_NE(msg.find(path.string()), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
        }
    }
    // A file that does not exist also fails as a runtime error.
    EXPECT_THROW(read_wav_samples(dir / "does-not-exist.wav"), std::runtime_error);
}
