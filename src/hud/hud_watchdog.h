#pragma once
// When the HUD checks that its panel is really on screen, and how often it may
// rebuild a lost one: no check in the first 0.35 s of an appearance, checks at
// least 0.5 s apart, at most three rebuilds per appearance from hidden. Pure;
// the overlay uses it on the main thread.

class PanelWatchdog {
public:
    static constexpr double GRACE_S = 0.35;
    static constexpr double INTERVAL_S = 0.5;
    static constexpr int MAX_REBUILDS = 3;

    // The panel appeared (animated in) at `now`.
    void appeared(double now) {
        shown_at_ = now;
        check_at_ = 0;
    }
    // An appearance from hidden starts a fresh count.
    void reset_count() { renewals_ = 0; }

    // True when a check is due now; then the next is 0.5 s away.
    bool due(double now) {
        if (now - shown_at_ < GRACE_S || now < check_at_) return false;
        check_at_ = now + INTERVAL_S;
        return true;
    }
    bool may_rebuild() const { return renewals_ < MAX_REBUILDS; }
    // Counts one rebuild and returns the new count.
    int count_rebuild() { return ++renewals_; }
    int renewals() const { return renewals_; }

private:
    double shown_at_ = 0;
    double check_at_ = 0;
    int renewals_ = 0;
};
