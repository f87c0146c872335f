#pragma once
// Where the relay keeps teams, codes (as hashes only), the team lists and each
// code's use per day. One interface, two back ends: a SQLite file for a single
// relay, PostgreSQL when several relay instances share teams, limits and caps.
// Every method may be called from any server thread at once; each back end does
// its own locking. Failures throw RelayStoreError.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/json.h"

namespace relay {

struct RelayStoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Money is counted in whole billionths of a dollar so that sums are exact.
using Nanos = int64_t;
Nanos usd_to_nanos(double usd);
double nanos_to_usd(Nanos n);

// "YYYY-MM-DD" of the UTC day holding `wall_seconds`: the cap's accounting day.
std::string utc_day(double wall_seconds);

struct TeamRow {
    int64_t id = 0;
    std::string name;
    Nanos cap = 0;  // each member's spending per day
};

struct CodeRow {
    int64_t id = 0;
    int64_t team_id = 0;
    std::string team;
    std::string holder;
    bool admin = false;
    bool disabled = false;
    Nanos cap = 0;  // the team's cap, read with the code
};

struct NewCode {
    int64_t team_id = 0;
    std::string holder;
    bool admin = false;
    std::string hash;  // the code itself is never stored
    double created = 0;
};

struct DayUse {
    Nanos booked = 0;    // settled cost of the day's finished chats
    Nanos reserved = 0;  // estimates of chats still waiting for the upstream
    int64_t calls = 0;   // finished chats
};

struct MemberUse {
    CodeRow code;
    DayUse use;
};

struct AdmitRequest {
    int64_t code_id = 0;
    std::string day;          // utc_day of now
    int64_t minute = 0;       // whole minutes since 1970: the rate window
    Nanos estimate = 0;       // reserved until the chat is settled
    Nanos cap = 0;
    int64_t rate_per_minute = 0;
};

enum class Admission { admitted, daily_limit, rate_limited };

struct TeamLists {
    Json dictionary = Json::array();
    Json snippets = Json::array();
    std::optional<double> updated;
};

class RelayStore {
public:
    virtual ~RelayStore() = default;

    // Throws when a team of that name exists.
    virtual int64_t add_team(const std::string& name, Nanos cap, double now) = 0;
    virtual std::optional<TeamRow> team(const std::string& name) = 0;
    virtual std::vector<TeamRow> teams() = 0;

    virtual int64_t add_code(const NewCode& code) = 0;
    // False when there is no such code.
    virtual bool disable_code(int64_t id) = 0;
    virtual std::optional<CodeRow> code_by_hash(const std::string& hash) = 0;
    virtual std::optional<CodeRow> code_by_id(int64_t id) = 0;

    // In one atomic step: refuses when the day's booked plus reserved cost has
    // reached the cap (daily_limit) or the code has used its requests of this
    // minute (rate_limited); otherwise counts the request and reserves the estimate.
    virtual Admission admit(const AdmitRequest& request) = 0;
    // Replaces the reservation made on `day` by the real cost.
    virtual void settle(int64_t code_id, const std::string& day, Nanos estimate, Nanos cost) = 0;
    virtual DayUse day_use(int64_t code_id, const std::string& day) = 0;
    // Every code of the team (disabled ones too), in the order they were added.
    virtual std::vector<MemberUse> members(int64_t team_id, const std::string& day) = 0;

    virtual TeamLists lists(int64_t team_id) = 0;
    virtual void set_lists(int64_t team_id, const Json& dictionary, const Json& snippets, double updated) = 0;
};

// "postgres://..." or "postgresql://..." opens PostgreSQL; anything else is the
// path of a SQLite file, created when missing. The tables are created when missing.
std::unique_ptr<RelayStore> open_relay_store(const std::string& where);

bool is_postgres_address(const std::string& where);

}  // namespace relay
