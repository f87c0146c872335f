#pragma once
// The relay's storage in one SQLite file (write-ahead log, busy timeout). One
// connection behind a mutex serves every thread of the process; other relay
// processes on the same file are kept in step by SQLite's own locking, and each
// admission runs in an immediate transaction.
#include <mutex>
#include <string>

#include "relay/relay_store.h"

struct sqlite3;

namespace relay {

class SqliteStore final : public RelayStore {
public:
    explicit SqliteStore(const std::string& path);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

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

private:
    std::mutex mu_;
    sqlite3* db_ = nullptr;
};

}  // namespace relay
