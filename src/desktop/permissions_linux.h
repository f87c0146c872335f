#pragma once
// The permission record on Linux, kept fresh in the background so that asking for
// it never blocks: the agent's tick asks every 2 s, and listing the sound
// server's sources or asking the accessibility bus may hang on a sick session.
// PermissionCache may be used from any thread.
#include <functional>
#include <memory>
#include <optional>

#include "desktop/system_services.h"
#include "util/clock.h"

// One question per permission; each answers no value when asking failed.
struct PermissionProbes {
    std::function<std::optional<bool>()> mic;
    std::function<std::optional<bool>()> ax;
    std::function<std::optional<bool>()> input;
};

// mic: the sound server lists a source that is a microphone (a listing, never a
// stream, which would fight the recorder); ax: the accessibility bus answers and
// org.a11y.Status IsEnabled is on; input: the display offers XInput 2.1, which the
// hotkey needs.
PermissionProbes system_permission_probes();

struct PermissionCacheOptions {
    const Clock* clock = &system_clock();
    // An answer older than this is refreshed in the background at the next ask.
    double max_age_s = 1.5;
    // The very first ask waits this long for the first answers, so that the
    // record is not all unknown just after start-up; later asks never wait.
    double first_wait_s = 0.5;
};

class PermissionCache {
public:
    explicit PermissionCache(PermissionProbes probes, PermissionCacheOptions options = {});
    // The latest answers (mac false, globe none); starts a refresh when they are old.
    Permissions get();
    // Makes the next get() refresh, after something changed a permission.
    void invalidate();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
