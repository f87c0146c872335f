/*
 * Tests the per-user secrets file kept in a temporary home directory: saving and removing entries
 * with owner-only permissions, reading a damaged file as empty, the order in which the team code
 * and the upstream key come from the environment and the file, and a shell-like .env parser. The
 * fixture points the home variable at a fresh directory and clears both lookup variables, so only
 * what each test sets can affect the results.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "data/paths.h"
#include "data/secrets.h"
#include "support/temp_dir.h"

namespace {
struct SecretsTest : ::testing::Test {
    TempDir home;
    ScopedEnv env{"QUILLORA_HOME", home.path().string()};
    ScopedEnv team{"QUILLORA_TEAM_CODE", std::nullopt};
    ScopedEnv key{"OPENROUTER_API_KEY", std::nullopt};
};

// Keeps the permission bits only, so the result compares directly with 0600.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST_F(SecretsTest, SaveSetsAndRemovesWithOwnerOnlyPermissions) {
    save_secret("team_code", "T-1");
    save_secret("openrouter_key", "K-1");
    EXPECT_EQ(load_secrets(), Json::parse(R"({"team_code": "T-1", "openrouter_key": "K-1"})"));
    EXPECT_EQ(mode_of(home / "secrets.json"), 0600u);
    // Saving an empty value removes the entry instead of storing an empty string, and the mode
    // stays 0600 after the rewrite.
    save_secret("team_code", "");
    EXPECT_EQ(load_secrets(), Json::parse(R"({"openrouter_key": "K-1"})"));
    EXPECT_EQ(mode_of(home / "secrets.json"), 0600u);
    // Nothing but the secrets file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(home.path()))
        EXPECT_EQ(e.path().filename(), "secrets.json");
}

TEST_F(SecretsTest, DamagedFileCountsAsEmpty) {
    // An empty file, a truncated object, an array and a bare number are each read as an empty
    // object.
    for (const char* content : {"", "{", "[\"team_code\"]", "7"}) {
        write_text(home / "secrets.json", content);
        EXPECT_EQ(load_secrets(), Json::object()) << content;
        EXPECT_FALSE(team_code().has_value());
    }
}

TEST_F(SecretsTest, TeamCodeLookupOrder) {
    EXPECT_FALSE(team_code());
    write_text(home / "secrets.json", R"({"team_code": "from-file"})");
    EXPECT_EQ(team_code(), "from-file");
    {
        ScopedEnv empty{"QUILLORA_TEAM_CODE", ""};
        // An empty environment value does not override the file.
        EXPECT_EQ(team_code(), "from-file");
    }
    {
        ScopedEnv set{"QUILLORA_TEAM_CODE", "from-env"};
        EXPECT_EQ(team_code(), "from-env");
    }
    // An empty string or a value that is not a string in the file both count as no code.
    write_text(home / "secrets.json", R"({"team_code": ""})");
    EXPECT_FALSE(team_code());
    write_text(home / "secrets.json", R"({"team_code": 12})");
    EXPECT_FALSE(team_code());
}

TEST_F(SecretsTest, OpenRouterKeyLookupOrder) {
    // The .env file sits in the resource folder; only its lookup order is tested
    // here through the environment and the secrets file.
    write_text(home / "secrets.json", R"({"openrouter_key": "file-key"})");
    EXPECT_EQ(openrouter_key(), "file-key");
    ScopedEnv set{"OPENROUTER_API_KEY", "env-key"};
    EXPECT_EQ(openrouter_key(), "env-key");
}

// Comments, blank lines and lines without '=' are skipped, export is dropped, spaces around key
// and value are trimmed, matching quotes are removed while a lone or mismatched quote is kept,
// only the first '=' splits, and the last duplicate wins.
TEST(EnvFile, ParsesLikeAShell) {
    TempDir dir;
    write_text(dir / ".env",
               "# comment\n"
               "\n"
               "export OPENROUTER_API_KEY=\"quoted value\"\n"
               "  PLAIN = spaced  \n"
               "NOEQUALS\n"
               "SINGLE='x'\n"
               "LONE=\"\n"
               "MIXED=\"abc'\n"
               "EQ=a=b\n"
               "DUP=1\n"
               "DUP=2\n");
    auto env = read_env_file(dir / ".env");
    EXPECT_EQ(env["OPENROUTER_API_KEY"], "quoted value");
    EXPECT_EQ(env["PLAIN"], "spaced");
    EXPECT_EQ(env.count("NOEQUALS"), 0u);
    EXPECT_EQ(env["SINGLE"], "x");
    EXPECT_EQ(env["LONE"], "\"");
    EXPECT_EQ(env["MIXED"], "\"abc'");
    EXPECT_EQ(env["EQ"], "a=b");
    EXPECT_EQ(env["DUP"], "2");
    // A missing file gives an empty map instead of an error.
    EXPECT_TRUE(read_env_file(dir / "missing").empty());
}
