#pragma once
// The real services of the dictation agent on this desktop: the microphone, the
// focus reader, pasting, cues, output muting, the HUD and the system services.
// Called once on the main thread after GTK has opened the display.
#include "app/agent_services.h"
#include "app/quillora_app.h"
#include "util/json.h"

AgentServices make_agent_services(const Json& settings);

// Auto-learn for the controller: reads the field back after each paste and tells
// the controller what it learned.
std::shared_ptr<PasteWatcher> make_agent_watcher(QuilloraApp& app);
