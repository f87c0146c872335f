#pragma once
// Delivers text into the application that has the keyboard focus, by way of the
// clipboard and the paste shortcut, putting the user's clipboard back afterwards.
// Implementations may be called from any worker thread, never the main thread.
#include <string>

inline constexpr double PASTE_SETTLE_S = 0.05;  // clipboard written → paste shortcut
inline constexpr double RESTORE_AFTER_S = 0.6;  // paste shortcut, and the text's fetch → clipboard put back

class Injector {
public:
    virtual ~Injector() = default;
    // Pastes `text` into the focused application; does nothing for a text that is
    // empty or only white space. With `restore`, the clipboard's earlier content
    // comes back once the application has fetched the text, RESTORE_AFTER_S after
    // the shortcut at the earliest (later when it asks for confirmation first;
    // at the latest after a bound of half a minute). The call returns about
    // RESTORE_AFTER_S after the shortcut; a restore still pending then finishes in
    // the background, and a later call takes its saved clipboard over.
    // Throws when the clipboard cannot be read or written or the shortcut cannot
    // be sent; a failed restore is ignored.
    virtual void paste_text(const std::string& text, bool restore = true) = 0;
    // Leaves `text` on the clipboard.
    virtual void copy_text(const std::string& text = "") = 0;
    // One press and release of Return; failures are ignored.
    virtual void press_return() = 0;
};

// True for a text with no character other than white space.
bool is_blank(const std::string& text);
