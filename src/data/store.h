#pragma once
// The local store `history.db`: dictations, the user's dictionary, snippets and
// scratchpad notes. The agent and the window process use the file at the same time,
// so every operation opens its own connection, runs in one transaction (committed
// when it completes, rolled back when it fails) and closes the connection again;
// SQLite's write-ahead log and a 5 s busy timeout arbitrate between writers.
// Records handed out are Json objects whose keys are in the order the window page
// expects.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

// A database failure: locked for longer than the busy timeout, a uniqueness
// violation, a damaged file, a value that cannot be stored. The operation's
// transaction has been rolled back by the time the caller sees it.
class StoreError : public std::runtime_error {
public:
    StoreError(int code, const std::string& message);
    // SQLite's extended result code (SQLITE_CONSTRAINT_UNIQUE, SQLITE_BUSY, ...).
    int code() const { return code_; }
    bool is_unique_violation() const;
    bool is_busy() const;

private:
    int code_;
};

namespace store_detail {
struct Preparation;
}

class Store {
public:
    // Seconds since 1970 (with fraction): the time stored with rows and the "now" of
    // stats and retention.
    using WallClock = std::function<double()>;

    // The store of the data folder (data_dir()), fixed at construction.
    Store();
    // The store `history.db` (and its `audio` folder) inside `folder`.
    explicit Store(std::filesystem::path folder, WallClock wall_clock = {});

    std::filesystem::path file() const { return folder_ / "history.db"; }
    std::filesystem::path audio_dir() const { return folder_ / "audio"; }

    // --- dictations ---
    // Optional columns of `fields` by name: raw, mode, category, bundle, language, audio,
    // status, transcribe_ms, polish_ms (other names are ignored; null is stored as "").
    // Returns the new row id, or nothing when the trimmed text is empty and the status
    // is neither "cancelled" nor "empty".
    std::optional<int64_t> add(std::string_view text, std::string_view app = {}, double duration = 0,
                               const Json& fields = Json::object()) const;
    // Sets the given fields among text, app, duration and the optional columns, as given;
    // a new text recounts `words`.
    void update(int64_t id, const Json& fields) const;
    // The history entry, without has_audio.
    std::optional<Json> get(int64_t id) const;
    // Deletes the row, then its audio file (`delete` is reserved in C++).
    void delete_entry(int64_t id) const;
    // Deletes every dictation and every .wav file of the audio folder.
    void delete_all() const;
    // Newest first, at most `limit`, each with has_audio.
    Json entries(int64_t limit = 1000) const;
    // Text of the newest "ok" or "raw" entry with non-empty text, or "".
    std::string last_text() const;
    // {words, wpm, streak, count, week, today, saved_min, top_apps, daily}.
    Json stats() const;
    // Retention: dictations older than history_days (0: never), audio older than
    // keep_audio_days, then .wav files nobody needs any more.
    void purge(int64_t history_days, int64_t keep_audio_days) const;

    // --- dictionary ---
    Json dictionary() const;
    bool add_word(std::string_view phrase, std::string_view replacement = {},
                  std::string_view source = "manual") const;
    // add_word for each (phrase, replacement) in order, many to a transaction so a
    // large import does not pay a commit per row; returns how many were accepted.
    // A failure leaves the rows of earlier transactions stored.
    int64_t add_words(const std::vector<std::pair<std::string, std::string>>& words,
                      std::string_view source = "manual") const;
    void update_word(int64_t id, std::string_view phrase, std::string_view replacement) const;
    void star_word(int64_t id, bool starred) const;
    void delete_word(int64_t id) const;
    bool has_word(std::string_view phrase) const;
    // `table` is "dictionary" or "snippets"; anything else does nothing.
    void mark_used(std::string_view table, const std::vector<int64_t>& ids) const;

    // --- snippets ---
    Json snippets() const;
    // `id` 0 creates (or overwrites the snippet with the same trigger).
    bool save_snippet(std::string_view trigger, std::string_view text, int64_t id = 0) const;
    void delete_snippet(int64_t id) const;

    // --- notes ---
    Json notes() const;
    // `id` 0 creates a note; returns the note's id.
    int64_t save_note(std::string_view body, int64_t id = 0) const;
    void pin_note(int64_t id, bool pinned) const;
    void delete_note(int64_t id) const;

private:
    double now() const;

    std::filesystem::path folder_;
    WallClock wall_clock_;
    std::shared_ptr<store_detail::Preparation> preparation_;
};
