/*
 * Runs the update flow. check_update fetches version info through spawn and passes it to ask()
 * through on_main. ask() shows either an up-to-date alert or an install question, and an accepted
 * install runs through spawn again. update_now asks nothing and installs on the caller's thread
 * when a newer version is reported.
 */
#include "app/update_check.h"

#include "data/version.h"
#include "text/ai_client.h"

namespace {
// Runs `step` through `where`, or at once without one.
void run(const std::function<void(std::function<void()>)>& where, std::function<void()> step) {
    if (where)
        where(std::move(step));
    else
        step();
}

std::string text_of(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}
}  // namespace

std::string latest_of(const Json& version) {
    std::string v = text_of(version, "latest");
    return v.empty() ? "0" : v;
}

void Updater::check_update(const std::optional<Json>& known) {
    // The Updater travels with its steps: the menu's one is gone by then.
    const Updater self = *this;
    run(hooks_.spawn, [self, known] {
        std::optional<Json> v = known;
        // A version handed in by the caller skips the fetch.
        if (!v && self.hooks_.latest_version) v = self.hooks_.latest_version();
        run(self.hooks_.on_main, [self, v] { self.ask(v); });
    });
}

void Updater::ask(const std::optional<Json>& v) const {
    // No record, a record that is not an object, or a version that is not newer all get the same
    // up-to-date alert.
    if (!v || !v->is_object() || !ai::newer(latest_of(*v))) {
        hooks_.alert({.title = "Quillora is up to date",
                      .message = std::string("You have version ") + PROGRAM_VERSION + ".",
                      .buttons = {"OK"}});
        return;
    }
    std::string notes = text_of(*v, "notes");
    if (notes.empty()) notes = "Install it now? Quillora restarts in a few seconds.";
    const int chosen = hooks_.alert({.title = "Quillora " + latest_of(*v) + " is available",
                                     .message = notes,
                                     .buttons = {"Install", "Later"}});
    // Only the first button, Install at index 0, goes on. Later or any other result stops here.
    if (chosen != 0) return;
    const Updater self = *this;
    const Json version = *v;
    run(hooks_.spawn, [self, version] { self.install(version); });
}

void Updater::update_now() {
    std::optional<Json> v = hooks_.latest_version ? hooks_.latest_version() : std::nullopt;
    if (!v || !v->is_object() || !ai::newer(latest_of(*v))) return;
    install(*v);
}

void Updater::install(const Json& version) const {
    // The 60-second message covers the download. On failure, the outcome's message replaces it for
    // 2.4 seconds.
    hooks_.message("Downloading the update…", 60.0);
    const UpdateOutcome out = hooks_.install(text_of(version, "url"), latest_of(version));
    if (out.ok) {
        hooks_.finish();
        return;
    }
    hooks_.message(out.message, 2.4);
}
