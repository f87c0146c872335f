#pragma once
// The focus reader for X11 desktops: the frontmost window from EWMH, the focused
// field from AT-SPI 2 (on one dedicated thread, each request bounded by
// AX_TIMEOUT), the selection copy through the GTK clipboard and XTest.
#include <atomic>
#include <memory>

#include "desktop/focus.h"

class AtspiThread;

class AtspiFocusReader final : public FocusReader {
public:
    AtspiFocusReader();
    ~AtspiFocusReader() override;

    Json capture(bool want_text = true) override;
    std::pair<std::string, std::string> field_value() override;
    std::string copy_selection() override;
    FrontApp frontmost() override;

private:
    // Declared first: jobs still running on the thread use it until the thread
    // is joined.
    std::atomic<bool> accessibility_checked_{false};
    std::unique_ptr<AtspiThread> thread_;
};
