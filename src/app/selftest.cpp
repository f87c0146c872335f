/*
 * Builds a JSON health report from independent steps: library load checks, an input-device count,
 * a model load with two transcriptions of a bundled clip, an asset check and an HTTPS request.
 * Each step is wrapped in its own try, so a failure becomes an entry in `errors` and the later
 * steps still run. The report counts as ok only when nothing is missing, no step failed, and both
 * transcripts contain "fox". `selftest` prints the report as indented JSON and turns `ok` into the
 * exit status.
 */
#include "app/selftest.h"

#include <cmath>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
// pcre2.h requires the code-unit width to be defined before it is included; 8 selects the `_8`
// functions used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sqlite3.h>

#include "audio/audio_check.h"
#include "audio/model_store.h"
#include "audio/whisper_model.h"
#include "data/paths.h"
#include "data/settings.h"
#include "desktop/platform_check.h"
#include "util/clock.h"
#include "util/http.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/wav.h"

namespace fs = std::filesystem;

namespace {
// Rounds to two decimals: 1.23456 s becomes 1.23.
double round2(double s) { return std::round(s * 100.0) / 100.0; }

// Each pair is a component name and an error text; an empty text means the component passed.
std::vector<std::pair<std::string, std::string>> check_data_libraries() {
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3* db = nullptr;
    std::string err;
    // A failed open can still return a handle, so its message is read before the unconditional
    // close; `sqlite3_close(nullptr)` is a no-op.
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        err = db ? sqlite3_errmsg(db) : "cannot open an in-memory database";
    sqlite3_close(db);
    out.emplace_back("sqlite3", err);
    const curl_version_info_data* cv = curl_version_info(CURLVERSION_NOW);
    // libcurl passes only if it was built with TLS.
    out.emplace_back("libcurl", cv && (cv->features & CURL_VERSION_SSL) ? "" : "built without TLS");
    PCRE2_UCHAR8 buf[64];
    int uni = 0;
    pcre2_config_8(PCRE2_CONFIG_UNICODE, &uni);
    // The version query must return a positive length and Unicode must be enabled; either failure
    // reports "no Unicode support".
    out.emplace_back("pcre2", pcre2_config_8(PCRE2_CONFIG_VERSION, buf) > 0 && uni ? "" : "no Unicode support");
    return out;
}

// Segment texts are trimmed and joined with single spaces.
std::string joined_transcript(const WhisperRun& run) {
    std::vector<std::string> parts;
    for (const auto& s : run.segments) parts.push_back(trim(s.text));
    return trim(join(parts, " "));
}

std::optional<fs::path> selftest_clip() {
    fs::path p = resource_dir() / "selftest.wav";
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
    return std::nullopt;
}

void model_step(Json& report, Json& timings) {
    auto packaged = packaged_model_dir("base.en");
    report["model_dir"] = packaged ? Json(packaged->string()) : Json("downloaded on first use");
    double t = system_clock().now();
    // A packaged model is used when present; otherwise the model is found or downloaded, so the
    // load time can include a download.
    fs::path file = packaged ? *packaged / "model.bin" : find_or_download_model("base.en", nullptr);
    auto model = WhisperModel::load(file);
    timings["model_load_s"] = round2(system_clock().now() - t);

    auto clip = selftest_clip();
    // The throw is caught by `selftest_report` and logged as a "whisper:" error; `model_load_s` is
    // already set by then.
    if (!clip) throw std::runtime_error("self-test clip selftest.wav not found in " + resource_dir().string());
    // The clip is ours: 16 kHz mono 16-bit, taken on trust.
    std::vector<float> audio = read_wav_samples(*clip).samples;

    WhisperRunOptions opts;
    opts.language = "en";
    opts.beam_size = 5;
    t = system_clock().now();
    report["transcript"] = joined_transcript(model->run(audio, opts));
    timings["transcribe_s"] = round2(system_clock().now() - t);

    // The second run uses the same options with VAD added, so the two transcripts differ only in
    // that.
    opts.vad = true;  // at whisper.cpp's default filter settings
    t = system_clock().now();
    report["transcript_vad"] = joined_transcript(model->run(audio, opts));
    timings["transcribe_vad_s"] = round2(system_clock().now() - t);
}

void https_step(Json& report, Json& timings) {
    auto ca = effective_ca_file();
    report["ssl_cafile"] = ca ? Json(*ca) : Json(nullptr);
    Json cfg = load_config();
    std::string base = cfg.value("openrouter_url", std::string("https://openrouter.ai"));
    while (!base.empty() && base.back() == '/') base.pop_back();
    HttpOptions o;
    o.url = base + "/api/v1/models";
    o.total_timeout_s = 15.0;
    o.timeout_s = 15.0;
    o.follow_redirects = true;
    double t = system_clock().now();
    HttpResult r = http_request(o);
    double took = system_clock().now() - t;
    // A transport failure or any status outside 200–299 throws, so `https_s` is recorded only on
    // success.
    if (!r.transport_ok) throw std::runtime_error(r.error);
    if (r.status < 200 || r.status > 299) throw std::runtime_error("HTTP status " + std::to_string(r.status));
    report["https_status"] = r.status;
    timings["https_s"] = round2(took);
}
}  // namespace

Json selftest_report() {
    const double t0 = system_clock().now();
    Json report = Json::object();
    // Every key is preset so the report has the same shape even when steps fail early.
    report["ok"] = false;
    report["transcript"] = "";
    report["transcript_vad"] = "";
    report["timings"] = Json::object();
    report["missing_modules"] = Json::array();
    report["errors"] = Json::array();
    report["bundle_dir"] = is_packaged() ? Json(resource_dir().string()) : Json(nullptr);
    report["executable"] = executable_path().string();
    report["model_dir"] = nullptr;
    report["audio_devices"] = nullptr;
    Json timings = Json::object();
    // Errors are pushed straight into the report through this reference.
    Json& errors = report["errors"];

    // Load check.
    std::vector<std::pair<std::string, std::string>> components;
    // The three checks run in turn; one that throws adds a "load check" entry but does not stop
    // the others.
    for (auto* check : {&check_data_libraries, &check_audio_components, &check_desktop_libraries}) {
        try {
            auto part = check();
            components.insert(components.end(), part.begin(), part.end());
        } catch (const std::exception& e) {
            components.emplace_back("load check", e.what());
        }
    }
    for (const auto& [name, err] : components)
        if (!err.empty()) report["missing_modules"].push_back(name + ": " + err);
    // Measured from `t0`, so this covers only the load checks.
    timings["imports_s"] = round2(system_clock().now() - t0);

    try {
        report["audio_devices"] = count_input_devices();
    } catch (const std::exception& e) {
        errors.push_back(std::string("portaudio: ") + e.what());
    }

    try {
        model_step(report, timings);
    } catch (const std::exception& e) {
        errors.push_back(std::string("whisper: ") + e.what());
    }

    try {
        fs::path folder = asset_dir();
        std::error_code ec;
        bool both = fs::exists(folder / "menubar_icon@2x.png", ec) && fs::exists(folder / "appicon.png", ec);
        report["assets_next_to_modules"] = both;
        if (!both) errors.push_back("images missing next to " + folder.string());
    } catch (const std::exception& e) {
        errors.push_back(std::string("assets: ") + e.what());
    }

    try {
        https_step(report, timings);
    } catch (const std::exception& e) {
        errors.push_back(std::string("https: ") + e.what());
    }

    // The match ignores case; both transcript keys are preset to "", so the lookup always finds a
    // string.
    auto has_fox = [&](const char* key) {
        return utf8_lower(report[key].get<std::string>()).find("fox") != std::string::npos;
    };
    report["ok"] = report["missing_modules"].empty() && errors.empty() && has_fox("transcript") &&
                   has_fox("transcript_vad");
    timings["total_s"] = round2(system_clock().now() - t0);
    // Keys in the fixed order, whichever steps got far enough to set them.
    Json ordered = Json::object();
    // Timings of steps that failed before setting them are left out; for example, a failed HTTPS
    // step leaves no `https_s`.
    for (const char* k : {"imports_s", "model_load_s", "transcribe_s", "transcribe_vad_s", "https_s", "total_s"})
        if (timings.contains(k)) ordered[k] = timings[k];
    report["timings"] = ordered;
    return report;
}

int selftest() {
    Json report = selftest_report();
    std::string text = dump_json(report, 2);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // Exit status 0 when the report is ok, 1 otherwise.
    return report["ok"].get<bool>() ? 0 : 1;
}
