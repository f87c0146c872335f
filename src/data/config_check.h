#pragma once
// Whether config.json exists but cannot be read as a settings record (load_config()
// then falls back to the defaults without a word). Any thread.
bool config_damaged();
