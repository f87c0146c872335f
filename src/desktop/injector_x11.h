#pragma once
// The injector for X11 desktops: the GTK CLIPBOARD selection and XTest keys.
// Called on worker threads while the GTK main loop runs.
#include "desktop/injector.h"

class X11Injector final : public Injector {
public:
    void paste_text(const std::string& text, bool restore = true) override;
    void copy_text(const std::string& text = "") override;
    void press_return() override;
};
