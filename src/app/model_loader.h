#pragma once
// Loads the speech model the settings ask for and publishes it whole, reporting
// progress on the agent's status line. load() blocks (the agent runs it on a
// thread of its own); current() and the others may be called from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/state.h"
#include "audio/transcriber.h"
#include "util/json.h"

struct ModelLoaderHooks {
    // The agent's current settings record.
    std::function<Json()> settings;
    // Builds the transcriber; throws when the model can be neither found nor
    // downloaded. Default: the real Transcriber constructor.
    std::function<std::shared_ptr<const Transcriber>(const std::string& size, const std::string& language,
                                                     bool translate,
                                                     const std::function<void(const std::string&)>& on_status)>
        build;
    // Changes the agent's status record.
    std::function<void(const StateChange&)> set_status;
    // Hands a newly loaded transcriber to its users.
    std::function<void(std::shared_ptr<const Transcriber>)> publish;
};

class ModelLoader {
public:
    explicit ModelLoader(ModelLoaderHooks hooks);

    // Loads the model for the current settings unless it is loaded already; a
    // change of speed options alone publishes the loaded model with the new ones. A
    // call while another load runs returns at once; the running load then checks
    // the settings again when it is done, so the last wish wins.
    void load();

    // The loaded transcriber, or none; a replaced one lives on in its users.
    std::shared_ptr<const Transcriber> current() const;
    // model_name() of the loaded model; "" before the first load.
    std::string loaded_key() const;
    bool loading() const { return loading_; }

private:
    void load_once(const Json& cfg);

    ModelLoaderHooks hooks_;
    std::atomic<bool> loading_{false};
    std::atomic<bool> asked_again_{false};
    mutable std::mutex mu_;
    std::shared_ptr<const Transcriber> transcriber_;
    std::string key_;
};

// The model settings read from a settings record, with the defaults for missing or
// odd values.
struct ModelChoice {
    std::string size = "base.en";
    std::string language = "en";
    bool translate = false;
    TranscriberOptions options;  // from `fast_encoder`
};
ModelChoice model_choice(const Json& settings);
