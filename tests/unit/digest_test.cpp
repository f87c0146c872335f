/*
 * Checks that file_sha1_hex returns the expected lowercase hex digest for an empty file, a
 * three-byte file and a 200000-byte file, and returns nullopt for a file that does not exist.
 */
#include "util/digest.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

TEST(Digest, Sha1OfFilesAndOfNothing) {
    TempDir dir;
    const struct {
        std::string bytes, sha1;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(200000, 'a'), "ec99adda39f462070e2c7ecbc8433e70dc9fb54c"},
    };
    // Every case overwrites the same file, so each digest comes from that case's bytes alone.
    for (const auto& c : cases) {
        write_text(dir.path() / "f", c.bytes);
        EXPECT_EQ(file_sha1_hex(dir.path() / "f"), c.sha1) << c.bytes.size() << " bytes";
    }
    EXPECT_EQ(file_sha1_hex(dir.path() / "missing"), std::nullopt);
}
