#pragma once
// The window's page self-test (QUILLORA_UI_SELFTEST=1): after the page has had
// time to load, a script visits each page, records the length of its rendered
// text and hands {"errors", "seen"} to the bridge's selftest_report, which writes
// ui-selftest.json and closes the window. Any thread.
#include <string>
#include <vector>

// The pages visited, in order.
const std::vector<std::string>& selftest_pages();

// Seconds the page gets to load before the script runs.
inline constexpr double SELFTEST_LOAD_WAIT_S = 2.0;
// Milliseconds each page gets to render after go(name).
inline constexpr int SELFTEST_PAGE_WAIT_MS = 900;

// Whether QUILLORA_UI_SELFTEST is exactly "1".
bool ui_selftest_requested();

// The script evaluated in the page.
std::string ui_selftest_script();
