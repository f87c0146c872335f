/*
 * Builds the relay configuration from defaults, an optional JSON file and the environment,
 * validating each file key's type and minimum and rejecting unknown keys with a message that names
 * the file and the key. Team entries share one parser with the top-level models and
 * allowed_models. An upstream key in the file is accepted only when group and others have no
 * permission bits. model_for and key_for then resolve each team's model and key, falling back to
 * the relay-wide defaults.
 */
#include "relay/relay_config.h"

#include <sys/stat.h>

#include <cstdlib>

#include "data/version.h"
#include "util/fs_atomic.h"

namespace relay {
namespace {

const char* const DEFAULT_MODEL = "google/gemini-2.5-flash";

// Gives messages such as `relay.json: "max_tokens" must be ...`.
std::string where(const std::filesystem::path& file, const std::string& key) {
    return file.string() + ": \"" + key + "\" ";
}

std::string text_of(const Json& j, const std::filesystem::path& file, const std::string& key) {
    if (!j.is_string()) throw RelayConfigError(where(file, key) + "must be a text");
    return j.get<std::string>();
}

// The minimum is inclusive; std::to_string prints it with six decimals, so 0.1 shows as
// "0.100000".
double number_of(const Json& j, const std::filesystem::path& file, const std::string& key, double min) {
    if (!j.is_number() || j.get<double>() < min)
        throw RelayConfigError(where(file, key) + "must be a number of at least " + std::to_string(min));
    return j.get<double>();
}

int64_t integer_of(const Json& j, const std::filesystem::path& file, const std::string& key, int64_t min) {
    if (!j.is_number_integer() || j.get<int64_t>() < min)
        throw RelayConfigError(where(file, key) + "must be a whole number of at least " + std::to_string(min));
    return j.get<int64_t>();
}

TeamSettings team_settings(const Json& j, const std::filesystem::path& file, const std::string& prefix,
                           bool& holds_secret) {
    TeamSettings t;
    if (!j.is_object()) throw RelayConfigError(where(file, prefix) + "must be an object");
    if (auto it = j.find("models"); it != j.end()) {
        if (!it->is_object()) throw RelayConfigError(where(file, prefix + "models") + "must be an object");
        for (auto m = it->begin(); m != it->end(); ++m)
            t.models[m.key()] = text_of(m.value(), file, prefix + "models." + m.key());
    }
    if (auto it = j.find("allowed_models"); it != j.end()) {
        if (!it->is_array()) throw RelayConfigError(where(file, prefix + "allowed_models") + "must be a list");
        // The key's presence alone makes the list set, so an empty list replaces the defaults'
        // list and no requested model matches it.
        t.allowed_models.emplace();
        for (const Json& m : *it) t.allowed_models->push_back(text_of(m, file, prefix + "allowed_models"));
    }
    if (auto it = j.find("upstream_key"); it != j.end()) {
        t.upstream_key = text_of(*it, file, prefix + "upstream_key");
        holds_secret = holds_secret || !t.upstream_key.empty();
    }
    return t;
}

void parse_listen(const std::string& listen, RelayConfig& c, const std::filesystem::path& file) {
    auto colon = listen.rfind(':');
    if (colon == std::string::npos) throw RelayConfigError(where(file, "listen") + "must be HOST:PORT");
    c.host = listen.substr(0, colon);
    // "[::1]:8787" gives host "::1" and port 8787.
    if (c.host.size() > 2 && c.host.front() == '[' && c.host.back() == ']') c.host = c.host.substr(1, c.host.size() - 2);
    try {
        size_t used = 0;
        c.port = std::stoi(listen.substr(colon + 1), &used);
        // used must cover the rest, so "8787x" is rejected; the port must be 0 to 65535.
        if (used != listen.size() - colon - 1 || c.port < 0 || c.port > 65535) throw std::out_of_range("port");
    } catch (const std::exception&) {
        throw RelayConfigError(where(file, "listen") + "has no valid port");
    }
}

void apply_file(RelayConfig& c, const std::filesystem::path& file) {
    auto bytes = read_file(file);
    if (!bytes) throw RelayConfigError(file.string() + ": cannot be read");
    Json j = parse_json_or_discarded(*bytes);
    // Unparsable text yields a discarded value, which is not an object and lands here.
    if (!j.is_object()) throw RelayConfigError(file.string() + ": is not a JSON object");
    bool holds_secret = false;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        const Json& v = it.value();
        if (k == "listen") parse_listen(text_of(v, file, k), c, file);
        else if (k == "database") c.database = text_of(v, file, k);
        else if (k == "upstream_url") c.upstream_url = text_of(v, file, k);
        else if (k == "upstream_key") {
            c.upstream_key = text_of(v, file, k);
            holds_secret = holds_secret || !c.upstream_key.empty();
        } else if (k == "upstream_timeout_s") c.upstream_timeout_s = number_of(v, file, k, 0.1);
        else if (k == "upstream_extra") {
            if (!v.is_object()) throw RelayConfigError(where(file, k) + "must be an object");
            c.upstream_extra = v;
        } else if (k == "prompt_usd_per_1k") c.prompt_usd_per_1k = number_of(v, file, k, 0);
        else if (k == "completion_usd_per_1k") c.completion_usd_per_1k = number_of(v, file, k, 0);
        else if (k == "rate_per_minute") c.rate_per_minute = integer_of(v, file, k, 1);
        else if (k == "max_tokens") c.max_tokens = static_cast<int>(integer_of(v, file, k, 1));
        else if (k == "threads") c.threads = static_cast<int>(integer_of(v, file, k, 2));
        else if (k == "models" || k == "allowed_models") {
            // Wrapping the one key in an object reuses team_settings' checks; each key then sets
            // only its own field of the defaults.
            Json part = Json::object();
            part[k] = v;
            TeamSettings t = team_settings(part, file, "", holds_secret);
            if (k == "models") c.defaults.models = t.models;
            else c.defaults.allowed_models = t.allowed_models;
        } else if (k == "teams") {
            if (!v.is_object()) throw RelayConfigError(where(file, k) + "must be an object");
            for (auto t = v.begin(); t != v.end(); ++t)
                c.teams[t.key()] = team_settings(t.value(), file, "teams." + t.key() + ".", holds_secret);
        } else if (k == "version") {
            if (!v.is_object()) throw RelayConfigError(where(file, k) + "must be an object");
            // Only these three fields are read; any other is ignored, and absent ones keep the
            // values set in load_relay_config.
            for (const char* f : {"latest", "notes", "url"})
                if (v.contains(f)) c.version[f] = text_of(v[f], file, std::string("version.") + f);
        } else if (k == "tls_cert") c.tls_cert = text_of(v, file, k);
        else if (k == "tls_key") c.tls_key = text_of(v, file, k);
        else throw RelayConfigError(where(file, k) + "is not a setting of the relay");
    }
    // Checked after every key, so a key in the top level or in any team triggers it. Any group or
    // other bit fails: mode 0640 is refused, as is a file that stat cannot read.
    if (holds_secret) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) != 0)
            throw RelayConfigError(file.string() + ": holds an upstream key but others may read it; chmod 600 " +
                                   file.string());
    }
}

}  // namespace

// A team's allowed list replaces the default list rather than adding to it, and a requested model
// outside the list is ignored. The lookup order is team purpose, team "default", default purpose,
// default "default", then DEFAULT_MODEL. With team models {"default": A} and default models
// {"chat": B}, purpose "chat" gives A.
std::string RelayConfig::model_for(const std::string& team, const std::string& purpose,
                                   const std::optional<std::string>& requested) const {
    const TeamSettings* own = nullptr;
    if (auto it = teams.find(team); it != teams.end()) own = &it->second;
    const auto& allowed = own && own->allowed_models ? own->allowed_models : defaults.allowed_models;
    if (requested && allowed) {
        for (const auto& m : *allowed)
            if (m == *requested) return m;
    }
    for (const auto* models : {own ? &own->models : nullptr, &defaults.models}) {
        if (!models) continue;
        if (auto it = models->find(purpose); it != models->end()) return it->second;
        if (auto it = models->find("default"); it != models->end()) return it->second;
    }
    return DEFAULT_MODEL;
}

const std::string& RelayConfig::key_for(const std::string& team) const {
    // The returned reference points into this configuration, so it stays valid only as long as the
    // configuration does.
    if (auto it = teams.find(team); it != teams.end() && !it->second.upstream_key.empty()) return it->second.upstream_key;
    return upstream_key;
}

RelayConfig load_relay_config(const std::optional<std::filesystem::path>& file) {
    RelayConfig c;
    c.version = Json{{"latest", PROGRAM_VERSION}, {"notes", ""}, {"url", ""}};
    if (file) apply_file(c, *file);
    // A non-empty environment value overrides the file; an empty one leaves it.
    if (const char* key = std::getenv("QUILLORA_RELAY_UPSTREAM_KEY"); key && *key) c.upstream_key = key;
    if (const char* db = std::getenv("QUILLORA_RELAY_DATABASE"); db && *db) c.database = db;
    return c;
}

}  // namespace relay
