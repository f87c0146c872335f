#pragma once
// Checking a release archive's detached Ed25519 signature (libsodium) against the
// public key the program was built with. Any thread; none throws.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

using UpdatePublicKey = std::array<unsigned char, 32>;

// 64 hex digits (surrounding blanks allowed); none for anything else, an empty
// text included.
std::optional<UpdatePublicKey> parse_update_key(const std::string& hex);

// True when `signature` (64 raw bytes) signs the whole content of `file` under
// `key`. The file is mapped, not read into memory.
bool signature_matches(const std::filesystem::path& file, const std::string& signature, const UpdatePublicKey& key);
