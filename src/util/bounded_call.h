#pragma once
#include <functional>
#include <string>

// Runs `op` on a detached thread and waits at most `timeout_s` seconds for it.
// Returns true when it finished in time, whether it succeeded or threw; a throw is
// reported as "<name> raised <error>" through `on_failure`, from the worker thread.
//
// An operation that hangs (inside a sound server, a driver) cannot be interrupted:
// its thread is abandoned. It is detached, so it never keeps the process from
// exiting, and everything it touches is owned by the thread itself, so it may
// finish long after the caller stopped waiting. `op` must therefore capture what it
// writes by shared ownership, never by reference to the caller's stack.
bool bounded_call(const std::string& name, std::function<void()> op, double timeout_s,
                  std::function<void(const std::string&)> on_failure);
