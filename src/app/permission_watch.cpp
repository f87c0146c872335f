/*
 * Reports the input permission turning from refused to granted between two checks, counting it
 * only while the agent is idle.
 */
#include "app/permission_watch.h"

bool PermissionWatch::gained(const Permissions& now, bool idle) {
    const bool gain = now.input == true && kept_.input == false;
    kept_ = now;
    return gain && idle;
}
