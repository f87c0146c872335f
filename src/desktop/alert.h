#pragma once
// A modal message with a title, a message and one or two buttons. Called on the
// main thread; returns when the user has chosen.
#include <string>
#include <vector>

struct AlertOptions {
    std::string title;
    std::string message;
    std::vector<std::string> buttons{"OK"};  // the first is the default
};


// A GtkMessageDialog kept above other windows. The index of the chosen button;
// -1 when it was closed without one.
int show_alert(const AlertOptions& options);
