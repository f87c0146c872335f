#pragma once
// What the agent tells auto-learn after each delivered dictation: the application
// pasted into and the pasted text. pasted() returns at once from any thread; the
// real watcher (text/auto_learn.h) reads the field back later on its own timer.
#include <string>

class PasteWatcher {
public:
    virtual ~PasteWatcher() = default;
    virtual void pasted(const std::string& bundle, const std::string& text) = 0;
};

// A watcher that learns nothing.
class NoPasteWatcher final : public PasteWatcher {
public:
    void pasted(const std::string&, const std::string&) override {}
};
