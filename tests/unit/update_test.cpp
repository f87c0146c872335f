// Self-update against a loopback server: a key pair made here, release archives
// made here with libarchive, and a real install folder (the fake program of
// support/fake_install.h) in a temporary folder.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include "desktop/system_services_linux.h"
#include "desktop/update_archive.h"
#include "desktop/update_installer.h"
#include "desktop/update_key.h"
#include "desktop/update_signature.h"
#include "desktop/update_swap.h"
#include "support/fake_install.h"
#include "support/http_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "util/fs_atomic.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {
// One entry of a test archive: content holds the bytes of a regular file or the target of a
// symbolic link, and perm is ignored for directories, which tar_gz always writes as 0755.
struct Entry {
    std::string name;
    mode_t type = AE_IFREG;
    std::string content;  // file content, or the link target
    mode_t perm = 0644;
};

// Writes the entries, in order, as a gzip-compressed pax-restricted tar into a 1 MiB (1 << 20 =
// 1,048,576 bytes) memory buffer, then returns only the bytes libarchive reports as used.
std::string tar_gz(const std::vector<Entry>& entries) {
    std::vector<char> buf(1 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        archive_entry_set_filetype(en, e.type);
        archive_entry_set_perm(en, e.type == AE_IFDIR ? 0755 : e.perm);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(en, e.content.c_str());
        // Character-device entries get a fixed device number so the header describes a real device
        // node, which the "device" case expects the unpacker to refuse.
        if (e.type == AE_IFCHR) archive_entry_set_rdev(en, 0x0103);
        // Only regular files carry a size and data. Directories, links, devices and fifos are
        // header-only, which is why data is written for regular files alone.
        if (e.type == AE_IFREG) archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        archive_write_header(a, en);
        if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(en);
    }
    // Closing flushes the gzip trailer into the buffer, so `used` holds the final length only
    // after this call, and the return reads it afterwards.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

// A well-formed release has one top folder named quillora and an executable fake program under bin
// that answers the given version. It also has a marker file holding the version and a relative
// link share/quillora/current -> quillora/marker.txt, which resolves to
// share/quillora/quillora/marker.txt inside the same tree.
std::vector<Entry> release(const std::string& version) {
    return {{"quillora/", AE_IFDIR},
            {"quillora/bin/", AE_IFDIR},
            {"quillora/bin/quillora", AE_IFREG, fake_quillora_script(version), 0755},
            {"quillora/share/", AE_IFDIR},
            {"quillora/share/quillora/", AE_IFDIR},
            {"quillora/share/quillora/quillora/marker.txt", AE_IFREG, version + "\n"},
            {"quillora/share/quillora/current", AE_IFLNK, "quillora/marker.txt"}};
}

// Each instance makes a fresh Ed25519 key pair with libsodium. The fixture configures the program
// with one instance's public key, and a second instance gives a key the program does not trust.
struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair() {
        // sodium_init returns 0 on first success, 1 when already initialised and -1 on failure,
        // hence the test for greater-or-equal zero.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
    }
    std::string hex() const {
        // Two hex digits per key byte plus the terminating NUL: 32 bytes give 64 characters and a
        // 65-byte buffer.
        char out[2 * sizeof pk + 1];
        sodium_bin2hex(out, sizeof out, pk, sizeof pk);
        return out;
    }
    // Returns the raw crypto_sign_BYTES (64) signature bytes, not hex, and the server serves them
    // unchanged as the .sig body, so cases that shorten or replace the signature work on binary
    // data.
    std::string sign(const std::string& bytes) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
        return std::string(reinterpret_cast<char*>(sig), sizeof sig);
    }
};

// Every file under `dir` with its content: what "left untouched" means.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keys are paths relative to dir, so snapshots of the same folder taken at different times
    // compare directly.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        // The link test comes first because is_regular_file follows links. A link is recorded by
        // its target text, not by what it points to, and the recursive iterator does not descend
        // through it.
        if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) out[rel] = *read_file(e.path());
        else out[rel] = "/";
    }
    return out;
}

// Members are initialised in declaration order: the temporary root, the paths under it, the
// run-log variable, the key and finally the server. The server's handler reads archive_bytes,
// signature and archive_status on each request, so a test may change them after the server is
// running.
struct UpdateTest : ::testing::Test {
    TempDir root;
    fs::path opt = root / "opt";
    fs::path app = opt / "quillora";
    fs::path exe;
    fs::path runs = root / "runs.log";
    // The fake program writes a line naming its version and arguments to this file when started,
    // so expect_untouched takes the file's absence to mean that no program, old or new, was
    // launched.
    ScopedEnv run_log{"QUILLORA_FAKE_RUN_LOG", runs.string()};
    KeyPair key;
    // What the server offers at /quillora.tar.gz and /quillora.tar.gz.sig.
    std::string archive_bytes;
    // When empty, a request for the .sig path falls through to the 404 answer.
    std::optional<std::string> signature;
    // Lets a case serve a valid, signed archive under an error status.
    int archive_status = 200;
    LoopbackHttpServer server{[this](const HttpRequest& r) {
        if (r.path == "/quillora.tar.gz") return HttpResponse::text(archive_status, archive_bytes, "application/gzip");
        if (r.path == "/quillora.tar.gz.sig" && signature) return HttpResponse::text(200, *signature);
        // The archive path and its .sig companion both redirect with 302, so an install pointed at
        // moved.tar.gz reaches the real archive and signature only if both downloads follow
        // redirects.
        if (r.path == "/moved.tar.gz")
            return HttpResponse{.status = 302, .headers = {{"Location", "/quillora.tar.gz"}}};
        if (r.path == "/moved.tar.gz.sig")
            return HttpResponse{.status = 302, .headers = {{"Location", "/quillora.tar.gz.sig"}}};
        return HttpResponse::text(404, "not here");
    }};

    // Every test starts from a working 0.3.0 install, and exe is the program path inside app.
    void SetUp() override { exe = make_fake_install(app, "0.3.0"); }

    // The archive and its matching signature are set together. Cases that break one of them call
    // offer first and then damage the result.
    void offer(const std::vector<Entry>& entries) {
        archive_bytes = tar_gz(entries);
        signature = key.sign(archive_bytes);
    }

    // The default limit is 500 * 1024 * 1024 = 524,288,000 bytes, and agent_pid is the process the
    // swap waits for. The key is this fixture's own, so signatures made by offer verify.
    LinuxSystemServices services(int agent_pid, uint64_t max_bytes = 500ull * 1024 * 1024) {
        LinuxServicesOptions o;
        o.executable = exe;
        o.update_public_key_hex = key.hex();
        o.agent_pid = agent_pid;
        o.max_update_bytes = max_bytes;
        o.probes = PermissionProbes{};
        return LinuxSystemServices(o);
    }

    std::string url(const std::string& name = "quillora.tar.gz") const { return server.url() + "/" + name; }

    // The old folder is whole, runs, and nothing was left beside it.
    void expect_untouched(const std::map<std::string, std::string>& before, const std::string& what) {
        EXPECT_EQ(snapshot(app), before) << what;
        std::vector<std::string> beside;
        // Any work folder or stray file left beside the install would show up in this listing.
        for (const auto& e : fs::directory_iterator(opt)) beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"quillora"}) << what;
        // The old program must still run and answer its own version.
        EXPECT_EQ(run_process({exe.string(), "--version"}).out, "0.3.0\n") << what;
        EXPECT_FALSE(fs::exists(runs)) << what;
    }
};
}  // namespace

TEST_F(UpdateTest, AVerifiedReleaseIsSwappedInAfterTheAgentExitsAndStarted) {
    offer(release("0.4.0"));
    // Stands in for the agent: the swap waits for it.
    BackgroundProcess agent({"sleep", "60"});
    auto s = services(agent.pid());
    UpdateOutcome out = s.install_update(url("moved.tar.gz"), "0.4.0");  // redirects are followed
    ASSERT_TRUE(out.ok) << out.message;
    // "Installing…" with ok means the call returns once the swap is arranged, before anything
    // moves.
    EXPECT_EQ(out.message, "Installing…");
    // Nothing moves while the agent runs.
    EXPECT_EQ(run_process({exe.string(), "--version"}).out, "0.3.0\n");
    // Ending the waited-on process lets the swap go ahead.
    agent.stop();
    // Whole lines only: the file appears before the fake has written to it.
    ASSERT_TRUE(wait_for([&] { return ends_with(read_file(runs).value_or(""), "\n"); }, std::chrono::seconds(15)));
    // The new program is started from the same installed path with --background.
    EXPECT_EQ(*read_file(runs), "0.4.0 " + exe.string() + " --background\n");
    EXPECT_EQ(run_process({exe.string(), "--version"}).out, "0.4.0\n");
    EXPECT_EQ(*read_file(app / "share" / "quillora" / "current"), "0.4.0\n");  // through the archive's link
    // The work folder with the old version goes once the new one started.
    EXPECT_TRUE(wait_for([&] {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(opt)) ++n;
        return n == 1;
    }, std::chrono::seconds(10)));
}

TEST_F(UpdateTest, ASwapWhoseSecondMoveFailsKeepsAndStartsTheOldFolder) {
    offer(release("0.4.0"));
    BackgroundProcess agent({"sleep", "60"});
    auto s = services(agent.pid());
    auto before = snapshot(app);
    // Success here only means the download verified and the swap was arranged; the failure is
    // injected afterwards.
    ASSERT_TRUE(s.install_update(url(), "0.4.0").ok);
    // The unpacked folder vanishes before the swap: moving it in fails.
    fs::path work;
    for (const auto& e : fs::directory_iterator(opt))
        if (e.path().filename().string().rfind("quillora-update-", 0) == 0) work = e.path();
    ASSERT_FALSE(work.empty());
    // Keeps the work folder but removes the unpacked release inside it, so moving the new folder
    // into place fails after the old one was moved aside.
    fs::remove_all(work / "quillora");
    agent.stop();
    // Whole lines only: the file appears before the fake has written to it.
    ASSERT_TRUE(wait_for([&] { return ends_with(read_file(runs).value_or(""), "\n"); }, std::chrono::seconds(15)));
    // The old 0.3.0 program is started in its place.
    EXPECT_EQ(*read_file(runs), "0.3.0 " + exe.string() + " --background\n");
    EXPECT_EQ(snapshot(app), before);
    // Even after a failed swap, the work folder is removed once the old folder is back.
    EXPECT_TRUE(wait_for([&] { return !fs::exists(work); }, std::chrono::seconds(10)));
}

TEST_F(UpdateTest, EveryBadDownloadIsRefusedWithItsMessageAndLeavesNothing) {
    auto before = snapshot(app);
    // Transport failures answer "Download failed."; anything caught by the signature or content
    // checks answers "The download was damaged.".
    const std::string damaged = "The download was damaged.", failed = "Download failed.";
    // Copies the release and appends one extra entry.
    auto with = [](std::vector<Entry> base, Entry extra) {
        base.push_back(std::move(extra));
        return base;
    };
    KeyPair other;
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string message;
        std::string version = "0.4.0";
    };
    std::vector<Case> cases = {
        {"archive missing (404)", [&] { offer(release("0.4.0")); archive_status = 404; }, failed},
        {"server error", [&] { offer(release("0.4.0")); archive_status = 500; }, failed},
        {"tampered archive",
         [&] {
             offer(release("0.4.0"));
             // Flipping the lowest bit of the middle byte keeps the length but breaks the
             // signature.
             archive_bytes[archive_bytes.size() / 2] ^= 0x01;
         },
         damaged},
        {"signed by another key",
         [&] {
             offer(release("0.4.0"));
             signature = other.sign(archive_bytes);
         },
         damaged},
        {"signature missing", [&] { offer(release("0.4.0")); signature.reset(); }, damaged},
        {"signature cut short",
         [&] {
             offer(release("0.4.0"));
             // Leaves the signature one byte short, 63 bytes instead of 64.
             signature->pop_back();
         },
         damaged},
        {"../ in a name", [&] { offer(with(release("0.4.0"), {"quillora/../../escaped.txt", AE_IFREG, "x"})); }, damaged},
        {"absolute name", [&] { offer(with(release("0.4.0"), {"/tmp/quillora-escaped.txt", AE_IFREG, "x"})); }, damaged},
        {"symlink out", [&] { offer(with(release("0.4.0"), {"quillora/out", AE_IFLNK, "../../.."})); }, damaged},
        {"absolute symlink", [&] { offer(with(release("0.4.0"), {"quillora/etc", AE_IFLNK, "/etc"})); }, damaged},
        {"device", [&] { offer(with(release("0.4.0"), {"quillora/tty", AE_IFCHR, ""})); }, damaged},
        {"fifo", [&] { offer(with(release("0.4.0"), {"quillora/pipe", AE_IFIFO, ""})); }, damaged},
        {"wrong top folder",
         [&] {
             auto entries = release("0.4.0");
             // Replaces the first 8 characters of every name, exactly "quillora", so the archive
             // stays whole and signed but its top folder becomes quillorb.
             for (auto& e : entries) e.name.replace(0, 8, "quillorb");
             offer(entries);
         },
         damaged},
        {"a second top entry", [&] { offer(with(release("0.4.0"), {"README", AE_IFREG, "x"})); }, damaged},
        {"not an archive",
         [&] {
             // Signs bytes that are not gzip, so the refusal must come from unpacking, not from
             // the signature check.
             archive_bytes = "this is not gzip at all";
             signature = key.sign(archive_bytes);
         },
         damaged},
        {"no program inside",
         [&] { offer({{"quillora/", AE_IFDIR}, {"quillora/share/quillora/x", AE_IFREG, "x"}}); }, damaged},
        {"program answers another version", [&] { offer(release("0.3.9")); }, damaged},
    };
    for (auto& c : cases) {
        // Cases share the fixture, so a 404 or 500 status set by an earlier case is reset first.
        archive_status = 200;
        c.arrange();
        // Each case gets a fresh running agent and a fresh services object.
        BackgroundProcess agent({"sleep", "60"});
        auto s = services(agent.pid());
        UpdateOutcome out = s.install_update(url(), c.version);
        EXPECT_FALSE(out.ok) << c.what;
        EXPECT_EQ(out.message, c.message) << c.what;
        expect_untouched(before, c.what);
        // Absolute and ../ names must not have written a file at either escape target.
        EXPECT_FALSE(fs::exists("/tmp/quillora-escaped.txt"));
        EXPECT_FALSE(fs::exists(root / "escaped.txt"));
    }
}

TEST_F(UpdateTest, DownloadsAreBoundedAndOnlyFromSafeAddresses) {
    auto before = snapshot(app);
    offer(release("0.4.0"));
    // Over the size limit (500 MB in the program; a few hundred bytes here).
    EXPECT_EQ(services(1, archive_bytes.size() - 1).install_update(url(), "0.4.0").message, "Download failed.");
    expect_untouched(before, "too big");
    // Cut off half way.
    LoopbackHttpServer cut([&](const HttpRequest&) {
        // Serves the same signed bytes but cuts the body short.
        return HttpResponse{.body = archive_bytes, .behaviour = HttpResponse::Behaviour::truncate_body};
    });
    EXPECT_EQ(services(1).install_update(cut.url() + "/quillora.tar.gz", "0.4.0").message, "Download failed.");
    expect_untouched(before, "interrupted");
    // Plain http to another machine, another scheme, nothing at all: never fetched.
    for (const std::string& u : {"http://example.invalid/q.tar.gz", "file:///etc/passwd", "ftp://127.0.0.1/q", ""})
        EXPECT_EQ(services(1).install_update(u, "0.4.0").message, "Download failed.") << u;
    // A server that refuses.
    EXPECT_EQ(services(1).install_update("http://127.0.0.1:" + std::to_string(refused_loopback_port()) + "/q.tar.gz",
                                         "0.4.0")
                  .message,
              "Download failed.");
    expect_untouched(before, "refused");
}

TEST_F(UpdateTest, WithoutAKeyOrAnInstallFolderNothingIsFetched) {
    offer(release("0.4.0"));
    // Tries an empty key, a single byte ("00") and 64 characters that are not hex. Each is refused
    // as a key, and the result reads as damaged.
    for (const std::string& bad_key : std::vector<std::string>{"", "00", std::string(64, 'z')}) {
        LinuxServicesOptions o;
        o.executable = exe;
        o.update_public_key_hex = bad_key;
        o.probes = PermissionProbes{};
        EXPECT_EQ(LinuxSystemServices(o).install_update(url(), "0.4.0").message, "The download was damaged.");
    }
    // The build's own key: this test's builds have none.
    LinuxServicesOptions o;
    o.executable = exe;
    o.probes = PermissionProbes{};
    // Checked only when the built-in key does not parse, so a build that carries a real key skips
    // this.
    if (parse_update_key(built_in_update_key_hex()) == std::nullopt)
        EXPECT_EQ(LinuxSystemServices(o).install_update(url(), "0.4.0").message, "The download was damaged.");

    // From a build tree.
    o.executable = root / "build" / "quillora";
    o.update_public_key_hex = key.hex();
    EXPECT_EQ(LinuxSystemServices(o).install_update(url(), "0.4.0").message,
              "Updates install from the packaged app only.");
    // None of the calls in this test reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ReleaseArchive, EntryAndLinkRules) {
    struct Case {
        std::string name;
        bool ok;
    };
    // release_entry_problem returns an empty string for an accepted name. A leading "./" and
    // doubled slashes are tolerated. Any "..", an absolute path, another top folder, a name that
    // only begins with quillora, and the empty name are refused.
    for (const auto& c : std::vector<Case>{{"quillora", true},
                                           {"quillora/", true},
                                           {"./quillora/bin/quillora", true},
                                           {"quillora//bin", true},
                                           {"quillora/a/../b", false},
                                           {"..", false},
                                           {"/quillora/x", false},
                                           {"other/x", false},
                                           {"quillorax/x", false},
                                           {"", false}})
        EXPECT_EQ(release_entry_problem(c.name).empty(), c.ok) << c.name;
    struct Link {
        std::string name, target;
        bool ok;
    };
    // Targets are resolved from the link's folder. From quillora/lib, "../../quillora/x" climbs to
    // the archive root and back into quillora, so it is accepted, while "../../x" ends outside and
    // is refused. Absolute and empty targets are refused too.
    for (const auto& c : std::vector<Link>{{"quillora/lib/a.so", "a.so.1", true},
                                           {"quillora/lib/a.so", "../share/x", true},
                                           {"quillora/lib/a.so", "../../quillora/x", true},
                                           {"quillora/lib/a.so", "../../x", false},
                                           {"quillora/a", "..", false},
                                           {"quillora/a", "/usr/lib/x", false},
                                           {"quillora/a", "", false}})
        EXPECT_EQ(release_link_problem(c.name, c.target).empty(), c.ok) << c.name << " -> " << c.target;
}

TEST(ProgramVersion, TheBuiltProgramAnswersItsVersion) {
    auto r = run_process({(fs::path(QUILLORA_BINARY_DIR) / "quillora").string(), "--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(QUILLORA_VERSION) + "\n");
    // Ahead of every other option.
    r = run_process({(fs::path(QUILLORA_BINARY_DIR) / "quillora").string(), "--selftest", "--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(QUILLORA_VERSION) + "\n");
}

TEST(ReleaseSignature, ThePackageScriptsOpensslSignatureVerifies) {
    // scripts/package signs with `openssl pkeyutl -sign -rawin` and prints the
    // public key from the key's DER form; the program must accept both.
    TempDir dir;
    ASSERT_EQ(run_process({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (dir / "key.pem").string()}).exit_code, 0);
    write_text(dir / "release.tar.gz", std::string(100000, 'q') + "release");
    ASSERT_EQ(run_process({"openssl", "pkeyutl", "-sign", "-inkey", (dir / "key.pem").string(), "-rawin", "-in",
                           (dir / "release.tar.gz").string(), "-out", (dir / "release.tar.gz.sig").string()})
                  .exit_code,
              0);
    // An Ed25519 public key's DER form ends with the 32 raw key bytes. od prints them in hex and
    // tr strips spaces and newlines, leaving 64 hex digits. The key path reaches the sh -c script
    // as $0.
    auto pub = run_process({"/bin/sh", "-c", "openssl pkey -in \"$0\" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \\n'",
                            (dir / "key.pem").string()});
    auto key = parse_update_key(pub.out);
    ASSERT_TRUE(key) << pub.out << pub.err;
    std::string sig = *read_file(dir / "release.tar.gz.sig");
    EXPECT_TRUE(signature_matches(dir / "release.tar.gz", sig, *key));
    // Keeps the same length but changes one letter's case, so only the content differs.
    write_text(dir / "release.tar.gz", std::string(100000, 'q') + "releasE");
    EXPECT_FALSE(signature_matches(dir / "release.tar.gz", sig, *key));
}

TEST(PackageScript, ItsArchiveAndSignatureAreWhatTheUpdaterAccepts) {
    TempDir dir;
    ASSERT_EQ(run_process({"openssl", "genpkey", "-algorithm", "ed25519", "-out", (dir / "key.pem").string()}).exit_code, 0);
    ProcessOptions o;
    o.env["QUILLORA_BUILD_DIR"] = QUILLORA_BINARY_DIR;
    o.env["QUILLORA_DIST_DIR"] = (dir / "dist").string();
    // Runs the whole packaging script against the build tree, hence the 240-second timeout.
    o.timeout = std::chrono::seconds(240);
    auto made = run_process({fs::path(QUILLORA_SOURCE_DIR) / "scripts" / "package", (dir / "key.pem").string()}, o);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    fs::path archive = dir / "dist" / ("quillora-" + std::string(QUILLORA_VERSION) + "-linux-x86_64.tar.gz");
    ASSERT_TRUE(fs::exists(archive)) << made.out;
    // The key it prints is the one that verifies.
    auto at = made.out.find("public key ");
    ASSERT_NE(at, std::string::npos) << made.out;
    auto key = parse_update_key(made.out.substr(at + 11, 64));
    ASSERT_TRUE(key);
    EXPECT_TRUE(signature_matches(archive, *read_file(archive.string() + ".sig"), *key));
    // One top folder whose program answers the version.
    fs::create_directories(dir / "work");
    // The size limit here is 1 << 32 = 4,294,967,296 bytes.
    UnpackResult unpacked = unpack_release(archive, dir / "work", 1ull << 32);
    ASSERT_TRUE(unpacked.ok) << unpacked.error;
    auto version = run_process({(dir / "work" / "quillora" / "bin" / "quillora").string(), "--version"});
    EXPECT_EQ(version.out, std::string(QUILLORA_VERSION) + "\n");
    // The nested share/quillora/quillora folder must be present, as the release layout places it.
    EXPECT_TRUE(fs::is_directory(dir / "work" / "quillora" / "share" / "quillora" / "quillora"));
}

TEST(SwapScript, WithNoFolderLeftInPlaceItRemovesNothing) {
    // The install folder is gone and the new one too: the work folder may hold the
    // only copy, so it stays.
    TempDir root;
    write_text(root / "work" / "old" / "bin" / "quillora", "kept");
    // Uses a process that exits at once and is waited for, so the script has nothing to wait on.
    BackgroundProcess gone({"true"});
    gone.wait(std::chrono::seconds(5));
    // The arguments are the pid to wait on, the install folder, the work folder and the new
    // folder, which does not exist here.
    write_text(root / "swap.sh", swap_script({gone.pid(), root / "app", root / "work", root / "work" / "quillora"}));
    auto r = run_process({"/bin/bash", (root / "swap.sh").string()}, {.timeout = std::chrono::seconds(20)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(*read_file(root / "app" / "bin" / "quillora"), "kept");  // moved back from old
    // Once a folder is in place, the work folder goes.
    EXPECT_FALSE(fs::exists(root / "work"));

    // Second run: the install folder is gone, the old copy has already moved out, and only an
    // unrelated file remains in the work folder.
    fs::remove_all(root / "app");
    write_text(root / "work" / "other.txt", "x");
    r = run_process({"/bin/bash", (root / "swap.sh").string()}, {.timeout = std::chrono::seconds(20)});
    // With no folder to put in place, nothing is created and the work folder keeps its file.
    EXPECT_FALSE(fs::exists(root / "app"));
    EXPECT_TRUE(fs::exists(root / "work" / "other.txt"));
}
