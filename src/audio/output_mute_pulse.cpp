#include "audio/output_mute_pulse.h"

#include <system_error>

#include "audio/pulse_sinks.h"
#include "data/logs.h"
#include "data/paths.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {
// The sink name a marker file's bytes hold; empty when they are no usable name
// (sound-server names are short printable ASCII without blanks).
std::string marker_sink_name(const std::string& bytes) {
    std::string name = trim(bytes);
    if (name.empty() || name.size() > 255) return "";
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7f) return "";
    return name;
}
}  // namespace

PulseOutputMute::PulseOutputMute(PulseMuteOptions options)
    : options_([&] {
          if (options.marker.empty()) options.marker = data_dir() / ".muted-by-quillora";
          return options;
      }()) {}

std::unique_ptr<PulseSinks> PulseOutputMute::connect(const char* what) {
    auto c = std::make_unique<PulseSinks>(options_.server, options_.timeout_s);
    if (c->connected()) {
        told_unreachable_ = false;
        return c;
    }
    if (!told_unreachable_) {
        told_unreachable_ = true;
        log_recorder(std::string(what) + ": " + c->error() + "; output muting does nothing until the server answers");
    }
    return nullptr;
}

void PulseOutputMute::mute() {
    std::lock_guard<std::mutex> lock(_lock);
    std::error_code ec;
    // Responsible already (a second mute, or a mute left over from a crash that
    // recover() has not repaired): muting again would lose which sink to put back.
    if (_we_muted || fs::exists(options_.marker, ec)) return;
    auto pa = connect("mute");
    if (!pa) return;
    std::optional<std::string> sink = pa->default_sink();
    if (!sink) {
        log_recorder("mute: no default output: " + pa->error());
        return;
    }
    std::optional<bool> muted = pa->muted(*sink);
    if (muted != false) {
        // Muted by the user (left alone, and so never unmuted), or unreadable.
        if (!muted) log_recorder("mute: cannot read the mute of " + *sink + ": " + pa->error());
        return;
    }
    if (!pa->set_muted(*sink, true)) {
        log_recorder("mute: could not mute " + *sink + ": " + pa->error());
        return;
    }
    _we_muted = true;
    muted_sink_ = *sink;
    try {
        write_file_atomic(options_.marker, *sink);
    } catch (const std::exception& e) {
        // This process still unmutes; only the repair after a crash is lost.
        log_recorder(std::string("mute: marker not written: ") + e.what());
    }
}

void PulseOutputMute::unmute() {
    std::lock_guard<std::mutex> lock(_lock);
    std::error_code ec;
    const bool marked = fs::exists(options_.marker, ec);
    if (!_we_muted && !marked) return;  // a mute the user made is never touched
    const std::string target = _we_muted ? muted_sink_ : marker_sink_name(read_file(options_.marker).value_or(""));
    auto pa = connect("unmute");
    if (!pa) return;  // still responsible: a later unmute() or the next start repairs it
    if (target.empty()) {
        // A marker that names no sink: the default output is the best guess at what was muted.
        if (std::optional<std::string> sink = pa->default_sink()) {
            if (!pa->set_muted(*sink, false)) log_recorder("unmute: could not unmute " + *sink + ": " + pa->error());
        }
    } else if (!pa->muted(target)) {
        log_recorder("unmute: " + target + (pa->error().empty() ? " is gone" : ": " + pa->error()) +
                     "; nothing unmuted");
    } else if (!pa->set_muted(target, false)) {
        log_recorder("unmute: could not unmute " + target + ": " + pa->error());
    }
    _we_muted = false;
    muted_sink_.clear();
    fs::remove(options_.marker, ec);
}

void PulseOutputMute::recover() {
    std::error_code ec;
    if (fs::exists(options_.marker, ec)) unmute();
}

std::shared_ptr<OutputMute> pulse_output_mute() {
    static auto* mute = new std::shared_ptr<OutputMute>(std::make_shared<PulseOutputMute>());
    return *mute;
}
