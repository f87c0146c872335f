/*
 * Loads and swaps the speech model. model_choice reads the settings, and load serialises requests
 * through two atomics so that one load_once runs at a time and a request made meanwhile causes
 * another pass. load_once either republishes the loaded model with new options or builds a fresh
 * one, publishing it and reporting status through the hooks. transcriber_ and key_ are read and
 * written under mu_.
 */
#include "app/model_loader.h"

#include "app/agent_labels.h"
#include "data/logs.h"

ModelChoice model_choice(const Json& settings) {
    ModelChoice c;
    auto text = [&](const char* key, std::string& out) {
        auto it = settings.find(key);
        // Missing, non-string or empty values keep the ModelChoice default.
        if (it != settings.end() && it->is_string() && !it->get<std::string>().empty()) out = it->get<std::string>();
    };
    text("model", c.size);
    text("language", c.language);
    auto flag = [&](const char* key) {
        auto it = settings.find(key);
        return it != settings.end() && it->is_boolean() && it->get<bool>();
    };
    c.translate = flag("translate_to_english");
    c.options.fast_encoder = flag("fast_encoder");
    return c;
}

ModelLoader::ModelLoader(ModelLoaderHooks hooks) : hooks_(std::move(hooks)) {
    // Missing hooks get defaults here, so load_once can call them without checking.
    if (!hooks_.build) {
        hooks_.build = [](const std::string& size, const std::string& language, bool translate,
                          const std::function<void(const std::string&)>& on_status) {
            return std::make_shared<const Transcriber>(size, language, translate, on_status);
        };
    }
    if (!hooks_.set_status) hooks_.set_status = [](const StateChange&) {};
    if (!hooks_.publish) hooks_.publish = [](std::shared_ptr<const Transcriber>) {};
}

std::shared_ptr<const Transcriber> ModelLoader::current() const {
    std::lock_guard<std::mutex> lock(mu_);
    return transcriber_;
}

std::string ModelLoader::loaded_key() const {
    std::lock_guard<std::mutex> lock(mu_);
    return key_;
}

void ModelLoader::load() {
    // A concurrent caller only records its wish and returns; the running loader picks it up on its
    // next loop test.
    if (loading_.exchange(true)) {
        asked_again_ = true;
        return;
    }
    do {
        asked_again_ = false;
        load_once(hooks_.settings ? hooks_.settings() : Json::object());
    } while (asked_again_.exchange(false));
    loading_ = false;
    // A wish that came between the last check and clearing the flag.
    if (asked_again_.exchange(false)) load();
}

void ModelLoader::load_once(const Json& cfg) {
    const ModelChoice c = model_choice(cfg);
    const std::string key = model_name(c.size, c.language, c.translate);
    // Same size, language and translate flag means no rebuild; only the speed options can differ.
    if (auto loaded = current(); loaded && loaded_key() == key) {
        if (loaded->options() == c.options) return;
        auto t = loaded->with_options(c.options);
        {
            std::lock_guard<std::mutex> lock(mu_);
            transcriber_ = t;
        }
        hooks_.publish(std::move(t));
        return;
    }
    // Marks the model not ready before building; progress messages from build change only the
    // status text.
    hooks_.set_status({false, false, std::string(STATUS_LOADING)});
    try {
        auto t = hooks_.build(c.size, c.language, c.translate,
                              [this](const std::string& s) { hooks_.set_status({std::nullopt, std::nullopt, s}); });
        if (!t) throw std::runtime_error("no transcriber was built");
        if (t->options() != c.options) t = t->with_options(c.options);
        {
            std::lock_guard<std::mutex> lock(mu_);
            transcriber_ = t;
            key_ = key;
        }
        hooks_.publish(std::move(t));
        hooks_.set_status({true, std::nullopt, std::string(STATUS_READY)});
    } catch (const std::exception& e) {
        // A failed build leaves the previous transcriber and key in place and only reports the
        // failure.
        log_recorder(std::string("model load failed: ") + e.what());
        hooks_.set_status({std::nullopt, true, std::string(STATUS_MODEL_FAILED)});
    }
}
