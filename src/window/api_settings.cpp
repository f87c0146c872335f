// Settings, the microphone and its test, permissions and the agent's restart.
#include <cmath>

#include "data/requests.h"
#include "data/settings.h"
#include "window/api.h"
#include "window/page_values.h"
#include "window/settings_patch.h"

namespace {

// A page could otherwise ask for a recording of any length, held whole in memory
// and blocking a worker for as long.
constexpr double kLongestMicTest = 60.0;

// Only these three names reach request_permission; open_pane also accepts "globe".
bool known_permission(const std::string& name) { return name == "mic" || name == "ax" || name == "input"; }

}  // namespace

Json Api::get_settings() {
    Json settings = load_config();
    // The login item state comes from the system services, not from the saved config.
    settings["login_item"] = services_.system->login_item_status();
    return settings;
}

Json Api::save_settings(const Json& patch) {
    Json settings = load_config();
    // The patch goes onto the freshly loaded config, so keys it does not name are kept.
    apply_settings_patch(settings, patch);
    save_config(settings);
    // The login item is touched only when the patch names launch_at_login, and it reads the merged
    // value, so whatever apply_settings_patch stored is what the system gets.
    if (patch.is_object() && patch.contains("launch_at_login"))
        services_.system->set_login_item(truth_value(settings["launch_at_login"]));
    return get_settings();
}

Json Api::devices() {
    Json out = Json::array();
    for (const InputDevice& d : services_.audio_input->input_devices()) out.push_back(d);
    return out;
}

Json Api::test_mic(const Json& seconds) {
    try {
        // Every failure, a throwing record call included, comes back as {"ok": false, "error":
        // message} instead of an exception.
        if (!seconds.is_number()) throw std::runtime_error("seconds must be a number");
        const double s = seconds.get<double>();
        // !(s >= 0) also catches NaN, which compares false with everything.
        if (!(s >= 0) || !std::isfinite(s)) throw std::runtime_error("seconds must be a number of 0 or more");
        if (s > kLongestMicTest) throw std::runtime_error("a microphone test lasts at most 60 seconds");
        const Json mic = load_config()["microphone"];
        // A missing or non-text microphone setting is passed to record as "".
        const Audio samples = services_.record(mic.is_string() ? mic.get<std::string>() : "", s);
        double peak = 0, sum = 0;
        // peak is the largest absolute sample and rms the root of the mean square: samples 0.5 and
        // -0.5 give peak 0.5 and rms 0.5.
        for (float v : samples) {
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
            sum += static_cast<double>(v) * v;
        }
        const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
        return Json{{"ok", true}, {"peak", peak}, {"rms", rms}};
    } catch (const std::exception& e) {
        return Json{{"ok", false}, {"error", e.what()}};
    }
}

Json Api::perms() { return permissions_json(services_.system->perm_status()); }

void Api::request_perm(const std::string& name) {
    if (!known_permission(name)) return;
    SystemServices* system = services_.system;
    // The pointer and the name are captured by value because the job runs on the main thread after
    // this call has returned.
    services_.on_main([system, name] { system->request_permission(name); });
}

void Api::open_pane(const std::string& name) {
    if (!known_permission(name) && name != "globe") return;
    services_.system->open_pane(name);
}

// The agent performs the restart when it reads this request.
void Api::restart_agent() { write_request("restart"); }
