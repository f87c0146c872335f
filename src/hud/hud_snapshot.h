#pragma once
// The HUD's PNG snapshot: the panel drawn at scale 2 (1040 x 380 pixels) over an
// opaque grey, written atomically. Main thread (it draws with Pango).
#include <filesystem>

#include "hud/hud_scene.h"

// Writes the scene to `path`; throws std::runtime_error on failure.
void write_hud_snapshot(const HudScene& scene, const std::filesystem::path& path);

// False when QUILLORA_HUD_SNAPSHOT is "0" (unset or anything else: on).
bool hud_snapshots_enabled();
