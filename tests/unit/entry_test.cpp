// The program entry as a user meets it: the real executable, run as a child process
// against a private data folder and loopback servers.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/http_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/whisper_test_model.h"
#include "util/fs_atomic.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace {
// Both paths are built from preprocessor definitions, so the tests run the executable from the
// build tree and read assets from the source tree.
const fs::path kExe = fs::path(QUILLORA_BINARY_DIR) / "quillora";
const fs::path kAssets = fs::path(QUILLORA_SOURCE_DIR) / "assets";

// Collects keys in the order the Json object iterates them, which lets tests assert the order of
// report keys and not only which keys are present.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
}

// rfind(prefix, 0) == 0 is a starts-with test; every element must be a string, because
// get<std::string>() is called on each one.
bool any_starts_with(const Json& list, const std::string& prefix) {
    for (const auto& e : list)
        if (e.get<std::string>().rfind(prefix, 0) == 0) return true;
    return false;
}

struct EntryTest : ::testing::Test {
    TempDir home;
    // Answers every request with 200 and a JSON body that echoes the request path, so the
    // self-test's HTTPS step succeeds unless a test swaps the handler.
    LoopbackHttpServer models{[](const HttpRequest& r) {
        return HttpResponse::json(200, R"({"data": [{"id": "m"}], "path": ")" + r.path + "\"}");
    }};

    void SetUp() override {
        // No model anywhere, and a model host that refuses: the model step fails fast.
        Json cfg = Json::object();
        // The trailing slash matters, because the self-test's request path "/api/v1/models" is
        // checked against what the server sees.
        cfg["openrouter_url"] = models.url() + "/";
        // Nothing listens on this port, so the model download is refused at once and the test does
        // not wait on a network timeout.
        cfg["model_url"] = "http://127.0.0.1:" + std::to_string(refused_loopback_port());
        write_text(home / "data" / "config.json", dump_json(cfg));
    }

    // The child's HOME and data folder both point into the temporary directory; the certificate
    // and model-cache variables are set to nullopt, and one test replaces SSL_CERT_FILE with a
    // value of its own.
    ProcessOptions options() const {
        ProcessOptions o;
        o.env["HOME"] = home.path().string();
        o.env["QUILLORA_HOME"] = (home / "data").string();
        o.env["SSL_CERT_FILE"] = std::nullopt;
        o.env["HF_HOME"] = std::nullopt;
        o.env["HF_HUB_CACHE"] = std::nullopt;
        o.timeout = std::chrono::seconds(120);
        return o;
    }

    // Runs the executable with --selftest plus any extra flags, stores the exit code, and requires
    // stdout to be a single JSON document with two-space indentation and only ASCII bytes.
    Json selftest(const fs::path& exe, const ProcessOptions& o, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {exe.string(), "--selftest"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto r = run_process(argv, o);
        last_exit = r.exit_code;
        Json report = parse_json_or_discarded(r.out);
        EXPECT_FALSE(report.is_discarded()) << r.out << r.err;
        // Two-space indentation, ASCII only.
        EXPECT_NE(r.out.find("{\n  \"ok\": "), std::string::npos);
        for (unsigned char c : r.out) EXPECT_LT(c, 0x80);
        return report;
    }
    // -2 marks that no self-test has run yet.
    int last_exit = -2;
};

// A packaged install: <prefix>/bin/quillora beside <prefix>/share/quillora.
struct Prefix {
    TempDir root;
    fs::path share() const { return root / "share" / "quillora"; }
    fs::path exe() const { return root / "bin" / "quillora"; }
    // The flags choose which optional assets the install gets, so each test can leave out the
    // icons, the recorded clip or the model and check how the report changes.
    Prefix(bool icons, bool clip, bool model) {
        fs::create_directories(root / "bin");
        fs::copy_file(kExe, exe());
        fs::create_directories(share() / "quillora");
        fs::create_directories(share() / "models");
        fs::copy_file(kAssets / "cacert.pem", share() / "cacert.pem");
        fs::copy_file(kAssets / "models" / "ggml-silero-vad.bin", share() / "models" / "ggml-silero-vad.bin");
        if (icons)
            for (const char* f : {"menubar_icon@2x.png", "appicon.png"})
                fs::copy_file(kAssets / "quillora" / f, share() / "quillora" / f);
        if (clip) fs::copy_file(kAssets / "selftest.wav", share() / "selftest.wav");
        if (model) {
            fs::create_directories(share() / "models" / "whisper-ggml-base.en");
            // The small test model is copied under the base.en directory name, so the report shows
            // the model path a packaged install uses.
            fs::copy_file(cached_test_model("tiny.en"), share() / "models" / "whisper-ggml-base.en" / "model.bin");
        }
    }
};
}  // namespace

TEST_F(EntryTest, ReportWithoutAModelHasEveryKeyInOrder) {
    Json r = selftest(kExe, options());
    // Exit code 1 goes with "ok": false, here because no model could be obtained.
    EXPECT_EQ(last_exit, 1);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"ok", "transcript", "transcript_vad", "timings",
                                                     "missing_modules", "errors", "bundle_dir", "executable",
                                                     "model_dir", "audio_devices", "assets_next_to_modules",
                                                     "ssl_cafile", "https_status"}));
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["transcript"], "");
    EXPECT_EQ(r["transcript_vad"], "");
    EXPECT_EQ(keys_of(r["timings"]), (std::vector<std::string>{"imports_s", "https_s", "total_s"}));
    for (auto& [k, v] : r["timings"].items()) {
        EXPECT_TRUE(v.is_number()) << k;
        // Each timing must already be rounded to two decimals: 1.23 passes, 1.234 does not.
        EXPECT_DOUBLE_EQ(v.get<double>(), std::round(v.get<double>() * 100) / 100) << k;
    }
    EXPECT_EQ(r["missing_modules"], Json::array()) << r.dump();
    // With no model, the whisper failure must be the only error, so the HTTPS step and the other
    // checks succeeded.
    ASSERT_EQ(r["errors"].size(), 1u) << r["errors"].dump();
    EXPECT_TRUE(any_starts_with(r["errors"], "whisper: "));
    EXPECT_TRUE(r["bundle_dir"].is_null());
    EXPECT_EQ(r["executable"], fs::canonical(kExe).string());
    EXPECT_EQ(r["model_dir"], "downloaded on first use");
    EXPECT_TRUE(r["audio_devices"].is_number_integer());
    EXPECT_EQ(r["assets_next_to_modules"], true);
    EXPECT_EQ(r["https_status"], 200);
    ASSERT_FALSE(models.requests().empty());
    // The models URL ends in a slash and the request path starts with one, yet the server saw a
    // single slash.
    EXPECT_EQ(models.requests().back().path, "/api/v1/models");
    // The self-test writes nothing into the data folder.
    for (const auto& e : fs::recursive_directory_iterator(home / "data"))
        EXPECT_TRUE(e.path().filename() == "config.json" || e.is_directory()) << e.path();
}

TEST_F(EntryTest, SelftestWinsOverWindow) {
    // --selftest is listed last, after the window flags, and still decides the mode; the report
    // must parse, and stderr must not mention a window.
    auto r = run_process({kExe.string(), "--window", "--page=notes", "--selftest"}, options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(parse_json_or_discarded(r.out).is_discarded()) << r.out;
    EXPECT_EQ(r.err.find("window"), std::string::npos) << r.err;
}

TEST_F(EntryTest, ServerErrorIsAnHttpsEntryWithoutStatusOrTime) {
    // An HTTP error status turns into an "https: " error; the status key and the https_s timing
    // are then left out entirely instead of being filled with a placeholder.
    models.set_handler([](const HttpRequest&) { return HttpResponse::text(404, "no such page"); });
    Json r = selftest(kExe, options());
    EXPECT_TRUE(any_starts_with(r["errors"], "https: ")) << r["errors"].dump();
    EXPECT_FALSE(r.contains("https_status"));
    EXPECT_FALSE(r["timings"].contains("https_s"));
    EXPECT_TRUE(r.contains("ssl_cafile"));

    // A connection closed without any answer must be reported the same way as an error status.
    models.set_handler([](const HttpRequest&) { return HttpResponse{.behaviour = HttpResponse::Behaviour::close_silently}; });
    r = selftest(kExe, options());
    EXPECT_TRUE(any_starts_with(r["errors"], "https: ")) << r["errors"].dump();
    EXPECT_FALSE(r.contains("https_status"));
}

TEST_F(EntryTest, PresetCertificateFileIsLeftAloneAndReported) {
    auto o = options();
    // A certificate path that does not exist is still reported as given, with or without
    // --system-ca.
    o.env["SSL_CERT_FILE"] = "/nonexistent/ca.pem";
    Json r = selftest(kExe, o);
    EXPECT_EQ(r["ssl_cafile"], "/nonexistent/ca.pem");
    // --system-ca skips the setup; the preset value still stands.
    r = selftest(kExe, o, {"--system-ca"});
    EXPECT_EQ(r["ssl_cafile"], "/nonexistent/ca.pem");
}

TEST_F(EntryTest, PackagedBuildUsesItsOwnCertificatesAndModel) {
    Prefix p(/*icons=*/true, /*clip=*/false, /*model=*/true);
    Json r = selftest(p.exe(), options());
    // The model loads, but with no clip to transcribe the verdict stays false.
    EXPECT_EQ(last_exit, 1);
    EXPECT_EQ(r["bundle_dir"], p.share().string());
    EXPECT_EQ(r["model_dir"], (p.share() / "models" / "whisper-ggml-base.en").string());
    EXPECT_EQ(r["ssl_cafile"], (p.share() / "cacert.pem").string());
    // The clip is missing: one whisper entry, no transcripts, the model was loaded.
    ASSERT_EQ(r["errors"].size(), 1u) << r["errors"].dump();
    EXPECT_TRUE(any_starts_with(r["errors"], "whisper: "));
    EXPECT_EQ(r["transcript"], "");
    EXPECT_EQ(r["transcript_vad"], "");
    // Loading a model adds model_load_s between the import and HTTPS timings.
    EXPECT_EQ(keys_of(r["timings"]), (std::vector<std::string>{"imports_s", "model_load_s", "https_s", "total_s"}));
}

TEST_F(EntryTest, PackagedBuildTranscribesItsClipAndChecksItsImages) {
    Prefix p(/*icons=*/false, /*clip=*/true, /*model=*/true);
    Json r = selftest(p.exe(), options());
    EXPECT_EQ(keys_of(r["timings"]), (std::vector<std::string>{"imports_s", "model_load_s", "transcribe_s",
                                                                "transcribe_vad_s", "https_s", "total_s"}));
    EXPECT_EQ(r["assets_next_to_modules"], false);
    // Without the icon files the images check fails, and that failure is the only error.
    EXPECT_EQ(r["errors"], Json::array({"images missing next to " + (p.share() / "quillora").string()}));
    // Random weights do not say "fox": the verdict stays false.
    EXPECT_EQ(r["ok"], false);
}

TEST_F(EntryTest, AgentAppendsABannerPerStart) {
    auto o = options();
    // Two plain starts with no flags; each must append its own banner to one shared log.
    for (int i = 0; i < 2; ++i) run_process({kExe.string()}, o);
    std::string log = *read_file(home / "data" / "quillora.log");
    // The banner must be a whole line of its own, preceded and followed by a newline.
    std::regex banner(R"(\n=== Quillora started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(pid \d+, packaged=False\) ===\n)");
    auto n = std::distance(std::sregex_iterator(log.begin(), log.end(), banner), std::sregex_iterator());
    EXPECT_EQ(n, 2) << log;
    // The log's very first byte is the newline in front of the first banner.
    EXPECT_EQ(log.substr(0, 1), "\n");
}

TEST_F(EntryTest, AgentStartsWhenItsDataFolderCannotBeCreated) {
    auto o = options();
    // A path under /proc cannot be created, which forces the data-folder failure.
    o.env["QUILLORA_HOME"] = "/proc/quillora-cannot-exist/data";
    auto r = run_process({kExe.string()}, o);
    // Output stays where it was: the terminal gets what would have gone to the log.
    EXPECT_NE(r.err.find("quillora"), std::string::npos);
    // Output goes to stderr instead of a log file, and without the start banner.
    EXPECT_EQ(r.err.find("=== Quillora started"), std::string::npos);
}
