#pragma once
// Switches the session's accessibility (org.a11y.Status IsEnabled) for desktop
// tests, failing the test when the bus does not answer. Test thread only.
void set_session_accessibility(bool on);
