/*
 * Hashes a file with OpenSSL's EVP interface, reading it in fixed chunks so memory use does not
 * grow with file size, and formats the digest as lower-case hex; any open, read or OpenSSL failure
 * gives nothing.
 */
#include "util/digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace {
// Lets unique_ptr free the digest context on every early return.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

std::optional<std::string> file_sha1_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return std::nullopt;
    std::vector<char> buf(1 << 16);
    // The last read is usually short and sets eof and fail, but gcount still reports its bytes, so
    // they are hashed before the loop ends.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const std::streamsize got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(got)) != 1) return std::nullopt;
    }
    // Only bad() marks a real read error; eof and fail are the normal end of the file.
    if (in.bad()) return std::nullopt;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return std::nullopt;
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Two digits per byte, high nibble first: 0x3c becomes "3c". SHA-1 gives 20 bytes, so 40
    // digits.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}
