// The bridge's construction and its start-up, navigation, self-test and link calls.
#include "window/api.h"

#include <glib.h>

#include "audio/portaudio_input.h"
#include "data/paths.h"
#include "data/requests.h"
#include "data/settings.h"
#include "data/version.h"
#include "util/fs_atomic.h"
#include "util/main_thread.h"
#include "window/choices.h"
#include "window/clipboard_keep.h"
#include "window/desktop_open.h"
#include "window/page_values.h"

namespace {

void run_later_on_main(double seconds, std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000.0),
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
                // A failing main-thread job must not take the main loop down.
            }
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

Api::Api(ApiServices services) : services_(std::move(services)) {
    if (!services_.system) throw std::invalid_argument("Api needs the system services");
    if (!services_.audio_input) services_.audio_input = portaudio_input();
    if (!services_.record) services_.record = record_input;
    if (!services_.copy) services_.copy = copy_to_clipboard;
    if (!services_.on_main) services_.on_main = ::on_main;
    if (!services_.run_later) services_.run_later = run_later_on_main;
    if (!services_.close_windows) services_.close_windows = [] {};
}

Json Api::boot() {
    Json out = Json::object();
    out["version"] = PROGRAM_VERSION;
    out["settings"] = get_settings();
    out["hotkeys"] = choices_json(hotkey_choices());
    out["models"] = choices_json(model_choices());
    out["languages"] = choices_json(language_choices());
    Json defaults = Json::object();
    for (const auto& [category, apps] : default_category_apps()) defaults[category] = apps;
    out["category_defaults"] = defaults;
    out["perms"] = perms();
    out["team"] = team_status(true);
    return out;
}

std::string Api::poll_nav() {
    try {
        return take_page_request();
    } catch (const std::exception&) {
        return "";
    }
}

void Api::finish_onboarding() {
    Json settings = load_config();
    settings["onboarded"] = true;
    save_config(settings);
}

void Api::selftest_report(const std::string& report) {
    // The windows close whether or not the report could be written, so the
    // self-test run always ends; the failure still reaches the page first.
    services_.run_later(SELFTEST_CLOSE_DELAY, services_.close_windows);
    write_file_atomic(ensure_data_dir() / "ui-selftest.json", report.empty() ? "{}" : report);
}

void Api::open_url(const Json& url) {
    if (!url.is_string()) return;
    const std::string& u = url.get_ref<const std::string&>();
    // Exactly these schemes, in these letters: nothing else the page names
    // (files, other programs' schemes) is handed to the desktop.
    if (u.starts_with("https://") || u.starts_with("http://")) spawn_xdg_open(u);
}
