#pragma once
// Key events sent through XTest the way a user's keyboard would send them: never
// announced as the program's own synthetic keys.
#include <string>
#include <vector>

typedef struct _XDisplay Display;

class XTestKeyboard {
public:
    // Opens DISPLAY; throws std::runtime_error when there is none or it lacks XTest.
    XTestKeyboard();
    // Releases every key it still holds.
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    // Keycode of a keysym name ("Control_R", "space", "v"); throws when no key has it.
    int keycode(const std::string& keysym_name) const;

    // Each call returns once the server has handled the event.
    void press(const std::string& keysym_name);
    void release(const std::string& keysym_name);
    void press_keycode(int keycode);
    void release_keycode(int keycode);
    // Press and release.
    void tap(const std::string& keysym_name);
    // Presses the keys in order, then releases them in reverse order.
    void chord(const std::vector<std::string>& keysym_names);
    // Types ASCII letters, capitals with Shift held, as a user retyping a word.
    void type_letters(const std::string& letters);

    // Changes the keyboard map as a layout tool would: `keycode` now carries these
    // keysyms. The destructor puts every changed key back.
    void set_keysyms(int keycode, const std::vector<std::string>& keysym_names);
    // A keycode that carries no keysym (a key the layout does not use).
    int unused_keycode() const;

    Display* display() const { return dpy_; }

private:
    Display* dpy_ = nullptr;
    std::vector<int> held_;
    std::vector<std::pair<int, std::vector<unsigned long>>> changed_;  // keycode, original keysyms
};
