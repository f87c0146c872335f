#pragma once
// The relay's storage in PostgreSQL, for several relay instances behind one load
// balancer: teams, codes, rate windows and cap accounting live in the shared
// database, and admission checks and reserves under a lock on the code's day row,
// so two instances can never both admit past the cap. A small pool of connections
// serves the server threads.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "relay/relay_store.h"

struct pg_conn;

namespace relay {

class PostgresStore final : public RelayStore {
public:
    explicit PostgresStore(const std::string& address, size_t pool_size = 8);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    int64_t add_team(const std::string& name, Nanos cap, double now) override;
    std::optional<TeamRow> team(const std::string& name) override;
    std::vector<TeamRow> teams() override;
    int64_t add_code(const NewCode& code) override;
    bool disable_code(int64_t id) override;
    std::optional<CodeRow> code_by_hash(const std::string& hash) override;
    std::optional<CodeRow> code_by_id(int64_t id) override;
    Admission admit(const AdmitRequest& request) override;
    void settle(int64_t code_id, const std::string& day, Nanos estimate, Nanos cost) override;
    DayUse day_use(int64_t code_id, const std::string& day) override;
    std::vector<MemberUse> members(int64_t team_id, const std::string& day) override;
    TeamLists lists(int64_t team_id) override;
    void set_lists(int64_t team_id, const Json& dictionary, const Json& snippets, double updated) override;

    class Lease;

private:
    pg_conn* acquire();
    void release(pg_conn* conn);

    std::string address_;
    size_t pool_size_;
    size_t open_ = 0;
    std::mutex mu_;
    std::condition_variable freed_;
    std::vector<pg_conn*> idle_;
};

}  // namespace relay
