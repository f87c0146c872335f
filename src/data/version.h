#pragma once
// Shown to the user, sent as the User-Agent and compared with the relay's newest version.
inline constexpr const char* PROGRAM_VERSION = QUILLORA_VERSION;
