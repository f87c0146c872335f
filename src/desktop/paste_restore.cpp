/*
 * Applies the restore timing rules on a thread of the restorer's own. hold() queues a delivery
 * under mu_. run() wakes every poll_s, checks each held entry with due() and calls the restore
 * function for each selection of the entries that are due. take_saved() and wait_settled() work on
 * the same list under the same lock. Because run() restores while holding mu_, a take_saved() call
 * waits for any restore in progress.
 */
#include "desktop/paste_restore.h"

#include <algorithm>
#include <chrono>
#include <exception>

PasteRestorer::PasteRestorer(Clock& clock, RestoreFn restore, RestoreTimes times)
    : clock_(clock), restore_(std::move(restore)), times_(times), thread_([this] { run(); }) {}

PasteRestorer::~PasteRestorer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

// Removes every held selection of this kind from every delivery, but returns only the first one
// whose offer was not lost. Deliveries left with no selection are dropped, which counts as
// settled.
std::optional<HeldSelection> PasteRestorer::take_saved(Selection selection) {
    std::lock_guard<std::mutex> lock(mu_);
    std::optional<HeldSelection> out;
    for (auto it = held_.begin(); it != held_.end();) {
        auto& sels = it->delivery.selections;
        for (auto s = sels.begin(); s != sels.end();) {
            if (s->selection != selection) {
                ++s;
                continue;
            }
            if (!out && !s->offer->lost) out = std::move(*s);
            s = sels.erase(s);
        }
        it = sels.empty() ? held_.erase(it) : std::next(it);
    }
    // Wakes wait_settled() callers, since dropping a delivery may have settled theirs.
    cv_.notify_all();
    return out;
}

uint64_t PasteRestorer::hold(HeldDelivery delivery) {
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mu_);
        id = next_id_++;
        held_.push_back({id, std::move(delivery)});
    }
    cv_.notify_all();
    return id;
}

bool PasteRestorer::wait_settled(uint64_t id, double until) {
    const auto poll = std::chrono::duration<double>(times_.poll_s);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        // The clock is injected, so it is read again after each poll interval rather than waited
        // on as a deadline.
        if (std::none_of(held_.begin(), held_.end(), [id](const Entry& e) { return e.id == id; })) return true;
        if (clock_.now() >= until) return false;
        cv_.wait_for(lock, poll);
    }
}

size_t PasteRestorer::held_count() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.size();
}

bool PasteRestorer::due(Entry& e, double now) {
    const HeldDelivery& d = e.delivery;
    // Example with after_s 0.6: a shortcut at 10.0 and a fetch at 10.2 make the restore due from
    // 10.8. With no fetch at all, it waits until shortcut_at + limit_s.
    if (now >= d.shortcut_at + times_.limit_s) return true;
    bool fetched = false;
    for (const auto& s : d.selections) {
        if (s.offer->answers.load() == 0) continue;
        fetched = true;
        e.last_answer_at = std::max(e.last_answer_at, s.offer->last_answer_at.load());
    }
    if (!fetched) return false;
    if (now < d.shortcut_at + times_.after_s || now < e.last_answer_at + times_.after_s) return false;
    if (d.awaiting_confirmation && d.awaiting_confirmation()) {
        // The application may fetch the text again once the user agrees: give it
        // the same grace from the moment its dialog goes away.
        e.last_answer_at = now;
        return false;
    }
    return true;
}

void PasteRestorer::run() {
    const auto poll = std::chrono::duration<double>(times_.poll_s);
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
        const double now = clock_.now();
        bool settled = false;
        for (auto it = held_.begin(); it != held_.end();) {
            auto& sels = it->delivery.selections;
            // A delivery with no selections is settled at once, with nothing to restore.
            if (!sels.empty() && !due(*it, now)) {
                ++it;
                continue;
            }
            for (const auto& s : sels) {
                try {
                    restore_(s);
                } catch (const std::exception&) {
                    // The dictated text stays there; nothing else is lost.
                }
            }
            it = held_.erase(it);
            settled = true;
        }
        if (settled) cv_.notify_all();
        cv_.wait_for(lock, poll);
    }
}
