// The scratchpad notes.
#include "window/api.h"

Json Api::notes() { return store_.notes(); }

// A note_id of 0 creates a note; Store takes the body first and the id second.
int64_t Api::save_note(int64_t note_id, const std::string& body) { return store_.save_note(body, note_id); }

void Api::pin_note(int64_t note_id, bool pinned) { store_.pin_note(note_id, pinned); }

void Api::delete_note(int64_t note_id) { store_.delete_note(note_id); }
