/*
 * Chooses the CA bundle for TLS. A non-empty preset SSL_CERT_FILE wins; next the library's default
 * file, if it exists and the program is not packaged; otherwise the bundled cacert.pem.
 */
#include "app/ca_setup.h"

#include <cstdlib>
#include <filesystem>
#include <openssl/x509.h>

#include "data/paths.h"

void setup_ca() {
    try {
        if (const char* v = std::getenv("SSL_CERT_FILE"); v && *v) return;
        const char* def = X509_get_default_cert_file();
        std::error_code ec;
        if (def && *def && std::filesystem::exists(def, ec) && !is_packaged()) return;
        std::filesystem::path own = resource_dir() / "cacert.pem";
        ::setenv("SSL_CERT_FILE", own.c_str(), 1);
    } catch (...) {
        // Any failure leaves the environment as it was.
    }
}
