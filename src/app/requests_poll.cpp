/*
 * Drains the requests folder the window writes into, acting on each file name through the
 * callbacks in RequestActions. Names are sorted, and each is deleted before it is dispatched, so a
 * request is acted on at most once. A restart ends the pass and leaves the remaining files in
 * place. Restart and update are dropped rather than deferred while a session is recording.
 */
#include "app/requests_poll.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "data/logs.h"
#include "data/requests.h"
#include "util/text.h"

namespace {
// The entry number of retry-<n>: decimal digits only.
std::optional<int64_t> retry_id(const std::string& name) {
    // Callers pass only names beginning with "retry-", so the digits follow the first dash:
    // "retry-42" gives "42".
    const std::string digits = name.substr(name.find('-') + 1);
    // At most 18 digits keeps the value below the int64 maximum, so `from_chars` cannot overflow.
    // A bare "retry-" is rejected here.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    // Signs, spaces and letters are all refused; "retry-4a" gives no id.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    int64_t n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return n;
}

// A file name is outside input: keep the log one line of printable text.
std::string printable(const std::string& name) {
    std::string out;
    // The name is cut to 80 bytes, and control bytes and DEL become '?'. Bytes from 0x80 up are
    // kept.
    for (unsigned char c : name.substr(0, 80)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    return out;
}

// An unset callback counts as "not recording".
bool recording(const RequestActions& a) { return a.recording && a.recording(); }
}  // namespace

void poll_requests(const RequestActions& actions) {
    std::vector<std::string> names = pending_requests();
    // The order is plain string order: "restart" comes before "retry-3", and "retry-10" before
    // "retry-9".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        // Deleting first means that a file which cannot be removed is never acted on, and so
        // cannot be acted on twice.
        if (!remove_request(name)) continue;  // tried again at the next poll
        if (starts_with(name, "retry-")) {
            if (auto id = retry_id(name)) {
                if (actions.retry) actions.retry(*id);
            } else {
                log_recorder("requests: dropped " + printable(name) + " (no entry number)");
            }
        } else if (name == "restart") {
            if (recording(actions)) {
                log_recorder("requests: restart dropped while recording");
                // The file is already deleted at this point, so the request is lost, not
                // postponed.
                continue;
            }
            if (actions.restart) actions.restart();
            return;
        } else if (name == "refresh-team") {
            if (actions.refresh_team) actions.refresh_team();
        } else if (name == "update") {
            if (recording(actions)) {
                log_recorder("requests: update dropped while recording");
                continue;
            }
            if (actions.update) actions.update();
        } else {
            log_recorder("requests: removed unknown request " + printable(name));
        }
    }
}
