// History: the stored dictations, their audio, and the retry request.
#include <glib.h>

#include <filesystem>
#include <memory>

#include "data/requests.h"
#include "util/fs_atomic.h"
#include "window/api.h"
#include "window/desktop_open.h"

namespace fs = std::filesystem;

namespace {

// The entry's audio file when it has one that exists.
std::optional<fs::path> audio_file(const Store& store, int64_t id) {
    auto entry = store.get(id);
    if (!entry) return std::nullopt;
    const Json& audio = (*entry)["audio"];
    // No audio when the entry is gone or its "audio" member is not a non-empty string.
    if (!audio.is_string() || audio.get_ref<const std::string&>().empty()) return std::nullopt;
    fs::path p = audio.get<std::string>();
    std::error_code ec;
    // The error_code overload makes an unreadable or missing path count as no file instead of
    // throwing.
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

}  // namespace

Json Api::entries(int64_t limit) { return store_.entries(limit); }

Json Api::stats() { return store_.stats(); }

bool Api::copy(const std::string& text) { return services_.copy(text); }

void Api::delete_entry(int64_t entry_id) { store_.delete_entry(entry_id); }

void Api::delete_all() { store_.delete_all(); }

// Nothing is retried here: a request named retry-<id>, such as retry-42, is left for the running
// agent.
void Api::retry(int64_t entry_id) { write_request("retry-" + std::to_string(entry_id)); }

std::string Api::audio(int64_t entry_id) {
    auto file = audio_file(store_, entry_id);
    if (!file) return "";
    auto bytes = read_file(*file);
    if (!bytes) return "";
    // g_base64_encode allocates its result; the unique_ptr calls g_free once the text has been
    // copied into the returned string.
    std::unique_ptr<gchar, decltype(&g_free)> encoded(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size()), g_free);
    // A data URL the page can play as is; "" stands for no file or an unreadable one.
    return std::string("data:audio/wav;base64,") + encoded.get();
}

bool Api::reveal_audio(int64_t entry_id) {
    auto file = audio_file(store_, entry_id);
    if (!file) return false;
    // true only when an existing file was found and handed to reveal_file.
    reveal_file(*file);
    return true;
}
