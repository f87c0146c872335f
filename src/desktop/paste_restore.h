#pragma once
// Puts the user's selections back after a paste once the paste has been consumed,
// not on a fixed clock: some applications fetch the text only after the user
// confirms a dialog ("paste these lines into the shell?"), long after the
// shortcut. A delivery is held until the focused application has fetched the
// text and RESTORE_AFTER_S has passed since the shortcut and since its latest
// fetch, and since a dialog of that application was last seen in front; without
// any fetch it is restored after RESTORE_LIMIT_S. A selection someone else put
// other content on meanwhile is left to them (the restore function decides).
//
// Any thread may call the public operations; restores run on a thread of the
// restorer's own, one at a time with take_saved(), so a delivery that starts
// while a restore is pending takes over the user's saved content instead of
// snapshotting the dictated text. Every timing rule reads the injected Clock.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "desktop/clipboard_types.h"
#include "util/clock.h"

inline constexpr double RESTORE_LIMIT_S = 30.0;  // shortcut → restore when the text was never fetched

// One selection of a delivery: what the user had there, and our text on it.
struct HeldSelection {
    Selection selection = Selection::clipboard;
    std::vector<ClipboardItem> saved;
    std::shared_ptr<const TextOffer> offer;
};

struct HeldDelivery {
    std::vector<HeldSelection> selections;
    double shortcut_at = 0;  // clock time the paste shortcut was sent
    // True while the application pasted into shows a window of its own in front
    // (a confirmation dialog); asked only when the restore would otherwise be due.
    // May be empty.
    std::function<bool()> awaiting_confirmation;
};

struct RestoreTimes {
    double after_s = 0.6;                  // grace after the shortcut and after the latest fetch
    double limit_s = RESTORE_LIMIT_S;
    double poll_s = 0.02;                  // real time between looks at the clock and the offers
};

class PasteRestorer {
public:
    // Puts `held.saved` back on its selection unless someone put other content
    // there meanwhile; a failure is the restorer's to ignore.
    using RestoreFn = std::function<void(const HeldSelection& held)>;

    PasteRestorer(Clock& clock, RestoreFn restore, RestoreTimes times = {});
    // Stops the thread; deliveries still held are not restored.
    ~PasteRestorer();
    PasteRestorer(const PasteRestorer&) = delete;
    PasteRestorer& operator=(const PasteRestorer&) = delete;

    // The held selection `selection` of a delivery still held, with the user's
    // saved content; the restorer gives it up (it is not restored later). nullopt
    // when none is held or our text there was replaced meanwhile (then the
    // selection holds someone else's content, which a fresh snapshot reads).
    std::optional<HeldSelection> take_saved(Selection selection);

    // Holds `delivery` until its restore is due; returns its id.
    uint64_t hold(HeldDelivery delivery);

    // Waits until delivery `id` is settled (its restore done, or every selection
    // of it taken over) or the clock reaches `until`; true when settled.
    bool wait_settled(uint64_t id, double until);

    // Number of deliveries held now.
    size_t held_count();

private:
    struct Entry {
        uint64_t id;
        HeldDelivery delivery;
        double last_answer_at = 0;
    };
    void run();
    // With mu_ held: whether the restore of `e` is due now.
    bool due(Entry& e, double now);

    Clock& clock_;
    RestoreFn restore_;
    RestoreTimes times_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::list<Entry> held_;
    uint64_t next_id_ = 1;
    bool stop_ = false;
    std::thread thread_;
};
