/*
 * Turns hold-key setting names into menu wording and composes the hold and update titles. A key
 * not in the table is shown as it stands.
 */
#include "app/agent_labels.h"

#include <map>

std::string hotkey_label(const std::string& hotkey) {
    // The table is built once, on the first call. C++ makes that first initialization safe across
    // threads.
    static const std::map<std::string, std::string> labels{
        {"fn", "fn (🌐)"},   {"alt_r", "right Option (⌥)"}, {"cmd_r", "right Command (⌘)"},
        {"ctrl_r", "right Control (⌃)"}, {"f5", "F5"},      {"f6", "F6"},
    };
    auto it = labels.find(hotkey);
    return it == labels.end() ? hotkey : it->second;
}

std::string hold_title(const std::string& hotkey) { return "Hold " + hotkey_label(hotkey) + " to talk"; }

std::string update_title(const std::string& latest) { return "Update to " + latest + "…"; }
