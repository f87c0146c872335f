/*
 * Returns the update key fixed at build time; empty when none was defined.
 */
#include "desktop/update_key.h"

#ifndef QUILLORA_UPDATE_PUBLIC_KEY
#define QUILLORA_UPDATE_PUBLIC_KEY ""
#endif

std::string built_in_update_key_hex() { return QUILLORA_UPDATE_PUBLIC_KEY; }
