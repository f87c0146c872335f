#pragma once
// Handing an address or a file to the desktop: the default browser through
// xdg-open, the file manager through its D-Bus interface. Programs are started
// directly (no shell sees the argument) and never waited for. Any thread; the
// D-Bus call blocks its caller for at most a few seconds.
#include <filesystem>
#include <string>

// Starts `xdg-open <argument>` detached; false when it could not be started.
bool spawn_xdg_open(const std::string& argument);

// Shows `file` selected in the file manager (org.freedesktop.FileManager1
// ShowItems on the session bus); when no file manager answers, opens the folder
// that holds it with xdg-open. False when neither could be asked.
bool reveal_file(const std::filesystem::path& file);
