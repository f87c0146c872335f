#pragma once
// team.json in the data folder: the team's shared dictionary and snippets as last
// fetched from the relay, so no dictation waits for the network. The agent and the
// window process both read it and both may replace it.
#include <optional>

#include "util/json.h"

namespace team {

// {"dictionary": [], "snippets": [], "updated": null}: what a missing or damaged
// cache reads as.
Json empty_record();

// The cached record, re-read only when the file was replaced. Never fails; safe to
// call from any thread while another thread or process replaces the file (the
// caller gets the old record or the new one, whole). `dictionary` and `snippets`
// are always lists.
Json cached();

// Fetches the lists from the relay and replaces team.json with them plus `fetched`
// (seconds since 1970). None without a team code or without an answer, leaving the
// old cache in place. Throws when the file cannot be written.
std::optional<Json> refresh();

// Replaces the team lists on the relay; after a success, refresh(). Returns the
// relay's verdict ({"ok": true, ...} or {"ok": false, "error": code}).
Json save(const Json& dictionary, const Json& snippets);

}  // namespace team
