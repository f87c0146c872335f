#include "support/whisper_test_model.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <span>
#include <ggml.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Hparams {
    int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
    int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels;
};

// The published sizes; the English-only variants have one token less (no
// separate language-token slot).
Hparams hparams_for(const std::string& name) {
    const bool english = name.size() > 3 && name.compare(name.size() - 3, 3, ".en") == 0;
    const std::string size = english ? name.substr(0, name.size() - 3) : name;
    Hparams h{};
    h.n_vocab = english ? 51864 : 51865;
    h.n_audio_ctx = 1500;
    h.n_text_ctx = 448;
    h.n_mels = 80;
    if (size == "tiny") {
        h.n_audio_state = h.n_text_state = 384;
        h.n_audio_head = h.n_text_head = 6;
        h.n_audio_layer = h.n_text_layer = 4;
    } else if (size == "base") {
        h.n_audio_state = h.n_text_state = 512;
        h.n_audio_head = h.n_text_head = 8;
        h.n_audio_layer = h.n_text_layer = 6;
    } else {
        throw std::invalid_argument("no test model for \"" + name + "\" (tiny, tiny.en, base, base.en)");
    }
    return h;
}

// splitmix64: fast, and the same sequence everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1).
    float unit() { return static_cast<float>(static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0); }

private:
    uint64_t s_;
};

// librosa.filters.mel(sr=16000, n_fft=400, n_mels=80): Slaney mel scale and area
// normalisation, as in the real files.
std::vector<float> mel_filters(int n_mels, int n_fft_bins) {
    const double sr = 16000.0, f_sp = 200.0 / 3.0, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    auto hz_to_mel = [&](double f) { return f >= min_log_hz ? min_log_mel + std::log(f / min_log_hz) / logstep : f / f_sp; };
    auto mel_to_hz = [&](double m) { return m >= min_log_mel ? min_log_hz * std::exp(logstep * (m - min_log_mel)) : f_sp * m; };
    std::vector<double> mel_f(n_mels + 2);
    const double top = hz_to_mel(sr / 2);
    for (int i = 0; i < n_mels + 2; ++i) mel_f[i] = mel_to_hz(top * i / (n_mels + 1));
    std::vector<float> w(static_cast<size_t>(n_mels) * n_fft_bins);
    for (int m = 0; m < n_mels; ++m) {
        const double enorm = 2.0 / (mel_f[m + 2] - mel_f[m]);
        for (int k = 0; k < n_fft_bins; ++k) {
            const double f = sr / 2 * k / (n_fft_bins - 1);
            const double lower = (f - mel_f[m]) / (mel_f[m + 1] - mel_f[m]);
            const double upper = (mel_f[m + 2] - f) / (mel_f[m + 2] - mel_f[m + 1]);
            w[static_cast<size_t>(m) * n_fft_bins + k] = static_cast<float>(std::max(0.0, std::min(lower, upper)) * enorm);
        }
    }
    return w;
}

// Byte-level BPE order: the 188 printable bytes first, then the others.
std::vector<std::string> vocabulary(int count) {
    std::vector<std::string> tokens;
    std::vector<bool> taken(256, false);
    auto add_range = [&](int a, int b) {
        for (int c = a; c <= b; ++c) {
            tokens.emplace_back(1, static_cast<char>(c));
            taken[c] = true;
        }
    };
    add_range('!', '~');
    add_range(0xA1, 0xAC);
    add_range(0xAE, 0xFF);
    for (int c = 0; c < 256; ++c)
        if (!taken[c]) tokens.emplace_back(1, static_cast<char>(c));
    // Word pieces: every id spelled in syllables, half of them with a leading blank,
    // so each text is unique like the real merges.
    static const char* const syllables[] = {"ka", "to", "ri", "ne", "mo", "sa", "li", "ve", "du", "pe",
                                            "an", "er", "in", "or", "th", "st", "ch", "ou", "is", "ed"};
    for (int id = static_cast<int>(tokens.size()); id < count; ++id) {
        std::string word = id % 2 ? " " : "";
        for (int k = id; k > 0; k /= 20) word += syllables[k % 20];
        tokens.push_back(word);
    }
    return tokens;
}

class ModelWriter {
public:
    ModelWriter(std::ofstream& out, TestModelType type, uint32_t seed) : out_(out), type_(type), rnd_(seed) {}

    template <typename T>
    void put(const T& v) { out_.write(reinterpret_cast<const char*>(&v), sizeof(v)); }

    enum class Kind { matrix, conv, f32 };

    // One tensor: ne fastest first. Values uniform with the given spread around `mean`.
    void tensor(const std::string& name, std::vector<int32_t> ne, Kind kind, float spread, float mean = 0.0f) {
        std::vector<float> data(count(ne));
        for (auto& v : data) v = mean + spread * rnd_.unit();
        write(name, ne, kind, data);
    }

    void write(const std::string& name, const std::vector<int32_t>& ne, Kind kind, const std::vector<float>& data) {
        ggml_type t = GGML_TYPE_F32;
        if (kind == Kind::conv) t = GGML_TYPE_F16;
        if (kind == Kind::matrix) t = type_ == TestModelType::q8_0 ? GGML_TYPE_Q8_0 : GGML_TYPE_F16;
        put(static_cast<int32_t>(ne.size()));
        put(static_cast<int32_t>(name.size()));
        put(static_cast<int32_t>(t));
        for (int32_t d : ne) put(d);
        out_.write(name.data(), static_cast<std::streamsize>(name.size()));
        if (t == GGML_TYPE_F32) {
            out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
        } else if (t == GGML_TYPE_F16) {
            std::vector<ggml_fp16_t> half(data.size());
            ggml_fp32_to_fp16_row(data.data(), half.data(), static_cast<int64_t>(data.size()));
            out_.write(reinterpret_cast<const char*>(half.data()), static_cast<std::streamsize>(half.size() * sizeof(ggml_fp16_t)));
        } else {
            const int64_t per_row = ne[0], rows = static_cast<int64_t>(data.size()) / ne[0];
            std::vector<char> q(ggml_row_size(t, per_row) * rows);
            const size_t n = ggml_quantize_chunk(t, data.data(), q.data(), 0, rows, per_row, nullptr);
            out_.write(q.data(), static_cast<std::streamsize>(n));
        }
    }

    static size_t count(const std::vector<int32_t>& ne) {
        size_t n = 1;
        for (int32_t d : ne) n *= static_cast<size_t>(d);
        return n;
    }

    Random& rnd() { return rnd_; }

private:
    std::ofstream& out_;
    TestModelType type_;
    Random rnd_;
};

// Random weights alone make a decoder that repeats its input token until the
// window's 224-token limit, again at every temperature of the fallback: minutes per
// call. So the weights stay small (every activation finite, the layers' share of
// the state small) and the token embeddings are laid out so that decoding ends the
// way a real model's does. One direction `d` is shared by every text token and
// end-of-text lies far along it; timestamps, the other special tokens, the
// positions and what cross-attention writes are orthogonal to it. After the prompt
// the best token is the text token nearest the state, which cross-attention moves
// with the audio, and it wins by a margin, so the first temperature succeeds; after
// a text token the state points along `d` and end-of-text wins. A window decodes
// to one confident word and stops.
constexpr float kWeight = 0.01f;
constexpr float kTextShare = 6.0f;   // weight of `d` in a text token
constexpr float kTextSpread = 6.0f;  // length of a text token's own part
constexpr float kEndOfText = 16.0f;  // length of the end-of-text embedding
constexpr float kOtherNorm = 2.0f;   // length of timestamp and special embeddings
constexpr float kCrossWeight = 0.05f;

void normalize(std::span<float> v, float length) {
    double sq = 0;
    for (float x : v) sq += static_cast<double>(x) * x;
    const float k = sq > 0 ? static_cast<float>(length / std::sqrt(sq)) : 0.0f;
    for (auto& x : v) x *= k;
}

// Removes from row[0..d.size()) its component along the unit vector d.
void remove_component(float* row, const std::vector<float>& d) {
    double dot = 0;
    for (size_t c = 0; c < d.size(); ++c) dot += static_cast<double>(row[c]) * d[c];
    for (size_t c = 0; c < d.size(); ++c) row[c] -= static_cast<float>(dot) * d[c];
}

// A weight matrix with `in` inputs and `out` outputs (ggml: ne = {in, out}) whose
// outputs have no component along the unit vector `d`, when given.
void write_matrix(ModelWriter& w, const std::string& name, int32_t in, int32_t out, float spread,
                  const std::vector<float>* d = nullptr) {
    std::vector<float> m(static_cast<size_t>(in) * out);
    for (auto& v : m) v = spread * w.rnd().unit();
    if (d) {
        for (int32_t i = 0; i < in; ++i) {
            double along = 0;
            for (int32_t o = 0; o < out; ++o) along += static_cast<double>((*d)[o]) * m[static_cast<size_t>(o) * in + i];
            for (int32_t o = 0; o < out; ++o) m[static_cast<size_t>(o) * in + i] -= static_cast<float>(along) * (*d)[o];
        }
    }
    w.write(name, {in, out}, ModelWriter::Kind::matrix, m);
}

// One transformer block. In the decoder (`d` given) cross-attention is stronger, so
// the audio steers the words, and writes nothing along `d`, so it never ends a text.
void write_layer(ModelWriter& w, const std::string& prefix, int32_t n, const std::vector<float>* d) {
    using K = ModelWriter::Kind;
    w.tensor(prefix + "mlp_ln.weight", {n}, K::f32, 0.05f, 1.0f);
    w.tensor(prefix + "mlp_ln.bias", {n}, K::f32, 0.02f);
    write_matrix(w, prefix + "mlp.0.weight", n, 4 * n, kWeight);
    w.tensor(prefix + "mlp.0.bias", {4 * n}, K::f32, 0.02f);
    write_matrix(w, prefix + "mlp.2.weight", 4 * n, n, kWeight / 2);
    w.tensor(prefix + "mlp.2.bias", {n}, K::f32, 0.02f);
    const char* const blocks[] = {"attn", "cross_attn"};
    for (int b = 0; b < (d ? 2 : 1); ++b) {
        const std::string a = prefix + blocks[b];
        const bool cross = b == 1;
        w.tensor(a + "_ln.weight", {n}, K::f32, 0.05f, 1.0f);
        w.tensor(a + "_ln.bias", {n}, K::f32, 0.02f);
        write_matrix(w, a + ".query.weight", n, n, kWeight);
        w.tensor(a + ".query.bias", {n}, K::f32, 0.02f);
        write_matrix(w, a + ".key.weight", n, n, kWeight);
        write_matrix(w, a + ".value.weight", n, n, cross ? kCrossWeight : kWeight);
        w.tensor(a + ".value.bias", {n}, K::f32, 0.02f);
        write_matrix(w, a + ".out.weight", n, n, cross ? kCrossWeight : kWeight / 2, cross ? d : nullptr);
        w.tensor(a + ".out.bias", {n}, K::f32, 0.02f);
    }
}

}  // namespace

std::string test_model_file_name(const std::string& name, TestModelType type) {
    return "ggml-" + name + (type == TestModelType::q8_0 ? "-q8_0" : "") + ".bin";
}

void write_test_model(const fs::path& out, const std::string& name, TestModelType type, uint32_t seed) {
    const Hparams h = hparams_for(name);
    const fs::path tmp = out.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) throw std::runtime_error("cannot write " + tmp.string());
        ModelWriter w(f, type, seed * 0x2545F491u + 17);
        using K = ModelWriter::Kind;

        w.put(static_cast<uint32_t>(GGML_FILE_MAGIC));
        for (int32_t v : {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx,
                          h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels})
            w.put(v);
        w.put(static_cast<int32_t>(type == TestModelType::q8_0 ? GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + GGML_FTYPE_MOSTLY_Q8_0
                                                               : GGML_FTYPE_MOSTLY_F16));

        const int n_fft_bins = 201;
        const auto filters = mel_filters(h.n_mels, n_fft_bins);
        w.put(static_cast<int32_t>(h.n_mels));
        w.put(static_cast<int32_t>(n_fft_bins));
        f.write(reinterpret_cast<const char*>(filters.data()), static_cast<std::streamsize>(filters.size() * sizeof(float)));

        // The file lists the text tokens; whisper.cpp adds the special ones itself.
        const auto tokens = vocabulary(h.n_vocab >= 51865 ? 50257 : 50256);
        w.put(static_cast<int32_t>(tokens.size()));
        for (const auto& t : tokens) {
            w.put(static_cast<uint32_t>(t.size()));
            f.write(t.data(), static_cast<std::streamsize>(t.size()));
        }

        const int32_t n = h.n_audio_state;
        // Encoder: sinusoidal positions as in the real models.
        {
            std::vector<float> pe(static_cast<size_t>(n) * h.n_audio_ctx);
            const double inc = std::log(10000.0) / (n / 2 - 1);
            for (int t = 0; t < h.n_audio_ctx; ++t)
                for (int c = 0; c < n / 2; ++c) {
                    const double x = t * std::exp(-inc * c);
                    pe[static_cast<size_t>(t) * n + c] = static_cast<float>(std::sin(x));
                    pe[static_cast<size_t>(t) * n + n / 2 + c] = static_cast<float>(std::cos(x));
                }
            w.write("encoder.positional_embedding", {n, h.n_audio_ctx}, K::f32, pe);
        }
        w.tensor("encoder.conv1.weight", {3, h.n_mels, n}, K::conv, 0.1f);
        w.tensor("encoder.conv1.bias", {1, n}, K::f32, 0.02f);
        w.tensor("encoder.conv2.weight", {3, n, n}, K::conv, 0.05f);
        w.tensor("encoder.conv2.bias", {1, n}, K::f32, 0.02f);
        for (int i = 0; i < h.n_audio_layer; ++i)
            write_layer(w, "encoder.blocks." + std::to_string(i) + ".", n, nullptr);
        w.tensor("encoder.ln_post.weight", {n}, K::f32, 0.05f, 1.0f);
        w.tensor("encoder.ln_post.bias", {n}, K::f32, 0.02f);

        Random& r = w.rnd();
        std::vector<float> d(n);
        for (auto& v : d) v = r.unit();
        normalize(d, 1.0f);
        // Uniform in [-a, a] has variance a^2/3: rows of length ~1 need a = sqrt(3/n).
        const float unit_spread = std::sqrt(3.0f / static_cast<float>(n));
        std::vector<float> pe(static_cast<size_t>(n) * h.n_text_ctx);
        for (auto& v : pe) v = 0.2f * unit_spread * r.unit();
        for (int p = 0; p < h.n_text_ctx; ++p) remove_component(&pe[static_cast<size_t>(p) * n], d);
        w.write("decoder.positional_embedding", {n, h.n_text_ctx}, K::f32, pe);

        // Special token ids as whisper.cpp derives them from the vocabulary size.
        const int ml = h.n_vocab >= 51865 ? 1 : 0;
        const int eot = 50256 + ml, sot = 50257 + ml, translate = 50357 + ml, transcribe = 50358 + ml,
                  beg = 50363 + ml;
        std::vector<float> te(static_cast<size_t>(n) * h.n_vocab);
        auto row = [&](int t) { return std::span<float>(&te[static_cast<size_t>(t) * n], n); };
        for (int t = 0; t < h.n_vocab; ++t) {
            auto e = row(t);
            for (auto& v : e) v = unit_spread * r.unit();
            if (t < eot) {
                for (int c = 0; c < n; ++c) e[c] = kTextSpread * e[c] + kTextShare * d[c];
            } else if (t == eot) {
                for (int c = 0; c < n; ++c) e[c] = kEndOfText * d[c];
            } else {
                remove_component(e.data(), d);
                normalize(e, kOtherNorm);
            }
        }
        // The prompt ends in start-of-text or a task token; near the first timestamp
        // they make a window open at 0.00 as real models do, so it is decoded once.
        for (int t : {sot, translate, transcribe}) {
            auto e = row(t);
            for (int c = 0; c < n; ++c) e[c] = row(beg)[c] + 0.25f * e[c];
            normalize(e, kOtherNorm);
        }
        w.write("decoder.token_embedding.weight", {n, h.n_vocab}, K::matrix, te);
        for (int i = 0; i < h.n_text_layer; ++i)
            write_layer(w, "decoder.blocks." + std::to_string(i) + ".", n, &d);
        w.tensor("decoder.ln.weight", {n}, K::f32, 0.05f, 1.0f);
        w.tensor("decoder.ln.bias", {n}, K::f32, 0.02f);

        f.flush();
        if (!f) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, out, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw std::runtime_error("cannot write " + out.string());
    }
}

fs::path cached_test_model(const std::string& name, TestModelType type) {
    // The folder carries the generator's version: a changed generator makes new files.
    const fs::path dir = fs::path(QUILLORA_BINARY_DIR) / "test-models" / "v1";
    const fs::path file = dir / test_model_file_name(name, type);
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
    fs::create_directories(dir);
    write_test_model(file, name, type);
    return file;
}
