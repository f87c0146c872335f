/*
 * Wires this desktop's concrete parts into the agent. make_agent_services fills one AgentServices
 * record, taking the microphone name from the settings. make_agent_watcher builds a Watcher over
 * the app's focus reader and store, and the words it learns are passed back to the app.
 */
#include "app/agent_wiring.h"

#include "audio/cue_player.h"
#include "audio/output_mute_pulse.h"
#include "audio/portaudio_output.h"
#include "data/settings.h"
#include "desktop/focus_atspi.h"
#include "desktop/injector_x11.h"
#include "desktop/system_services_linux.h"
#include "hud/overlay.h"
#include "text/auto_learn.h"
#include "util/main_thread.h"

AgentServices make_agent_services(const Json& settings) {
    AgentServices s;
    s.recorder = std::make_shared<Recorder>(setting_text(settings, "microphone", ""));
    s.focus = std::make_shared<AtspiFocusReader>();
    s.injector = std::make_shared<X11Injector>();
    s.cues = std::make_shared<CuePlayer>(portaudio_output());
    s.mute = pulse_output_mute();
    s.hud = std::shared_ptr<Hud>(make_hud());
    s.system = std::make_shared<LinuxSystemServices>();
    s.on_main = on_main;
    return s;
}

std::shared_ptr<PasteWatcher> make_agent_watcher(QuilloraApp& app) {
    // The callback holds a reference to app, so the returned watcher must not outlive it.
    return std::make_shared<Watcher>(*app.services().focus, app.store(),
                                     [&app](const std::vector<std::string>& words) { app._learned(words); });
}
