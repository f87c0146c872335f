/*
 * Turns the built-in hex key into raw bytes and checks a detached Ed25519 signature over a whole
 * file. signature_matches takes the key that parse_update_key produced, so the key is parsed
 * first; the file is mapped read-only rather than copied.
 */
#include "desktop/update_signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.h"

std::optional<UpdatePublicKey> parse_update_key(const std::string& hex) {
    std::string t = trim(hex);
    // After trimming, the text must be exactly 64 hex digits; an empty or odd-length text fails
    // here.
    if (t.size() != 2 * crypto_sign_PUBLICKEYBYTES) return std::nullopt;
    UpdatePublicKey key{};
    size_t len = 0;
    if (sodium_hex2bin(key.data(), key.size(), t.data(), t.size(), nullptr, &len, nullptr) != 0 ||
        len != key.size())
        return std::nullopt;
    return key;
}

bool signature_matches(const std::filesystem::path& file, const std::string& signature, const UpdatePublicKey& key) {
    static_assert(sizeof(UpdatePublicKey) == crypto_sign_PUBLICKEYBYTES);
    // A negative result from sodium_init means libsodium could not start, so nothing is verified.
    if (signature.size() != crypto_sign_BYTES || sodium_init() < 0) return false;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    // A zero-length file cannot be mapped, so it is verified as zero bytes read from a static
    // empty string.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>("");
    void* map = MAP_FAILED;
    if (size > 0) {
        map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        bytes = static_cast<const unsigned char*>(map);
    }
    ::close(fd);
    bool ok = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()), bytes, size,
                                          key.data()) == 0;
    if (map != MAP_FAILED) ::munmap(map, size);
    return ok;
}
