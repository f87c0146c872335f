#include "audio/recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "audio/portaudio_input.h"
#include "audio/stream_opening.h"
#include "data/logs.h"
#include "util/bounded_call.h"

namespace {

using Block = std::shared_ptr<const Audio>;  // never changed once kept

// `value` with a fixed number of decimals, as the log lines show seconds.
std::string fixed(double value, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace

// What stream callbacks and abandoned open/close threads write into: it lives as
// long as any of them, whatever happens to the Recorder.
struct Recorder::Capture {
    mutable std::mutex mu;
    std::vector<Block> blocks;
    bool active = false;
    // Each start() begins a new capture; a stream from an earlier one (opened too
    // late, or abandoned while closing) must not add its blocks to this one.
    std::uint64_t generation = 0;

    void keep(std::uint64_t from, const float* samples, std::size_t count) {
        auto block = std::make_shared<const Audio>(samples, samples + count);
        std::lock_guard<std::mutex> lock(mu);
        if (active && from == generation) blocks.push_back(std::move(block));
    }
};

Recorder::Recorder(std::string device) : Recorder(std::move(device), portaudio_input(), system_clock()) {}

Recorder::Recorder(std::string device, std::shared_ptr<AudioInput> input, const Clock& clock)
    : capture_(std::make_shared<Capture>()), input_(std::move(input)), clock_(clock), device_(std::move(device)) {}

Recorder::~Recorder() {
    std::lock_guard<std::mutex> lock(capture_->mu);
    capture_->active = false;
}

std::string Recorder::device() const {
    std::lock_guard<std::mutex> lock(device_mu_);
    return device_;
}

void Recorder::set_device(std::string name) {
    std::lock_guard<std::mutex> lock(device_mu_);
    device_ = std::move(name);
}

std::vector<InputDevice> Recorder::input_devices() { return input_->input_devices(); }

std::optional<DeviceIndex> Recorder::_device_index(const std::string& name) { return input_->device_index(name); }

namespace {
// Where a stream that opened lands; shared with the opening thread, which may
// finish after start() gave up on it.
using OpenSlot = StreamOpening<InputStream>;
}  // namespace

bool Recorder::start() {
    // A start() without stop() must not leave the old stream running.
    if (stream_) (void)stop();

    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(capture_->mu);
        capture_->blocks.clear();
        capture_->active = true;
        generation = ++capture_->generation;
    }
    auto slot = std::make_shared<OpenSlot>();
    // The device lookup asks the sound server, so it runs inside the bound too.
    bool in_time = bounded_call(
        "open_stream",
        [slot, input = input_, capture = capture_, generation, name = device()] {
            auto stream = input->open(input->device_index(name),
                                      [capture, generation](const float* samples, std::size_t count) {
                                          capture->keep(generation, samples, count);
                                      });
            slot->deliver(std::move(stream));
        },
        STREAM_TIMEOUT, log_recorder);

    std::unique_ptr<InputStream> stream;
    {
        std::lock_guard<std::mutex> lock(slot->mu);
        if (in_time)
            stream = std::move(slot->stream);
        else
            slot->gave_up = true;
    }
    if (!stream) {
        log_recorder("start: stream did not open in time, giving up on it");
        wedged = true;
        std::lock_guard<std::mutex> lock(capture_->mu);
        capture_->active = false;
        return false;
    }
    stream_ = std::move(stream);
    return true;
}

Audio Recorder::stop() {
    {
        std::lock_guard<std::mutex> lock(capture_->mu);
        capture_->active = false;
    }
    Audio audio = buffer();
    if (!stream_) return audio;

    auto stream = std::shared_ptr<InputStream>(std::move(stream_));
    const double began = clock_.now();
    bool in_time = bounded_call("close_stream", [stream] { stream->close(); }, STREAM_TIMEOUT, log_recorder);
    stream.reset();  // a hung close keeps its own reference on its thread
    const double took = clock_.now() - began;
    if (!in_time) {
        log_recorder("stop: stream still closing after 1.5s (CoreAudio hang), abandoned it; kept " +
                     fixed(static_cast<double>(audio.size()) / SAMPLE_RATE, 1) + "s of audio");
        wedged = true;
    } else if (took > 0.3) {
        log_recorder("stop: slow close " + fixed(took, 2) + "s");
    }
    return audio;
}

Audio Recorder::buffer() const {
    std::lock_guard<std::mutex> lock(capture_->mu);
    std::size_t total = 0;
    for (const auto& b : capture_->blocks) total += b->size();
    Audio out;
    out.reserve(total);
    for (const auto& b : capture_->blocks) out.insert(out.end(), b->begin(), b->end());
    return out;
}

Audio Recorder::samples_from(std::size_t offset) const {
    std::lock_guard<std::mutex> lock(capture_->mu);
    Audio out;
    std::size_t at = 0;  // position of the block's first sample
    for (const auto& b : capture_->blocks) {
        const std::size_t end = at + b->size();
        if (end > offset) {
            const auto skip = static_cast<std::ptrdiff_t>(std::max(at, offset) - at);
            out.insert(out.end(), b->begin() + skip, b->end());
        }
        at = end;
    }
    return out;
}

float Recorder::level() const {
    std::vector<Block> last;
    {
        std::lock_guard<std::mutex> lock(capture_->mu);
        const auto& blocks = capture_->blocks;
        if (blocks.empty()) return 0.0f;
        last.assign(blocks.end() - std::min<std::size_t>(4, blocks.size()), blocks.end());
    }
    // The arithmetic runs outside the lock: kept blocks never change.
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& b : last) {
        for (float s : *b) sum += static_cast<double>(s) * s;
        count += b->size();
    }
    if (count == 0) return 0.0f;
    const double rms = std::sqrt(sum / static_cast<double>(count));
    const double raw = std::max(0.0, rms - 0.004) / 0.12;
    return static_cast<float>(std::clamp(std::pow(raw, 0.6), 0.0, 1.0));
}
