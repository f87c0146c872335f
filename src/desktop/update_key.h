#pragma once
// The public key release archives are signed with, fixed when the program is
// built (QUILLORA_UPDATE_PUBLIC_KEY). Any thread.
#include <string>

// 64 hex digits, or "" when the build has none (every update is then refused).
std::string built_in_update_key_hex();
