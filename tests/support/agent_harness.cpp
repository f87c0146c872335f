#include "support/agent_harness.h"

#include <cmath>

Audio tone(double seconds, float amplitude) {
    // The sample count truncates toward zero, so a duration that is not a whole number of samples
    // loses its last fraction of a sample.
    Audio a(static_cast<size_t>(seconds * SAMPLE_RATE));
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / SAMPLE_RATE));
    return a;
}

// The recorder is built here so it can take mic and clock; members initialise in declaration
// order, and clock and mic come before recorder, so both already exist.
FakeAgentServices::FakeAgentServices() : recorder(std::make_shared<Recorder>("", mic, clock)) {}

AgentServices FakeAgentServices::services(const std::filesystem::path& data_folder) {
    AgentServices s;
    s.recorder = recorder;
    s.focus = focus;
    s.injector = injector;
    s.hud = hud;
    s.cues = cues;
    s.mute = mute;
    s.watcher = watcher;
    s.system = system;
    s.make_hold_key = listeners.hold_factory();
    s.make_key_combos = listeners.combos_factory();
    // These lambdas capture this, so the returned services must not outlive the FakeAgentServices
    // object.
    s.ctrl_held = [this] { return ctrl.load(); };
    s.shift_held = [this] { return shift.load(); };
    // Each successful build increments pause_finders so tests can count them; with
    // pause_finder_fails set it throws before counting.
    s.make_pause_finder = [this]() -> std::unique_ptr<PauseFinder> {
        if (pause_finder_fails) throw std::runtime_error("the voice-activity model is missing");
        ++pause_finders;
        return std::make_unique<ScriptedPauseFinder>(pause_cuts);
    };
    s.clock = &clock;
    // Wall time is the stepped clock plus a fixed base, so it moves exactly as far as the test
    // steps clock.
    s.wall_time = [this] { return 1.7e9 + clock.now(); };
    s.on_main = [this](Task t) { threads.on_main(std::move(t)); };
    s.spawn = [this](Task t) { threads.spawn(std::move(t)); };
    s.after = [this](double secs, Task t) { threads.after(secs, std::move(t)); };
    s.sleep = [this](double secs) { threads.sleep(secs); };
    s.data_folder = data_folder;
    return s;
}

AgentHarness::AgentHarness(const std::filesystem::path& data_folder, const Json& settings) {
    AgentServices s = services(data_folder);
    s.load_model = [this] { ++model_loads; };
    app = std::make_unique<QuilloraApp>(std::move(s), settings);
}

AgentHarness::~AgentHarness() {
    // The join comes first so work started through spawn finishes while app still exists.
    threads.join();
    app.reset();
}

void AgentHarness::model_ready(const std::string& language) {
    app->set_transcriber(std::make_shared<Transcriber>(recognizer, "base.en", language, false));
    StateChange c;
    c.model_ready = true;
    c.status = "Ready";
    app->state.set(c);
}

void AgentHarness::speak(double seconds) { mic->feed(tone(seconds)); }

void AgentHarness::hush(double seconds) { mic->feed(Audio(static_cast<size_t>(seconds * SAMPLE_RATE), 0.0f)); }
