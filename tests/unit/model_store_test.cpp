/*
 * Tests how a speech model file is found or fetched: a packaged copy first, then the hub's cache,
 * which follows the hub's variables and prefers the refs/main snapshot and the 8-bit file, then
 * the data folder's models folder. Failing those, the file is downloaded from the configured model
 * URL, 8-bit first, with rising percentage statuses. It is kept only if it matches its known
 * digest or, lacking one, passes a structure check. Each test gets its own home and data folder, a
 * loopback host that answers 404 by default, and a digest table holding the generated test models.
 */
#include "audio/model_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/transcriber.h"
#include "data/paths.h"
#include "data/settings.h"
#include "support/http_server.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/whisper_test_model.h"
#include "util/digest.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

// The 8-bit file and the plain file of tiny.en; the store asks the host for them in that order.
const std::string kQ8 = "ggml-tiny.en-q8_0.bin";
const std::string kF16 = "ggml-tiny.en.bin";

// Sorted file names in dir, or empty when dir is missing; used to check that no partial download
// is left behind.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A private data folder and home (the hub's cache lives under it) with the model
// host pointed at a loopback server that counts on no request unless a test says so.
class ModelStore : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv user{"HOME", home.path().string()};
    ScopedEnv data{"QUILLORA_HOME", (home.path() / "data").string()};
    // The hub's location variables are left without a value, so the hub cache falls to the .cache
    // folder under HOME that hub_repo() names.
    ScopedEnv hub_cache{"HF_HUB_CACHE", std::nullopt};
    ScopedEnv hf_home{"HF_HOME", std::nullopt};
    ScopedEnv xdg{"XDG_CACHE_HOME", std::nullopt};
    std::map<std::string, HttpResponse> served;  // path -> answer; others 404
    // Answers each request from served by its path, and anything else with 404.
    LoopbackHttpServer server{[this](const HttpRequest& r) {
        auto it = served.find(r.path);
        return it != served.end() ? it->second : HttpResponse::text(404, "Entry not found");
    }};
    std::vector<std::string> statuses;
    // The generated models stand in for the published files of their names.
    ScopedModelDigestsForTests digests{{
        {kQ8, file_sha1_hex(cached_test_model("tiny.en", TestModelType::q8_0)).value()},
        {kF16, file_sha1_hex(cached_test_model("tiny.en", TestModelType::f16)).value()},
    }};

    // Runs after the environment members are set, so the config holding model_url lands in the
    // private data folder.
    void SetUp() override { point_model_url_at(server.url()); }

    static void point_model_url_at(const std::string& url) {
        Json cfg = default_config();
        cfg["model_url"] = url;
        save_config(cfg);
    }
    fs::path models() const { return home.path() / "data" / "models"; }
    fs::path hub_repo() const { return home.path() / ".cache" / "huggingface" / "hub" / "models--ggerganov--whisper.cpp"; }

    // Puts (a link to) the generated model at `path`, as the hub's cache does.
    static void place(const fs::path& path, TestModelType type = TestModelType::q8_0) {
        // A link to the generated model rather than a copy, so the lookup has to accept links.
        fs::create_directories(path.parent_path());
        fs::create_symlink(cached_test_model("tiny.en", type), path);
    }
    static std::string model_bytes(TestModelType type = TestModelType::q8_0) {
        return read_file(cached_test_model("tiny.en", type)).value();
    }
    fs::path find(const std::string& name = "tiny.en") {
        return find_or_download_model(name, [this](const std::string& s) { statuses.push_back(s); });
    }
};

// A model in the resource folder's models/ under a name only this test uses.
class PackagedModel {
public:
    // The pid in the name keeps concurrent test processes apart in the shared resource folder, and
    // the destructor removes the folder again.
    PackagedModel() : name_("tiny-packaged-" + std::to_string(::getpid())) {
        dir_ = resource_dir() / "models" / ("whisper-ggml-" + name_);
        fs::create_directories(dir_);
        fs::create_symlink(cached_test_model("tiny.en"), dir_ / "model.bin");
    }
    ~PackagedModel() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string& name() const { return name_; }
    fs::path file() const { return dir_ / "model.bin"; }

private:
    std::string name_;
    fs::path dir_;
};

}  // namespace

TEST_F(ModelStore, TakesTheFirstPlaceThatHoldsAUsableModel) {
    // Each case fills some places, then looks the model up; the number says which wins.
    const std::string rev = "0123456789abcdef";
    // The broken places share the paths of the 8-bit ones but hold only the first 100000 bytes,
    // which the lookup must pass over.
    enum Place { hub_q8, hub_plain, hub_other_rev, hub_broken, data_q8, data_plain, data_broken };
    struct Case {
        std::string what;
        std::vector<Place> filled;
        Place wins;
    };
    const std::vector<Case> cases = {
        {"hub cache before the data folder", {hub_q8, data_q8}, hub_q8},
        {"the 8-bit file first in the hub", {hub_plain, hub_q8}, hub_q8},
        {"the plain file when the hub has no 8-bit one", {hub_plain, data_q8}, hub_plain},
        {"the snapshot refs/main names first", {hub_other_rev, hub_q8}, hub_q8},
        {"another snapshot when refs/main's lacks it", {hub_other_rev}, hub_other_rev},
        {"a damaged hub file is passed over", {hub_broken, data_plain}, data_plain},
        {"the data folder's 8-bit file first", {data_plain, data_q8}, data_q8},
        {"a damaged data file is passed over", {data_broken, data_plain}, data_plain},
    };
    for (const auto& c : cases) {
        // Every case starts from an empty hub cache and an empty models folder, with refs/main
        // naming rev followed by a newline.
        fs::remove_all(home.path() / ".cache");
        fs::remove_all(models());
        write_text(hub_repo() / "refs" / "main", rev + "\n");
        std::map<Place, fs::path> where = {
            {hub_q8, hub_repo() / "snapshots" / rev / kQ8},
            {hub_plain, hub_repo() / "snapshots" / rev / kF16},
            {hub_other_rev, hub_repo() / "snapshots" / "fedcba9876543210" / kQ8},
            {hub_broken, hub_repo() / "snapshots" / rev / kQ8},
            {data_q8, models() / kQ8},
            {data_plain, models() / kF16},
            {data_broken, models() / kQ8},
        };
        for (Place p : c.filled) {
            if (p == hub_broken || p == data_broken) {
                write_text(where[p], model_bytes().substr(0, 100000));
            } else {
                place(where[p], p == hub_plain || p == data_plain ? TestModelType::f16 : TestModelType::q8_0);
            }
        }
        EXPECT_EQ(find(), where[c.wins]) << c.what;
    }
    EXPECT_TRUE(server.requests().empty()) << "a model found locally needs no network";
    EXPECT_TRUE(statuses.empty());
}

TEST_F(ModelStore, PackagedModelComesFirst) {
    PackagedModel packaged;
    place(hub_repo() / "snapshots" / "abc" / ("ggml-" + packaged.name() + "-q8_0.bin"));
    place(models() / ("ggml-" + packaged.name() + "-q8_0.bin"));
    // The packaged folder wins even though the hub and the data folder hold files of the same
    // name.
    EXPECT_EQ(find(packaged.name()), packaged.file());
}

TEST_F(ModelStore, FollowsTheHubsCacheVariables) {
    struct Case {
        std::string variable;
        fs::path value;
        fs::path hub;  // the cache folder it implies
    };
    const std::vector<Case> cases = {
        {"HF_HUB_CACHE", home.path() / "hubcache", home.path() / "hubcache"},
        {"HF_HOME", home.path() / "hfhome", home.path() / "hfhome" / "hub"},
        {"XDG_CACHE_HOME", home.path() / "xdg", home.path() / "xdg" / "huggingface" / "hub"},
    };
    // Each iteration sets one variable for its own scope; files placed by earlier cases stay on
    // disk but lie outside the folder now implied.
    for (const auto& c : cases) {
        const fs::path file = c.hub / "models--ggerganov--whisper.cpp" / "snapshots" / "r1" / kQ8;
        place(file);
        ScopedEnv set(c.variable, c.value.string());
        EXPECT_EQ(find(), file) << c.variable;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelStore, DownloadsIntoTheDataFolderAndShowsProgress) {
    served["/ggml-tiny.en-q8_0.bin"] = HttpResponse::text(200, model_bytes(), "application/octet-stream");
    point_model_url_at(server.url() + "/");  // a trailing slash is harmless

    const fs::path file = find();
    EXPECT_EQ(file, models() / kQ8);
    EXPECT_EQ(read_file(file), model_bytes());
    EXPECT_EQ(listing(models()), std::vector<std::string>{kQ8}) << "no .part file left";
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/ggml-tiny.en-q8_0.bin");

    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.front(), "Downloading voice model (tiny.en)\u2026");
    EXPECT_EQ(statuses.back(), "Downloading 100% of voice model (tiny.en)\u2026");
    int last = -1;
    // Each later status reads like Downloading 42% of voice model: substr(12) drops the
    // 12-character prefix and stoi stops at the percent sign, giving 42.
    for (size_t i = 1; i < statuses.size(); ++i) {
        ASSERT_TRUE(starts_with(statuses[i], "Downloading ")) << statuses[i];
        const int percent = std::stoi(statuses[i].substr(12));
        EXPECT_GT(percent, last) << "each percentage once, rising";
        last = percent;
    }

    // Now it is there: found without asking again.
    statuses.clear();
    EXPECT_EQ(find(), file);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(ModelStore, FallsBackToThePlainFileWhenTheHostHasNoEightBitOne) {
    served["/ggml-tiny.en.bin"] = HttpResponse::text(200, model_bytes(TestModelType::f16), "application/octet-stream");
    // The 8-bit file answers 404, so the store asks for the plain one, and only the plain file is
    // kept.
    EXPECT_EQ(find(), models() / kF16);
    EXPECT_EQ(listing(models()), std::vector<std::string>{kF16});
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].path, "/ggml-tiny.en-q8_0.bin");
    EXPECT_EQ(server.requests()[1].path, "/ggml-tiny.en.bin");
}

TEST_F(ModelStore, AFailedDownloadLeavesNothingAndSaysWhy) {
    const std::string model = model_bytes();
    auto truncated = HttpResponse::text(200, model, "application/octet-stream");
    // Sends the full model with the body cut short, as a dropped connection would.
    truncated.behaviour = HttpResponse::Behaviour::truncate_body;
    struct Case {
        std::string what;
        std::optional<HttpResponse> q8, plain;  // nothing: 404
        std::string message;                    // part of the error
    };
    const std::vector<Case> cases = {
        {"neither file on the host", std::nullopt, std::nullopt, "has no ggml-tiny.en-q8_0.bin and no ggml-tiny.en.bin"},
        {"connection cut mid-body", truncated, std::nullopt, "Could not download the voice model tiny.en"},
        {"an HTML page with status 200",
         HttpResponse::text(200, "<!DOCTYPE html><html><body>Sign in</body></html>", "text/html; charset=utf-8"),
         std::nullopt, "text/html"},
        {"a model file cut short", HttpResponse::text(200, model.substr(0, model.size() / 3), "application/octet-stream"),
         std::nullopt, "is not the published ggml-tiny.en-q8_0.bin"},
        {"a server error", HttpResponse::text(500, "oops"), std::nullopt, "HTTP 500"},
        {"an HTML page instead of the plain file", std::nullopt,
         HttpResponse::text(200, "<html>rate limited</html>", "text/html"), "is not the published ggml-tiny.en.bin"},
    };
    // Each case starts with only its own files served and no statuses. The error must name both
    // the model and the cause, the models folder must stay empty, and the announcement still comes
    // first even when the download fails.
    for (const auto& c : cases) {
        served.clear();
        if (c.q8) served["/ggml-tiny.en-q8_0.bin"] = *c.q8;
        if (c.plain) served["/ggml-tiny.en.bin"] = *c.plain;
        statuses.clear();
        try {
            find();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("tiny.en"), std::string::npos) << e.what();
        }
        EXPECT_EQ(listing(models()), std::vector<std::string>{}) << c.what;
        ASSERT_FALSE(statuses.empty()) << c.what;
        EXPECT_EQ(statuses.front(), "Downloading voice model (tiny.en)\u2026");
    }
}

TEST_F(ModelStore, ADownloadWithAKnownDigestMustMatchIt) {
    TempDir other;
    const fs::path reseeded = other.path() / "reseeded.bin";
    write_test_model(reseeded, "tiny.en", TestModelType::q8_0, 2);  // well-formed, other weights
    struct Case {
        std::string what;
        bool published;  // check against the real table instead of the test's
        std::string name, file, bytes;
        std::string error;  // empty: accepted
    };
    // The two cases under a real name fail because the generated files do not match the published
    // table; a name absent from the table is judged by its structure alone.
    const std::vector<Case> cases = {
        {"a well-formed model that is not the one named", false, "tiny.en", kQ8, read_file(reseeded).value(),
         "is not the published ggml-tiny.en-q8_0.bin"},
        {"a generated file under a real name, against the published table", true, "tiny.en", kQ8, model_bytes(),
         "expected 802d6668e7d411123e672abe4cb6c18f12306abb"},
        {"a plain file under a real name, against the published table", true, "tiny.en", kF16,
         model_bytes(TestModelType::f16), "expected c78c86eb1a8faa21b369bcd33207cc90d64ae9df"},
        {"no published digest: the structure check decides", true, "tiny", "ggml-tiny-q8_0.bin",
         read_file(cached_test_model("tiny")).value(), ""},
        {"no published digest and not a model", true, "tiny", "ggml-tiny-q8_0.bin", model_bytes().substr(0, 5000),
         "is not a whisper model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(models());
        served.clear();
        served["/" + c.file] = HttpResponse::text(200, c.bytes, "application/octet-stream");
        // When set, the real table replaces the fixture's for this iteration only and is restored
        // at the end of the loop body.
        std::optional<ScopedModelDigestsForTests> real;
        if (c.published) real.emplace(published_model_digests());
        if (c.error.empty()) {
            // Accepted downloads land under their own file name in the models folder.
            EXPECT_EQ(find(c.name), models() / c.file);
            continue;
        }
        try {
            find(c.name);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(listing(models()), std::vector<std::string>{}) << "nothing kept";
    }
}

TEST_F(ModelStore, AnUnreachableHostIsAClearError) {
    // A port nothing listens on: the lookup throws and leaves no file.
    point_model_url_at("http://127.0.0.1:" + std::to_string(refused_loopback_port()));
    EXPECT_THROW(find(), std::runtime_error);
    EXPECT_EQ(listing(models()), std::vector<std::string>{});
}

TEST_F(ModelStore, NamesThatAreNotModelNamesAreRefusedUntouched) {
    // Path escapes, empty and hidden names, spaces and a trailing newline are all refused before
    // any request is made or the models folder is created.
    for (const std::string name : {"../../etc/passwd", "", ".hidden", "base/../../x", "a b", "tiny.en\n"}) {
        EXPECT_THROW(find(name), std::runtime_error) << name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(models()));
}

TEST_F(ModelStore, TheTranscriberDownloadsOnFirstUseAndFailsWithoutAModel) {
    // Nothing is served, so both files answer 404 and construction throws.
    EXPECT_THROW(Transcriber("tiny.en", "en", false), std::runtime_error);

    served["/ggml-tiny.en-q8_0.bin"] = HttpResponse::text(200, model_bytes(), "application/octet-stream");
    std::vector<std::string> seen;
    // The size tiny with language en resolves to tiny.en, whose download statuses reach the
    // callback before the transcriber is used on speech.
    Transcriber t("tiny", "en", false, [&](const std::string& s) { seen.push_back(s); });
    EXPECT_EQ(t.name(), "tiny.en");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "Downloading voice model (tiny.en)\u2026");
    EXPECT_FALSE(t.transcribe(espeak_clip("testing one two three")).text.empty());
}
