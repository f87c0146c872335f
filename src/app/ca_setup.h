#pragma once
// Points SSL_CERT_FILE at the program's own CA file when the TLS library's default
// is missing or the program runs packaged; leaves a preset value alone.
void setup_ca();
