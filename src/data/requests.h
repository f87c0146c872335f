#pragma once
#include <string>
#include <vector>

// Mailboxes from the window to the agent: requests/<name> holding "1".
void write_request(const std::string& name);
// Names of the waiting requests, oldest first (by modification time, then name).
std::vector<std::string> pending_requests();
// Removes one request; true when it was there.
bool remove_request(const std::string& name);

// The page the window is to show next (window-page, no line end).
void write_page_request(const std::string& page);
// Reads, trims and deletes the page request; "" when there is none.
std::string take_page_request();
