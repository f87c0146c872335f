/*
 * The default placements of work for the real agent: each task runs on a new detached thread. A
 * delayed task sleeps on its own thread first, so the caller never waits.
 */
#include "app/agent_services.h"

#include "util/threads.h"

void AgentServices::spawn_detached_task(Task task) { spawn_detached(std::move(task)); }

void AgentServices::run_after_on_new_thread(double seconds, Task task) {
    spawn_detached([seconds, task = std::move(task)] {
        sleep_seconds(seconds);
        task();
    });
}

void AgentServices::sleep_for_seconds(double seconds) { sleep_seconds(seconds); }
