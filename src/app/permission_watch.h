#pragma once
// Notices a permission the agent gained while it runs, when only a restart makes
// use of it. Called on the main thread every 2 s.
#include "desktop/system_services.h"

class PermissionWatch {
public:
    explicit PermissionWatch(Permissions first) : kept_(first) {}

    // Keeps `now` and tells whether the agent should restart for it: input
    // listening turned from refused to granted while the agent is idle. Key
    // listeners made before that grant stay deaf; accessibility needs no restart
    // (the focus reader asks anew each time), and a state that was unknown (a bus
    // that started late) never counts as a gain. A grant seen while busy is kept
    // and never causes a restart later.
    bool gained(const Permissions& now, bool idle);

    const Permissions& kept() const { return kept_; }

private:
    Permissions kept_;
};
