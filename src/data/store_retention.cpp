// Retention: old dictations, old audio and audio files nobody refers to any more.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data/store.h"
#include "data/store_db.h"
#include "data/store_operation.h"

namespace fs = std::filesystem;
using namespace store_detail;

namespace {
constexpr double DAY_S = 86400.0;

double mtime_of(const fs::path& path, bool& ok) {
    struct stat st {};
    ok = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return ok ? static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9 : 0.0;
}
}  // namespace

void Store::purge(int64_t history_days, int64_t keep_audio_days) const {
    const double now_s = now();
    std::vector<std::string> expired_audio;
    {
        Connection conn = open_store(folder_, *preparation_);
        Transaction tx(conn, Transaction::write);
        if (history_days > 0) {
            Statement del = conn.prepare("DELETE FROM dictations WHERE ts < ?");
            del.bind(1, now_s - static_cast<double>(history_days) * DAY_S).run();
        }
        const double cutoff = now_s - static_cast<double>(std::max<int64_t>(0, keep_audio_days)) * DAY_S;
        Statement old = conn.prepare("SELECT audio FROM dictations WHERE ts < ? AND audio != ''");
        old.bind(1, cutoff);
        while (old.step()) expired_audio.push_back(old.column_text(0));
        Statement clear = conn.prepare("UPDATE dictations SET audio = '' WHERE ts < ? AND audio != ''");
        clear.bind(1, cutoff).run();
        tx.commit();
    }
    // Files go only after the rows stopped pointing at them.
    std::error_code ec;
    for (const auto& path : expired_audio) fs::remove(path, ec);

    // Orphans: anything older than the audio retention, but never younger than a day,
    // so a recording being saved right now is safe.
    const double orphan_cutoff = now_s - static_cast<double>(std::max<int64_t>(1, keep_audio_days)) * DAY_S;
    for (fs::directory_iterator it(audio_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!p.filename().string().ends_with(".wav")) continue;
        bool ok = false;
        const double mtime = mtime_of(p, ok);
        std::error_code rm;
        if (ok && mtime < orphan_cutoff) fs::remove(p, rm);
    }
}
