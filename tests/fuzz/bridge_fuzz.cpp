// What the window page can send the bridge: any message text through the
// dispatcher, and any CSV or JSON file through the imports. Every message gets a
// reply object with "ok"; an import adds at most one entry per row or member and
// fails only with an exception; nothing crashes.
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "support/fake_system_services.h"
#include "support/http_server.h"
#include "data/paths.h"
#include "util/fs_atomic.h"
#include "util/json.h"
#include "window/api.h"
#include "window/csv.h"
#include "window/dispatcher.h"

namespace {

class FakeNoMicrophones final : public AudioInput {
public:
    std::vector<InputDevice> input_devices() override { return {}; }
    std::optional<DeviceIndex> device_index(const std::string&) override { return std::nullopt; }
    std::unique_ptr<InputStream> open(const std::optional<DeviceIndex>&, BlockSink) override {
        throw std::runtime_error("no microphone in the fuzz run");
    }
};

struct Bridge {
    FakeSystemServices system;
    std::unique_ptr<Api> api;
    std::unique_ptr<Dispatcher> dispatcher;

    Bridge() {
        (void)fuzz_home();
        ApiServices s;
        s.system = &system;
        s.audio_input = std::make_shared<FakeNoMicrophones>();
        s.record = [](const std::string&, double) { return Audio{}; };
        s.copy = [](const std::string&) { return true; };
        s.on_main = [](std::function<void()> job) { job(); };
        s.run_later = [](double, std::function<void()>) {};
        s.close_windows = [] {};
        api = std::make_unique<Api>(std::move(s));
        dispatcher = std::make_unique<Dispatcher>(*api, 1);
    }
};

// Servers that refuse at once: a message may change the settings, so they are
// written again before every input and no call waits on the network.
void reset_settings() {
    static const std::string refused = "http://127.0.0.1:" + std::to_string(refused_loopback_port());
    write_file_atomic(data_dir() / "config.json",
                      dump_json(Json{{"relay_url", refused}, {"openrouter_url", refused}}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh data folder now and then, so the lists stay small and each input
    // stays quick. The bridge and the settings follow QUILLORA_HOME.
    static std::unique_ptr<Bridge> fresh;
    static std::unique_ptr<ScopedEnv> folder;
    static int uses = 0;
    if (!fresh || ++uses % 256 == 0) {
        fresh.reset();
        folder.reset();
        // A new name each time: the store prepares a file's tables once per process.
        std::filesystem::remove_all(fuzz_home() / ("data-" + std::to_string(uses - 256)));
        const std::filesystem::path next = fuzz_home() / ("data-" + std::to_string(uses));
        std::filesystem::create_directories(next);
        folder = std::make_unique<ScopedEnv>("QUILLORA_HOME", next.string());
        fresh = std::make_unique<Bridge>();
    }
    Bridge& bridge = *fresh;
    reset_settings();
    FuzzedDataProvider in(data, size);
    const int what = in.ConsumeIntegralInRange(0, 3);
    const std::string text = in.ConsumeRemainingBytesAsString();
    switch (what) {
        case 0: {
            const auto rows = parse_csv(text);
            // Every row ends at a line break, so there are never more rows than breaks + 1.
            size_t breaks = 0;
            for (char c : text) breaks += c == '\n' || c == '\r';
            FUZZ_CHECK(rows.size() <= breaks + 1);
            break;
        }
        case 1: {
            const size_t before = bridge.api->words()["mine"].size();
            const int64_t added = bridge.api->import_words(text);
            FUZZ_CHECK(added >= 0 && added <= static_cast<int64_t>(parse_csv(text).size()));
            FUZZ_CHECK(bridge.api->words()["mine"].size() <= before + static_cast<size_t>(added));
            break;
        }
        case 2: {
            try {
                const int64_t added = bridge.api->import_snippets(text);
                FUZZ_CHECK(added >= -1);
            } catch (const std::exception&) {
                // A member that is not text: refused with a message.
            }
            break;
        }
        default: {
            // Opening links starts the browser: the one method a fuzz run must not call.
            const Json probe = parse_json_or_discarded(text);
            if (probe.is_object() && probe.contains("method") && probe["method"] == "open_url") break;
            const Json reply = parse_json_or_discarded(bridge.dispatcher->handle(text));
            FUZZ_CHECK(reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean());
        }
    }
    return 0;
}
