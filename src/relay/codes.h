#pragma once
// Team codes: long random tokens shown once to the administrator and stored only as
// a hash. Callable from any thread.
#include <string>

namespace relay {

// "qr_" and 43 URL-safe characters (256 random bits).
std::string new_team_code();

// The stored form of a code: BLAKE2b-256 as hex. The codes carry 256 random bits, so
// a fast hash suffices; a slow password hash would only slow down every request.
std::string code_hash(const std::string& code);

}  // namespace relay
