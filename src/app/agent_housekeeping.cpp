// Housekeeping driven by the tick: settings saved by the window, its requests,
// permissions granted while the agent runs, restarting, and updates.
#include "app/agent.h"
#include "app/agent_labels.h"
#include "app/requests_poll.h"
#include "app/settings_changes.h"
#include "app/update_check.h"
#include "data/logs.h"
#include "data/settings.h"

void Agent::_reload_config() {
    // The old settings are captured before loading, so apply_changes can diff them. The mtime and
    // the damage note are refreshed before the new settings are applied.
    const Json before = *app_->settings();
    Json after = load_config();
    config_mtime_ = config_mtime();
    note_damaged_config();
    app_->set_settings(after);
    if (shell_.tray) shell_.tray->set_checked("cleanup", setting_bool(after, "ai_cleanup", true));
    apply_changes(before, after);
}

void Agent::apply_changes(const Json& before, const Json& after) {
    // Each changed setting triggers only its own action. The blocking model load and the team
    // refresh go to workers, and the tray's hold title follows a hotkey change.
    const SettingsChanges c = settings_changes(before, after);
    if (c.hotkey) {
        app_->_restart_hotkeys();
        if (shell_.tray) shell_.tray->set_item_title("hold", hold_title(setting_text(after, "hotkey", "ctrl_r")));
    }
    if (c.model) app_->_worker([this] { _load_model(); });
    if (c.microphone) app_->services().recorder->set_device(setting_text(after, "microphone", ""));
    if (c.launch_at_login && system_) system_->set_login_item(setting_bool(after, "launch_at_login", true));
    if (c.team_lists_on) app_->_worker(shell_.refresh_team);
}

void Agent::_check_permissions() {
    if (!system_) return;
    // Idle means no session is running and no busy stage is left. PermissionWatch decides from
    // this and the new status whether a gained permission calls for a restart.
    const bool idle = !app_->session.load() && app_->busy_view().stages.empty();
    if (perms_->gained(system_->perm_status(), idle)) _restart("a permission was just granted");
}

void Agent::_poll_requests() {
    RequestActions a;
    // Recording is judged from whether a session object exists. Retries, team refreshes and
    // updates are handed to workers, so polling stays on the main thread.
    a.recording = [this] { return app_->session.load() != nullptr; };
    a.retry = [this](int64_t id) { app_->_worker([this, id] { app_->retry(id, false); }); };
    a.restart = [this] { _restart("asked by the window"); };
    a.refresh_team = [this] { app_->_worker(shell_.refresh_team); };
    a.update = [this] { app_->_worker([this] { _update_now(); }); };
    poll_requests(a);
}

void Agent::_restart(const std::string& why) {
    log_recorder("restarting: " + why);
    // The new agent is arranged before this one ends. An unmute failure is ignored, so exit_now is
    // always reached, and no shutdown work runs after it.
    if (system_) system_->relaunch();
    try {
        app_->services().mute->unmute();
    } catch (...) {
    }
    shell_.exit_now(0);
}

namespace {
// The hooks capture the agent by reference and the system services by shared pointer. Without
// system services, install reports failure with a message instead of installing.
UpdateHooks update_hooks(Agent& agent, const AgentShell& shell, const std::shared_ptr<SystemServices>& system,
                         const std::function<void(int)>& exit_now) {
    UpdateHooks h;
    h.latest_version = shell.latest_version;
    h.alert = shell.alert;
    h.message = [&agent](const std::string& text, double secs) { agent.app()._message(text, secs); };
    h.install = [system](const std::string& url, const std::string& version) {
        return system ? system->install_update(url, version) : UpdateOutcome{false, "Updates are not available."};
    };
    h.spawn = [&agent](std::function<void()> step) { agent.app()._worker(std::move(step)); };
    h.on_main = [&agent](std::function<void()> step) { agent.app()._on_main(std::move(step)); };
    h.finish = [&agent, exit_now] {
        try {
            agent.app().services().mute->unmute();
        } catch (...) {
        }
        exit_now(0);
    };
    return h;
}
}  // namespace

// Each check builds a fresh Updater from the hooks and passes it the newer version the background
// refresh found, if any.
void Agent::check_update() { Updater(update_hooks(*this, shell_, system_, shell_.exit_now)).check_update(update_found()); }

void Agent::_update_now() { Updater(update_hooks(*this, shell_, system_, shell_.exit_now)).update_now(); }
