#pragma once
#include <string>

// Takes the single-instance lock <name>.lock in the lock folder for the rest of the
// process's life; false when another process holds it.
bool acquire(const std::string& name);

// Whether some process holds <name>.lock now (tested by trying the lock, then
// released again).
bool lock_held(const std::string& name);

// Process id of the holder of <name>.lock, or 0 when nobody holds it or the file
// does not hold a positive whole number.
int lock_holder(const std::string& name);
