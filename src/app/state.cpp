/*
 * Keeps the status record under one mutex. set() copies in only the fields a change carries, and
 * get() copies out all of them.
 */
#include "app/state.h"

void State::set(const StateChange& change) {
    std::lock_guard<std::mutex> lock(mu_);
    if (change.model_ready) record_.model_ready = *change.model_ready;
    if (change.model_failed) record_.model_failed = *change.model_failed;
    if (change.status) record_.status = *change.status;
}

StateRecord State::get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return record_;
}
