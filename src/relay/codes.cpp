/*
 * Makes random team codes and their hex digests with libsodium, starting the library once per
 * process before either is used.
 */
#include "relay/codes.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace relay {
namespace {
void init_sodium() {
    static std::once_flag once;
    // call_once makes concurrent first calls wait for one sodium_init; if it throws, a later call
    // tries again.
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    });
}
}  // namespace

std::string new_team_code() {
    init_sodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // The buffer size includes the terminating NUL that sodium_bin2base64 writes.
    char text[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(bytes, sizeof bytes);
    return std::string("qr_") + text;
}

std::string code_hash(const std::string& code) {
    init_sodium();
    unsigned char digest[crypto_generichash_BYTES];
    // Unkeyed generic hash, so equal codes always give equal digests and a lookup by hash works.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(code.data()), code.size(), nullptr,
                       0);
    char hex[crypto_generichash_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace relay
