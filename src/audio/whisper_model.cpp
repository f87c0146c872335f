#include "audio/whisper_model.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <malloc.h>
#include <stdexcept>
#include <thread>
#include <whisper.h>

#include "data/paths.h"
#include "util/text.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace {
// whisper.cpp prints every load and decoding step; the agent's log has no use for it.
void quiet_log(ggml_log_level, const char*, void*) {}

// A short-context run is kept only when it decoded something, no segment looks like
// silence to the model (whisper.cpp's own no-speech threshold) and the text does not
// loop. The voice-activity filter has already found speech in this audio.
bool trustworthy(const WhisperRun& run) {
    const float no_speech_limit = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH).no_speech_thold;
    std::string text;
    for (const auto& seg : run.segments) {
        if (seg.no_speech_prob > no_speech_limit) return false;
        text += seg.text;
    }
    return !trim(text).empty() && !repeats_itself(text);
}

// ggml is built without ThreadSanitizer's instrumentation (scripts/sanitize), so the
// synchronisation of its thread pool is invisible to the sanitizer and reads as races:
// under it, inference runs on one thread.
#if defined(__SANITIZE_THREAD__)
#define QUILLORA_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLORA_UNDER_TSAN 1
#endif
#endif

// Threads for one inference: `requested`, or the machine's cores for 0.
int inference_threads(int requested = 0) {
#ifdef QUILLORA_UNDER_TSAN
    (void)requested;
    return 1;
#else
    return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
#endif
}

// Sequential reader over a model file that never reads past its end.
class FileWalker {
public:
    explicit FileWalker(const fs::path& path) : in_(path, std::ios::binary), path_(path) {
        std::error_code ec;
        size_ = fs::file_size(path, ec);
        if (!in_ || ec) throw std::runtime_error("cannot read " + path.string());
    }
    uint64_t left() const { return size_ - pos_; }
    template <typename T>
    T get(const char* what) {
        T v{};
        need(sizeof(T), what);
        in_.read(reinterpret_cast<char*>(&v), sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    std::string text(uint64_t n, const char* what) {
        need(n, what);
        std::string s(n, '\0');
        in_.read(s.data(), static_cast<std::streamsize>(n));
        pos_ += n;
        return s;
    }
    void skip(uint64_t n, const char* what) {
        need(n, what);
        pos_ += n;
        // Reading on through the buffer is much cheaper than a seek for the 50 000
        // short vocabulary entries; the weights are skipped.
        if (n < 4096)
            in_.ignore(static_cast<std::streamsize>(n));
        else
            in_.seekg(static_cast<std::streamoff>(pos_));
    }

private:
    void need(uint64_t n, const char* what) {
        if (n > left() || !in_) throw std::runtime_error(std::string("the file ends inside ") + what);
    }
    std::ifstream in_;
    fs::path path_;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

bool known_ftype(int32_t ftype) {
    switch (ftype) {
        case GGML_FTYPE_ALL_F32: case GGML_FTYPE_MOSTLY_F16: case GGML_FTYPE_MOSTLY_BF16:
        case GGML_FTYPE_MOSTLY_Q4_0: case GGML_FTYPE_MOSTLY_Q4_1: case GGML_FTYPE_MOSTLY_Q5_0:
        case GGML_FTYPE_MOSTLY_Q5_1: case GGML_FTYPE_MOSTLY_Q8_0: case GGML_FTYPE_MOSTLY_Q2_K:
        case GGML_FTYPE_MOSTLY_Q3_K: case GGML_FTYPE_MOSTLY_Q4_K: case GGML_FTYPE_MOSTLY_Q5_K:
        case GGML_FTYPE_MOSTLY_Q6_K:
            return true;
        default:
            return false;
    }
}

void check_structure(const fs::path& path) {
    FileWalker f(path);
    if (f.left() < 4 || f.get<uint32_t>("the signature") != GGML_FILE_MAGIC)
        throw std::runtime_error("not a ggml model file");
    int32_t hp[11];
    for (auto& v : hp) v = f.get<int32_t>("the header");
    const auto [n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state,
                n_text_head, n_text_layer, n_mels, ftype] = hp;
    // The published models: 51864 tokens (English), 51865 (multilingual), 51866 (large-v3).
    // whisper.cpp indexes its special tokens without checking, and aborts the whole
    // process on an unknown weight type, so anything else stops here.
    if (n_vocab < 51864 || n_vocab > 51866 || (n_mels != 80 && n_mels != 128) || n_audio_state != n_text_state ||
        n_audio_state <= 0 || n_audio_state > 8192 || n_audio_ctx <= 0 || n_audio_ctx > 1500 || n_text_ctx <= 0 ||
        n_text_ctx > 4096 || n_audio_head <= 0 || n_audio_state % n_audio_head != 0 || n_text_head <= 0 ||
        n_text_state % n_text_head != 0 || n_audio_layer <= 0 || n_audio_layer > 64 || n_text_layer <= 0 ||
        n_text_layer > 64 || ftype < 0 || !known_ftype(ftype % GGML_QNT_VERSION_FACTOR))
        throw std::runtime_error("not a whisper model (unexpected hyper-parameters)");

    const int32_t filter_mels = f.get<int32_t>("the mel filters");
    const int32_t filter_bins = f.get<int32_t>("the mel filters");
    if (filter_mels != n_mels || filter_bins != 201) throw std::runtime_error("not a whisper model (mel filters)");
    f.skip(static_cast<uint64_t>(filter_mels) * filter_bins * sizeof(float), "the mel filters");

    const int32_t tokens = f.get<int32_t>("the vocabulary");
    if (tokens < 0 || tokens > n_vocab) throw std::runtime_error("not a whisper model (vocabulary size)");
    for (int32_t i = 0; i < tokens; ++i) {
        const uint32_t len = f.get<uint32_t>("the vocabulary");
        if (len > 1024) throw std::runtime_error("not a whisper model (vocabulary)");
        f.skip(len, "the vocabulary");
    }

    const int expected = 11 + 15 * n_audio_layer + 24 * n_text_layer;
    int weights = 0;
    while (f.left() > 0) {
        const int32_t n_dims = f.get<int32_t>("a weight's header");
        const int32_t name_len = f.get<int32_t>("a weight's header");
        const int32_t ttype = f.get<int32_t>("a weight's header");
        if (n_dims < 1 || n_dims > 4 || name_len < 1 || name_len > 256 || ttype < 0 || ttype >= GGML_TYPE_COUNT)
            throw std::runtime_error("damaged weight header");
        const auto type = static_cast<ggml_type>(ttype);
        const int64_t block = ggml_blck_size(type);
        const size_t type_size = ggml_type_size(type);
        if (block <= 0 || type_size == 0) throw std::runtime_error("damaged weight header");
        uint64_t elements = 1;
        int32_t ne0 = 0;
        for (int i = 0; i < n_dims; ++i) {
            const int32_t ne = f.get<int32_t>("a weight's header");
            if (ne <= 0 || ne > (1 << 24)) throw std::runtime_error("damaged weight header");
            if (i == 0) ne0 = ne;
            elements *= static_cast<uint64_t>(ne);
        }
        if (ne0 % block != 0) throw std::runtime_error("damaged weight header");
        f.text(static_cast<uint64_t>(name_len), "a weight's name");
        f.skip(elements / static_cast<uint64_t>(block) * type_size, "the weights");
        ++weights;
    }
    if (weights != expected)
        throw std::runtime_error("incomplete (" + std::to_string(weights) + " of " + std::to_string(expected) +
                                 " weights)");
}
}  // namespace

void check_whisper_model_file(const fs::path& model_file) {
    try {
        check_structure(model_file);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(model_file.string() + ": " + e.what());
    }
}

std::shared_ptr<WhisperModel> WhisperModel::load(const fs::path& model_file) {
    quiet_whisper_logs();
    std::error_code ec;
    if (!fs::is_regular_file(model_file, ec)) throw std::runtime_error(model_file.string() + ": no such model file");
    check_whisper_model_file(model_file);
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(model_file.c_str(), cp);
    if (!ctx) throw std::runtime_error(model_file.string() + ": whisper.cpp could not load the model");
    return std::shared_ptr<WhisperModel>(new WhisperModel(ctx, model_file));
}

WhisperModel::~WhisperModel() {
    for (const auto& idle : idle_states_) whisper_free_state(idle.state);
    for (auto* vad : idle_vads_) whisper_vad_free(vad);
    whisper_free(ctx_);
}

bool WhisperModel::multilingual() const { return whisper_is_multilingual(ctx_) != 0; }

whisper_vad_context* WhisperModel::take_vad() const {
    {
        std::lock_guard<std::mutex> lock(vad_mu_);
        if (!idle_vads_.empty()) {
            auto* vad = idle_vads_.back();
            idle_vads_.pop_back();
            return vad;
        }
    }
    return load_vad_model(inference_threads());
}

void WhisperModel::give_back_vad(whisper_vad_context* vad) const {
    std::lock_guard<std::mutex> lock(vad_mu_);
    idle_vads_.push_back(vad);
}

// The speech chunks the detector finds, joined the way whisper_full() does it: each
// chunk but the last runs on for the overlap, and 0.1 s of silence separates them.
// whisper_full_with_state() — the call that takes a state of our own — skips the
// filter, and whisper_full() keeps its bookkeeping in the context's single default
// state, which a context shared between threads must not have.
std::vector<float> WhisperModel::speech_only(const std::vector<float>& audio, const WhisperRunOptions& o) const {
    whisper_vad_params vp = whisper_vad_default_params();
    if (o.vad_min_silence_ms) vp.min_silence_duration_ms = *o.vad_min_silence_ms;
    whisper_vad_context* vad = take_vad();
    whisper_vad_segments* found =
        whisper_vad_segments_from_samples(vad, vp, audio.data(), static_cast<int>(audio.size()));
    give_back_vad(vad);
    if (!found) throw std::runtime_error("voice-activity detection failed");

    const int n = static_cast<int>(audio.size());
    const int chunks = whisper_vad_segments_n_segments(found);
    const int overlap = static_cast<int>(vp.samples_overlap * WHISPER_SAMPLE_RATE);
    const int gap = WHISPER_SAMPLE_RATE / 10;
    auto to_sample = [](float cs) { return static_cast<int>(cs / 100.0 * WHISPER_SAMPLE_RATE + 0.5); };
    std::vector<float> speech;
    for (int i = 0; i < chunks; ++i) {
        const int start = std::min(to_sample(whisper_vad_segments_get_segment_t0(found, i)), n - 1);
        int end = std::min(to_sample(whisper_vad_segments_get_segment_t1(found, i)), n - 1);
        if (i < chunks - 1) end = std::min(end + overlap, n - 1);
        if (end <= start) continue;
        if (!speech.empty()) speech.insert(speech.end(), gap, 0.0f);
        speech.insert(speech.end(), audio.begin() + start, audio.begin() + end);
    }
    whisper_vad_free_segments(found);
    return speech;
}

// What one whisper_full run left behind, read out of its state.
struct WhisperModel::Decoded {
    WhisperRun run;
    bool fell_back = false;  // whisper.cpp's checks rejected a window and decoded it again hotter
    bool stopped = false;    // given up at the first fallback (stop_on_fallback)
};

namespace {
// Watches whisper_full's decoding through its callbacks. Every attempt at a window
// starts with the logits of an empty sequence; a second attempt at the same window
// means whisper.cpp's own quality checks (entropy, average log-probability) failed
// the first one and it moved on to a higher temperature.
struct FallbackWatch {
    int attempts = 0;
    bool fell_back = false;
    bool stop_on_fallback = false;
};

bool on_window(whisper_context*, whisper_state*, void* data) {
    static_cast<FallbackWatch*>(data)->attempts = 0;
    return true;
}

void on_logits(whisper_context*, whisper_state*, const whisper_token_data*, int n_tokens, float*, void* data) {
    auto* watch = static_cast<FallbackWatch*>(data);
    if (n_tokens == 0 && ++watch->attempts > 1) watch->fell_back = true;
}

bool should_stop(void* data) {
    const auto* watch = static_cast<const FallbackWatch*>(data);
    return watch->stop_on_fallback && watch->fell_back;
}

constexpr int kCtxMarginPositions = 25;  // 0.5 s: the last word must not touch the edge
constexpr int kCtxRounding = 64;
}  // namespace

int fitted_audio_ctx(int n_samples, int n_audio_ctx) {
    // 160 samples per mel frame, two frames per encoder position.
    const int needed = (std::max(n_samples, 0) + 319) / 320 + kCtxMarginPositions;
    const int rounded = (needed + kCtxRounding - 1) / kCtxRounding * kCtxRounding;
    return rounded >= n_audio_ctx ? 0 : rounded;
}

bool repeats_itself(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        std::string k;
        for (char c : w)
            if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
                k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!k.empty()) words.push_back(std::move(k));
    }
    const size_t n = words.size();
    for (size_t len = 1; len <= 8; ++len) {
        const size_t times = len == 1 ? 4 : 3;
        for (size_t start = 0; start + len * times <= n; ++start) {
            size_t same = 1;
            while (start + len * (same + 1) <= n &&
                   std::equal(words.begin() + start, words.begin() + start + len,
                              words.begin() + start + len * same))
                ++same;
            if (same >= times) return true;
        }
    }
    return false;
}

// What a state carries from one call to the next, beyond what whisper.cpp resets:
// - the first decoder's random generator, which beam search draws from, and stale
//   logits the no-speech probability is read from: the build makes whisper.cpp
//   reset both at every call (cmake/whisper_fresh_calls.cmake), otherwise states
//   are never kept;
// - encoder and cross-attention rows of the last context used. whisper.cpp's flash
//   attention reads each context's rows up to the next multiple of 256 unmasked, and
//   lays the cross-attention layers out by that padded size: a fresh state has zeros
//   there, a state that ran another context has that run's rows. So a state only
//   serves calls with the one context it has always run with.
// - that context itself, which language detection runs on before the call sets
//   its own: a fresh state detects on the whole window, so a detecting call needs a
//   state that has only run the whole window.
// Each kept state is filed under its context; one that ran two (detection on the
// whole window, then a shorter context) is freed.
bool WhisperModel::states_reusable() {
#ifdef QUILLORA_WHISPER_STATES_REUSABLE
    return true;
#else
    return false;
#endif
}

size_t WhisperModel::pooled_states() const {
    std::lock_guard<std::mutex> lock(state_mu_);
    return idle_states_.size();
}

whisper_state* WhisperModel::take_state(bool reuse, int audio_ctx) const {
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        most_running_ = std::max(most_running_, ++running_);
        if (reuse && states_reusable()) {
            for (auto it = idle_states_.rbegin(); it != idle_states_.rend(); ++it) {
                if (it->audio_ctx != audio_ctx) continue;
                whisper_state* s = it->state;
                idle_states_.erase(std::next(it).base());
                return s;
            }
        }
    }
    whisper_state* s = whisper_init_state(ctx_);
    if (!s) {
        std::lock_guard<std::mutex> lock(state_mu_);
        --running_;
        throw std::runtime_error("cannot allocate a decoding state");
    }
    return s;
}

void WhisperModel::release_state(whisper_state* state, bool keep, int audio_ctx) const {
    std::vector<whisper_state*> unwanted;
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        --running_;
        if (keep && states_reusable())
            idle_states_.push_back({state, audio_ctx, std::chrono::steady_clock::now()});
        else
            unwanted.push_back(state);
        // No more than have ever been needed at once; the oldest go first.
        while (idle_states_.size() > static_cast<size_t>(most_running_)) {
            unwanted.push_back(idle_states_.front().state);
            idle_states_.erase(idle_states_.begin());
        }
    }
    free_states(unwanted);
}

void WhisperModel::release_idle(double idle_s) const {
    const auto cutoff = std::chrono::steady_clock::now() - std::chrono::duration<double>(std::max(0.0, idle_s));
    std::vector<whisper_state*> unwanted;
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        std::erase_if(idle_states_, [&](const IdleState& idle) {
            if (idle.since > cutoff) return false;
            unwanted.push_back(idle.state);
            return true;
        });
    }
    free_states(unwanted);
}

void WhisperModel::free_states(const std::vector<whisper_state*>& states) const {
    if (states.empty()) return;
    for (auto* s : states) whisper_free_state(s);
    // A decoding state holds ~100-250 MB of caches and work buffers (base/small);
    // hand what it freed back to the system, the agent idles most of the day.
    malloc_trim(0);
}

WhisperModel::Decoded WhisperModel::decode(const float* samples, int n_samples,
                                           const std::optional<std::string>& language, const WhisperRunOptions& o,
                                           int audio_ctx, bool stop_on_fallback) const {
    // Detection runs on the whole window first (see take_state).
    const bool detects = !language;
    whisper_state* state = take_state(o.reuse_state, detects ? 0 : audio_ctx);
    bool keep = false;
    struct Release {
        const WhisperModel* model;
        whisper_state* state;
        const bool& keep;
        int audio_ctx;
        ~Release() { model->release_state(state, keep, audio_ctx); }
    } release{this, state, keep, audio_ctx};

    FallbackWatch watch;
    watch.stop_on_fallback = stop_on_fallback;
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    p.beam_search.beam_size = o.beam_size;
    p.n_threads = inference_threads(o.threads);
    p.translate = multilingual() && o.translate;
    p.no_context = true;  // never condition on previously decoded text
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.print_special = false;
    p.language = language ? language->c_str() : "auto";
    p.detect_language = false;  // detect, then transcribe
    if (!o.initial_prompt.empty()) p.initial_prompt = o.initial_prompt.c_str();
    p.audio_ctx = audio_ctx;
    // Only watched: nothing in them changes what is decoded.
    p.encoder_begin_callback = on_window;
    p.encoder_begin_callback_user_data = &watch;
    p.logits_filter_callback = on_logits;
    p.logits_filter_callback_user_data = &watch;
    p.abort_callback = should_stop;
    p.abort_callback_user_data = &watch;

    Decoded out;
    const int rc = whisper_full_with_state(ctx_, state, p, samples, n_samples);
    out.fell_back = watch.fell_back;
    if (rc != 0) {
        if (!should_stop(&watch)) throw std::runtime_error("whisper.cpp failed to transcribe the audio");
        out.stopped = true;  // the state is left mid-run: freed, not pooled
        return out;
    }

    const int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i) {
        WhisperSegment seg;
        const char* t = whisper_full_get_segment_text_from_state(state, i);
        // Tokens are byte sequences: a character split between two tokens at a cut
        // would otherwise reach the caller as broken UTF-8.
        seg.text = utf8_repair(t ? t : "");
        seg.no_speech_prob = whisper_full_get_segment_no_speech_prob_from_state(state, i);
        out.run.segments.push_back(std::move(seg));
    }
    if (language) {
        out.run.language = *language;
    } else if (const char* code = whisper_lang_str(whisper_full_lang_id_from_state(state))) {
        out.run.language = code;
    }
    out.run.audio_ctx = audio_ctx;
    keep = o.reuse_state && (!detects || audio_ctx == 0);
    return out;
}

WhisperRun WhisperModel::run(const std::vector<float>& audio, const WhisperRunOptions& o) const {
    if (audio.empty()) return {};
    // English-only models have no language or task tokens: whisper.cpp would "detect"
    // from positions that are not languages. They only ever transcribe English.
    std::optional<std::string> language = multilingual() ? o.language : std::optional<std::string>("en");
    if (language) {
        const int id = whisper_lang_id(language->c_str());
        if (id < 0) throw std::invalid_argument("unknown language code \"" + *language + "\"");
        language = whisper_lang_str(id);
    }

    std::vector<float> speech;
    const float* samples = audio.data();
    int n_samples = static_cast<int>(audio.size());
    if (o.vad) {
        speech = speech_only(audio, o);
        if (speech.empty()) return {};  // no speech: nothing decoded, no language
        samples = speech.data();
        n_samples = static_cast<int>(speech.size());
    }

    if (o.fast_encoder) {
        if (const int ctx = fitted_audio_ctx(n_samples, whisper_n_audio_ctx(ctx_)); ctx > 0) {
            Decoded short_run = decode(samples, n_samples, language, o, ctx, true);
            if (!o.distrust_short_run && !short_run.fell_back && trustworthy(short_run.run))
                return std::move(short_run.run);
            WhisperRun full = decode(samples, n_samples, language, o, 0, false).run;
            full.short_run_dropped = true;
            return full;
        }
    }
    return decode(samples, n_samples, language, o, 0, false).run;
}

whisper_vad_context* load_vad_model(int threads) {
    const fs::path path = vad_model_path();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw std::runtime_error("the voice-activity model is missing: " + path.string());
    quiet_whisper_logs();
    whisper_vad_context_params vp = whisper_vad_default_context_params();
    vp.n_threads = threads;
    vp.use_gpu = false;
    whisper_vad_context* vad = whisper_vad_init_from_file_with_params(path.c_str(), vp);
    if (!vad) throw std::runtime_error("cannot load the voice-activity model " + path.string());
    return vad;
}

void quiet_whisper_logs() { whisper_log_set(quiet_log, nullptr); }

std::string whisper_build_info() {
    std::string info = "whisper.cpp ";
    info += whisper_version();
    info += " (";
    info += whisper_print_system_info();
    info += ")";
    return info;
}
