#pragma once
// Everything the session controller works with, handed over as interfaces so one
// controller runs both in the product (real services, the defaults below) and under
// test (fakes that record calls, a clock the test steps, work queued instead of run
// on threads). Filled once before the controller is built; read-only afterwards.
#include <filesystem>
#include <functional>
#include <memory>

#include "audio/cues.h"
#include "audio/output_mute.h"
#include "audio/pause_finder.h"
#include "audio/recorder.h"
#include "desktop/focus.h"
#include "desktop/hotkey.h"
#include "desktop/injector.h"
#include "desktop/key_combos.h"
#include "desktop/system_services.h"
#include "hud/hud.h"
#include "text/paste_watcher.h"
#include "util/clock.h"

using Task = std::function<void()>;

struct AgentServices {
    // Required: the microphone, the focus reader and the injector.
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<FocusReader> focus;
    std::shared_ptr<Injector> injector;
    // Optional: without them nothing is shown, played or muted.
    std::shared_ptr<Hud> hud = std::make_shared<NoHud>();
    std::shared_ptr<Cues> cues = std::make_shared<SilentCues>();
    std::shared_ptr<OutputMute> mute = std::make_shared<NoOutputMute>();
    // The auto-learn watcher is built after the controller (it calls back into it),
    // so QuilloraApp::set_watcher() replaces this one later.
    std::shared_ptr<PasteWatcher> watcher = std::make_shared<NoPasteWatcher>();
    // Kept for the agent (window, permissions, updates); the controller itself does
    // not call it.
    std::shared_ptr<SystemServices> system;

    HoldKeyFactory make_hold_key = make_hold_key_listener;
    KeyCombosFactory make_key_combos = make_key_combo_listener;
    // Whether a Control / a Shift key is physically down right now.
    std::function<bool()> ctrl_held = ::ctrl_held;
    std::function<bool()> shift_held = ::shift_held;

    // Monotonic time of every timing rule; must outlive the controller.
    const Clock* clock = &system_clock();
    // Wall-clock seconds since 1970: names of the audio files.
    std::function<double()> wall_time = ::wall_time;
    // Loads the speech model (blocking); the press handler runs it on a new worker
    // after a failed load. May be empty (nothing is loaded).
    Task load_model;

    // Builds the pause finder of a transcription during the hold; throws when it
    // cannot (the recording is then transcribed whole, at the end).
    std::function<std::unique_ptr<PauseFinder>()> make_pause_finder = [] { return ::make_pause_finder(); };

    // Where work goes: the main thread's loop, a new detached thread, a one-shot
    // timer (seconds, then the job on some thread), and a pause of the calling
    // thread. Tests replace them to run everything deterministically.
    std::function<void(Task)> on_main;
    std::function<void(Task)> spawn = spawn_detached_task;
    std::function<void(double, Task)> after = run_after_on_new_thread;
    std::function<void(double)> sleep = sleep_for_seconds;

    // The data folder holding the store history.db and the audio folder.
    std::filesystem::path data_folder;

    static void spawn_detached_task(Task task);
    static void run_after_on_new_thread(double seconds, Task task);
    static void sleep_for_seconds(double seconds);
};
