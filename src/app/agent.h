#pragma once
// The running dictation agent around the session controller: the tray item and its
// menu, the model loader, the background refresh, the tick that keeps the tray and
// the HUD in step and enforces the time limit and the watchdog, and the
// housekeeping (settings reload, requests, permission watch, restart, updates).
//
// Threads: built, started and ticked on the main thread; the menu's actions and
// check_update() run there too. The model loader and the background refresh have
// threads of their own; retries, team refreshes and _update_now() run on new
// workers. The object lives as long as the agent process.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/model_loader.h"
#include "app/permission_watch.h"
#include "app/quillora_app.h"
#include "desktop/alert.h"
#include "desktop/tray.h"
#include "util/json.h"

class BackgroundRefresh;

// The platform pieces the agent drives beyond the controller's services.
struct AgentShell {
    std::shared_ptr<Tray> tray;
    std::function<int(const AlertOptions&)> alert = show_alert;
    // Ends the main loop (quit).
    std::function<void()> quit;
    // Ends the process at once with `status`, running no shutdown work (restart,
    // update). Default: _exit after flushing standard output.
    std::function<void(int status)> exit_now;
    // Builds the auto-learn watcher around the controller (its callback is the
    // controller's); none keeps the services' watcher.
    std::function<std::shared_ptr<PasteWatcher>(QuilloraApp&)> make_watcher;
    // Builds a transcriber (the model loader's hook); default: the real one.
    decltype(ModelLoaderHooks::build) build_transcriber;
    std::function<std::optional<Json>()> latest_version;  // default: the relay's
    std::function<void()> refresh_team;                   // default: the team cache's
    // Started with --background (a restart): no window at start-up.
    bool background = false;
    // Whether to start the 30-minute refresh thread.
    bool background_refresh = true;
};

class Agent {
public:
    static constexpr double TICK_S = 0.12;
    // A decoding state unused this long is freed: a dictation after that pays
    // about 0.15 s to make a new one.
    static constexpr double KEEP_DECODERS_S = 60.0;
    static constexpr double CHECK_EVERY_S = 2.0;  // permissions and requests
    static constexpr double LOGIN_BOOT_S = 150.0;  // a start this soon after boot is a login

    // Construction steps 3 to 9 (settings, controller, mute repair, cue files,
    // HUD, menu). Throws when the cue files cannot be written.
    Agent(AgentServices services, AgentShell shell);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The rest of the start: model load and refresh threads, hotkey listeners,
    // the window when it is due, the login item. The caller adds the tick timer.
    void start();

    void _tick();
    void quit_app();
    void toggle_cleanup();
    void _load_model();  // blocking; start() and the others run it on a new thread
    void _reload_config();
    void _check_permissions();
    void _poll_requests();
    // Logs, arranges the new agent, unmutes and ends the process.
    void _restart(const std::string& why);
    void check_update();
    void _update_now();

    QuilloraApp& app() { return *app_; }
    std::optional<Json> update_found() const;
    // Called by the background refresh with a newer version.
    void set_update(const Json& version);

private:
    void build_menu();
    void show_state();
    void apply_changes(const Json& before, const Json& after);
    void note_damaged_config();

    std::unique_ptr<QuilloraApp> app_;
    AgentShell shell_;
    std::shared_ptr<SystemServices> system_;
    std::unique_ptr<ModelLoader> loader_;
    std::unique_ptr<BackgroundRefresh> refresh_;
    std::unique_ptr<PermissionWatch> perms_;
    double config_mtime_ = 0.0;
    double _perm_check_at = 0.0;
    bool damaged_seen_ = false;
    mutable std::mutex update_mu_;
    std::optional<Json> _update;
};
