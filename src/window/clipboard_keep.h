#pragma once
// The window's "copy": text put on the CLIPBOARD that stays there after the
// window process has closed. The process owns the clipboard while it runs; a
// running clipboard manager is handed the text (gtk_clipboard_store) so it keeps
// serving it afterwards. Without a clipboard manager the text goes away with the
// process, as with any X11 program. Worker threads only: the GTK work runs on the
// main thread, which must be running its main loop.
#include <string>

// False when the clipboard could not be set (no display, no main loop).
bool copy_to_clipboard(const std::string& text);
