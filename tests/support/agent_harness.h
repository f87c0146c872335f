#pragma once
// A session controller wired to recording fakes (agent_fakes.h) and a real store in
// `data_folder`, with a clock the test steps and work that runs when the test says.
// The test thread drives it; the fakes may be called from any thread.
#include <filesystem>
#include <memory>
#include <string>

#include "app/quillora_app.h"
#include "audio/recorder.h"
#include "audio/transcriber.h"
#include "support/agent_fakes.h"

// Every service of the agent as a recording fake, on a clock the test steps.
struct FakeAgentServices {
    FakeAgentServices();

    TestClock clock{1000.0};
    FakeThreads threads{clock};
    std::shared_ptr<FakeAudioInput> mic = std::make_shared<FakeAudioInput>();
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<FakeHud> hud = std::make_shared<FakeHud>();
    std::shared_ptr<FakeCues> cues = std::make_shared<FakeCues>();
    std::shared_ptr<FakeOutputMute> mute = std::make_shared<FakeOutputMute>();
    std::shared_ptr<FakePasteWatcher> watcher = std::make_shared<FakePasteWatcher>();
    std::shared_ptr<FakeSystemServices> system = std::make_shared<FakeSystemServices>();
    std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>(&clock);
    std::shared_ptr<FakeFocusReader> focus = std::make_shared<FakeFocusReader>();
    std::shared_ptr<FakeSpeechRecognizer> recognizer = std::make_shared<FakeSpeechRecognizer>();
    FakeListeners listeners;
    // Where the live transcription's pause finder cuts (samples from the start);
    // with pause_finder_fails it cannot be built (no voice-activity model).
    std::vector<std::size_t> pause_cuts;
    std::atomic<bool> pause_finder_fails{false};
    std::atomic<int> pause_finders{0};
    std::atomic<bool> ctrl{false};
    std::atomic<bool> shift{false};

    // The services wired to these fakes, keeping their files in `data_folder`;
    // load_model is left to the caller.
    AgentServices services(const std::filesystem::path& data_folder);
};

class AgentHarness : public FakeAgentServices {
public:
    // `settings`: the settings record the controller starts with.
    AgentHarness(const std::filesystem::path& data_folder, const Json& settings);
    // Waits for the real threads the test started, then ends the controller.
    ~AgentHarness();

    std::atomic<int> model_loads{0};
    std::unique_ptr<QuilloraApp> app;

    // Publishes a Transcriber over the fake recogniser and marks the model ready.
    void model_ready(const std::string& language = "en");
    // Feeds `seconds` of a 440 Hz tone (amplitude 0.3) to the open stream.
    void speak(double seconds);
    // Feeds `seconds` of digital silence.
    void hush(double seconds);
};

// `seconds` of a 440 Hz tone at 16 kHz.
Audio tone(double seconds, float amplitude = 0.3f);
