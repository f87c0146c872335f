#pragma once
// The injector for X11 desktops: the GTK CLIPBOARD (and, for terminals that paste
// only PRIMARY, the PRIMARY) selection, XTest keys chosen by the focused window's
// WM_CLASS, and the restore of the user's selections once the paste was consumed.
// Called on worker threads while the GTK main loop runs.
#include "desktop/injector.h"

class PasteRestorer;

class X11Injector final : public Injector {
public:
    void paste_text(const std::string& text, bool restore = true) override;
    void copy_text(const std::string& text = "") override;
    void press_return() override;
};

// The process's one restorer of the GTK selections (the selections are
// process-wide, so every delivery and the selection copy share it). Any thread.
PasteRestorer& x11_paste_restorer();
