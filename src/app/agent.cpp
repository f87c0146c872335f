// Building and starting the agent, its menu, loading the model, quitting and the
// clean-up switch.
#include "app/agent.h"

#include <cstdio>
#include <unistd.h>

#include "app/agent_labels.h"
#include "app/background_refresh.h"
#include "data/config_check.h"
#include "data/logs.h"
#include "data/settings.h"
#include "data/store.h"
#include "text/ai_client.h"
#include "text/team_cache.h"

// The shell hooks get their defaults first, so every later path can call them without checking for
// empty. The default exit_now flushes stdio and then calls _exit, which skips destructors and
// atexit handlers.
Agent::Agent(AgentServices services, AgentShell shell) : shell_(std::move(shell)) {
    if (!shell_.exit_now) {
        shell_.exit_now = [](int status) {
            std::fflush(nullptr);
            ::_exit(status);
        };
    }
    if (!shell_.quit) shell_.quit = [] {};
    if (!shell_.latest_version) shell_.latest_version = [] { return ai::latest_version(); };
    if (!shell_.refresh_team) shell_.refresh_team = [] { team::refresh(); };
    system_ = services.system;

    // Settings, and the modification time the tick compares with.
    Json cfg = load_config();
    config_mtime_ = config_mtime();
    note_damaged_config();

    // The hook captures this and reaches loader_, which is created further down. Both the
    // controller and the agent therefore load through the same ModelLoader.
    services.load_model = [this] { _load_model(); };
    app_ = std::make_unique<QuilloraApp>(std::move(services), std::move(cfg));
    // The state starts as "Starting…" with both optional fields empty, until the model loader
    // reports a status.
    app_->state.set({std::nullopt, std::nullopt, std::string(STATUS_STARTING)});
    // Without system services, the watch starts from default Permissions.
    perms_ = std::make_unique<PermissionWatch>(system_ ? system_->perm_status() : Permissions{});

    const AgentServices& s = app_->services();
    s.mute->recover();
    s.cues->prepare();  // a failure ends the start
    if (shell_.make_watcher) app_->set_watcher(shell_.make_watcher(*app_));

    ModelLoaderHooks hooks;
    // Each call returns a fresh copy of the current settings, so the loader sees settings reloaded
    // after it was built.
    hooks.settings = [this] { return *app_->settings(); };
    hooks.build = shell_.build_transcriber;
    hooks.set_status = [this](const StateChange& change) { app_->state.set(change); };
    hooks.publish = [this](std::shared_ptr<const Transcriber> t) { app_->set_transcriber(std::move(t)); };
    loader_ = std::make_unique<ModelLoader>(std::move(hooks));

    // The recorder pointer is copied into the lambda, so the HUD's level provider keeps the
    // recorder alive on its own.
    auto recorder = s.recorder;
    s.hud->set_level_provider([recorder] { return recorder->level(); });
    s.hud->prewarm();
    // The menu is built last, because its titles and check mark read the settings and its actions
    // call the controller.
    build_menu();
}

Agent::~Agent() {
    // The refresh is torn down explicitly, before the hotkeys stop, because its hooks reach app_
    // through this.
    refresh_.reset();
    app_->_stop_hotkeys();
}

// Only the change from sound to damaged is logged. For example, the checks damaged, damaged,
// sound, damaged log at the first and fourth check only.
void Agent::note_damaged_config() {
    const bool damaged = config_damaged();
    // Once per damaged spell: a file rewritten many times a second must not flood the log.
    if (damaged && !damaged_seen_) log_recorder("settings: config.json is damaged; using the default settings");
    damaged_seen_ = damaged;
}

void Agent::build_menu() {
    if (!shell_.tray) return;
    using K = TrayItem::Kind;
    // This is a snapshot: the hold title and the cleanup check show the settings at build time.
    // Later changes reach them through set_item_title and set_checked.
    const Json cfg = *app_->settings();
    // Each action captures its page by value. An empty page opens the main window.
    auto open = [this](std::string page) {
        return [this, page] {
            if (system_) system_->open_window(page);
        };
    };
    // Each item holds a kind, an id, a title, a checked flag and an action. Paste and copy are
    // handed to a worker, so they run off the main thread.
    std::vector<TrayItem> items = {
        {K::label, "hold", hold_title(setting_text(cfg, "hotkey", "ctrl_r")), false, nullptr},
        {K::label, "status", STATUS_STARTING, false, nullptr},
        {K::separator, "sep1", "", false, nullptr},
        {K::action, "paste_last", "Paste last transcript  Super+Ctrl+V", false,
         [this] { app_->_worker([this] { app_->paste_last(); }); }},
        {K::action, "copy_last", "Copy last transcript  Super+Ctrl+C", false,
         [this] { app_->_worker([this] { app_->copy_last(); }); }},
        {K::separator, "sep2", "", false, nullptr},
        {K::check, "cleanup", "AI cleanup", setting_bool(cfg, "ai_cleanup", true), [this] { toggle_cleanup(); }},
        {K::action, "open", "Open Quillora…", false, open("")},
        {K::action, "notes", "Scratchpad", false, open("notes")},
        {K::action, "settings", "Settings…", false, open("settings")},
        {K::separator, "sep3", "", false, nullptr},
        {K::action, "update", CHECK_UPDATES_TITLE, false, [this] { check_update(); }},
        {K::action, "quit", "Quit Quillora", false, [this] { quit_app(); }},
    };
    shell_.tray->set_menu(items);
    // A middle click on the item stands for the application becoming active.
    shell_.tray->set_secondary_target("open");
    shell_.tray->set_glyph(GLYPH_IDLE);
}

void Agent::start() {
    // The load blocks, so it goes to a worker. Hotkeys start without waiting for it.
    app_->_worker([this] { _load_model(); });
    if (shell_.background_refresh) {
        RefreshHooks h;
        h.refresh_team = shell_.refresh_team;
        h.settings = [this] { return *app_->settings(); };
        h.purge = [this](int64_t history_days, int64_t keep_audio_days) {
            app_->store().purge(history_days, keep_audio_days);
        };
        h.latest_version = shell_.latest_version;
        h.on_newer = [this](const Json& v) { set_update(v); };
        refresh_ = std::make_unique<BackgroundRefresh>(std::move(h));
        refresh_->start();
    }
    app_->_start_hotkeys();

    const Json cfg = *app_->settings();
    if (system_) {
        // A user who is not onboarded always gets the welcome window. Otherwise the main window
        // opens only without --background and when boot was at least LOGIN_BOOT_S ago. For
        // example, 90 s after boot counts as a login and opens no window.
        if (!setting_bool(cfg, "onboarded", false)) {
            system_->open_window("welcome");
        } else if (!shell_.background && system_->boot_seconds_ago() >= LOGIN_BOOT_S) {
            system_->open_window("");
        }
        // The login item is turned back on only when its status reads exactly "disabled". A
        // missing setting counts as on.
        if (setting_bool(cfg, "launch_at_login", true) && system_->login_item_status() == "disabled")
            system_->set_login_item(true);
    }
}

void Agent::_load_model() { loader_->load(); }

void Agent::quit_app() {
    // The hotkeys stop first. An unmute failure is swallowed, so shell_.quit is always reached.
    app_->_stop_hotkeys();
    try {
        app_->services().mute->unmute();
    } catch (...) {
    }
    shell_.quit();
}

void Agent::toggle_cleanup() {
    // A missing ai_cleanup key counts as true, so the first toggle turns cleanup off. A failed
    // save is only logged, and the new value stays in memory. The stored mtime is then read again,
    // so it matches the file just written.
    Json cfg = *app_->settings();
    const bool on = !setting_bool(cfg, "ai_cleanup", true);
    cfg["ai_cleanup"] = on;
    app_->set_settings(cfg);
    if (shell_.tray) shell_.tray->set_checked("cleanup", on);
    try {
        save_config(cfg);
    } catch (const std::exception& e) {
        log_recorder(std::string("settings: could not save: ") + e.what());
    }
    config_mtime_ = config_mtime();
}

std::optional<Json> Agent::update_found() const {
    // The lock is needed because set_update is called from the background refresh thread. The
    // caller gets a copy.
    std::lock_guard<std::mutex> lock(update_mu_);
    return _update;
}

void Agent::set_update(const Json& version) {
    std::lock_guard<std::mutex> lock(update_mu_);
    _update = version;
}
