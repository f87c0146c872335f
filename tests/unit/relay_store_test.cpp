// The relay's storage on both back ends: admission against the per-minute limit and
// the day's cap with stepped times, settlement, the team lists, and the one-step
// reservation under threads (two store instances on PostgreSQL, as two relays).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "relay/relay_store.h"
#include "support/postgres_cluster.h"
#include "support/temp_dir.h"

namespace relay {
namespace {

// The start of a UTC day, so DAY1 - 0.5 falls on the previous day and DAY1 + 86400 on the next.
const double DAY1 = 1797292800.0;  // 2026-12-15 00:00:00 UTC

// Parameterised by back end name: PostgreSQL gets a fresh database from a shared cluster for each
// test, SQLite gets a file in a temporary directory.
class RelayStoreTest : public ::testing::TestWithParam<std::string> {
protected:
    TempDir dir;
    std::string where;
    std::unique_ptr<RelayStore> store;

    void SetUp() override {
        if (GetParam() == "postgres") {
            auto& pg = PostgresCluster::shared();
            // When PostgreSQL is not installed the test is skipped, but an installed cluster that
            // cannot be reached counts as a failure.
            if (!pg.installed()) GTEST_SKIP() << pg.why();
            ASSERT_TRUE(pg.available()) << pg.why();
            where = pg.new_database();
        } else {
            where = (dir / "relay.db").string();
        }
        // where is kept so that a second store can open the same database, as the concurrency test
        // does.
        store = open_relay_store(where);
    }

    // The hash is built from the holder, so code_by_hash finds each code by its holder's name.
    int64_t new_code(int64_t team, const std::string& holder, bool admin = false) {
        NewCode c;
        c.team_id = team;
        c.holder = holder;
        c.admin = admin;
        c.hash = "hash-of-" + holder;
        c.created = DAY1;
        return store->add_code(c);
    }

    // The day string and the minute index t / 60 both come from the same t, so a time 60 s later
    // lands in the next minute bucket. Amounts are integer units at 1e9 per dollar, as
    // usd_to_nanos shows.
    AdmitRequest at(int64_t code, double t, Nanos estimate, Nanos cap, int64_t rate) {
        AdmitRequest r;
        r.code_id = code;
        r.day = utc_day(t);
        r.minute = static_cast<int64_t>(t / 60);
        r.estimate = estimate;
        r.cap = cap;
        r.rate_per_minute = rate;
        return r;
    }
};

// With a limit of 3: t, t + 1 and t + 2 are admitted, and t + 30 is refused because DAY1 + 3600 is
// a whole minute, so t + 30 is still in the same one.
TEST_P(RelayStoreTest, TheMinuteLimitCountsAdmittedChatsAndStartsAfreshEachMinute) {
    int64_t team = store->add_team("t", 1000, DAY1);
    int64_t code = new_code(team, "ann");
    const double t = DAY1 + 3600;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store->admit(at(code, t + i, 1, 1000, 3)), Admission::admitted) << i;
    EXPECT_EQ(store->admit(at(code, t + 30, 1, 1000, 3)), Admission::rate_limited);
    // A refused request is not counted: the next minute allows three again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store->admit(at(code, t + 60 + i, 1, 1000, 3)), Admission::admitted) << i;
    EXPECT_EQ(store->admit(at(code, t + 61, 1, 1000, 3)), Admission::rate_limited);
    // Six admissions with an estimate of 1 each and no settlement leave 6 reserved; the two
    // refusals added nothing.
    EXPECT_EQ(store->day_use(code, utc_day(t)).reserved, 6);
}

TEST_P(RelayStoreTest, BookedPlusReservedReachingTheCapRefusesUntilTheNextDay) {
    int64_t team = store->add_team("t", 10, DAY1);
    int64_t code = new_code(team, "ann");
    int64_t other = new_code(team, "bob");
    const double t = DAY1 + 100;
    const std::string day = utc_day(t);
    // 0, 4 and 8 are below the cap of 10 when asked; the fourth finds 12 reserved.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store->admit(at(code, t + i * 61, 4, 10, 100)), Admission::admitted) << i;
    EXPECT_EQ(store->admit(at(code, t + 200, 4, 10, 100)), Admission::daily_limit);
    EXPECT_EQ(store->day_use(code, day).reserved, 12);

    // Settling replaces an estimate by the real cost and frees the difference.
    store->settle(code, day, 4, 1);
    store->settle(code, day, 4, 0);
    // Of the 12 reserved, two estimates of 4 were settled at 1 and 0, leaving 1 booked and 4
    // reserved; both settlements count as calls, the free one included.
    DayUse use = store->day_use(code, day);
    EXPECT_EQ(use.booked, 1);
    EXPECT_EQ(use.reserved, 4);
    EXPECT_EQ(use.calls, 2);
    // 1 booked + 4 reserved, then 9: both below the cap; 13 is not.
    EXPECT_EQ(store->admit(at(code, t + 300, 4, 10, 100)), Admission::admitted);
    EXPECT_EQ(store->admit(at(code, t + 301, 4, 10, 100)), Admission::admitted);
    EXPECT_EQ(store->admit(at(code, t + 302, 4, 10, 100)), Admission::daily_limit);

    // The cap is each holder's own, and a new UTC day starts from nothing.
    EXPECT_EQ(store->admit(at(other, t, 4, 10, 100)), Admission::admitted);
    // One day and 5 s later, in the next UTC day's bucket, where this code has nothing reserved
    // yet.
    const double next = DAY1 + 86400 + 5;
    EXPECT_EQ(store->admit(at(code, next, 4, 10, 100)), Admission::admitted);
    EXPECT_EQ(store->day_use(code, utc_day(next)).reserved, 4);
    // The earlier day's booking stays in its own day.
    EXPECT_EQ(store->day_use(code, day).booked, 1);
    // A cap of nothing admits nothing.
    EXPECT_EQ(store->admit(at(other, next, 1, 0, 100)), Admission::daily_limit);
}

// Caps go through usd_to_nanos here, so 2.5 USD is stored as 2,500,000,000 units.
TEST_P(RelayStoreTest, TeamsCodesMembersAndListsRoundTrip) {
    int64_t a = store->add_team("alpha", usd_to_nanos(2.5), DAY1);
    int64_t b = store->add_team("beta", usd_to_nanos(1), DAY1);
    // Team names are unique: a duplicate throws RelayStoreError instead of returning an id.
    EXPECT_THROW(store->add_team("alpha", 1, DAY1), RelayStoreError);
    ASSERT_TRUE(store->team("alpha"));
    EXPECT_EQ(store->team("alpha")->cap, 2'500'000'000);
    EXPECT_FALSE(store->team("gamma"));
    EXPECT_EQ(store->teams().size(), 2u);

    int64_t ann = new_code(a, "ann", true);
    int64_t bob = new_code(a, "bob");
    int64_t cid = new_code(b, "cid");
    auto row = store->code_by_hash("hash-of-ann");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, ann);
    EXPECT_EQ(row->team, "alpha");
    EXPECT_TRUE(row->admin);
    EXPECT_FALSE(row->disabled);
    EXPECT_EQ(row->cap, 2'500'000'000);
    EXPECT_FALSE(store->code_by_hash("hash-of-nobody"));

    EXPECT_TRUE(store->disable_code(bob));
    EXPECT_FALSE(store->disable_code(9999));
    EXPECT_TRUE(store->code_by_id(bob)->disabled);

    const std::string day = utc_day(DAY1);
    ASSERT_EQ(store->admit(at(ann, DAY1, 7, 100, 10)), Admission::admitted);
    store->settle(ann, day, 7, 5);
    // members lists a team's codes with their use on the given day, ann before bob as they were
    // created; a disabled code is still listed, with zero use.
    auto members = store->members(a, day);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].code.holder, "ann");
    EXPECT_EQ(members[0].use.booked, 5);
    EXPECT_EQ(members[0].use.calls, 1);
    EXPECT_EQ(members[1].code.holder, "bob");
    EXPECT_TRUE(members[1].code.disabled);
    EXPECT_EQ(members[1].use.booked, 0);
    EXPECT_EQ(store->members(b, day).size(), 1u);
    EXPECT_EQ(store->members(b, day)[0].code.id, cid);

    // A team that never had lists gets two empty arrays and no update time.
    TeamLists empty = store->lists(a);
    EXPECT_EQ(empty.dictionary, Json::array());
    EXPECT_EQ(empty.snippets, Json::array());
    EXPECT_FALSE(empty.updated);
    // Non-ASCII text, quotes and a newline check that the lists come back unchanged from storage.
    Json dict = Json::array({Json{{"phrase", "kw\u00f6rk"}, {"replacement", "Kwork \"GmbH\""}}});
    Json snips = Json::array({Json{{"trigger", "sig"}, {"text", "Best,\nAnn"}}});
    store->set_lists(a, dict, snips, DAY1 + 0.25);
    TeamLists got = store->lists(a);
    EXPECT_EQ(got.dictionary, dict);
    EXPECT_EQ(got.snippets, snips);
    EXPECT_DOUBLE_EQ(*got.updated, DAY1 + 0.25);
    EXPECT_EQ(store->lists(b).dictionary, Json::array());
}

TEST_P(RelayStoreTest, ConcurrentAdmissionsNeverPassTheCap) {
    // Two store instances stand for two relays sharing one database.
    auto second = open_relay_store(where);
    int64_t team = store->add_team("t", 1000, DAY1);
    int64_t code = new_code(team, "ann");
    const double t = DAY1 + 50;
    std::atomic<int> admitted{0}, limited{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            RelayStore& s = i % 2 ? *second : *store;
            for (int k = 0; k < 40; ++k) {
                switch (s.admit(at(code, t, 7, 1000, 100000))) {
                    case Admission::admitted: ++admitted; break;
                    case Admission::daily_limit: ++limited; break;
                    default: ++other; break;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // 0, 7, ..., 994 are below 1000 when asked: exactly 143 admissions.
    EXPECT_EQ(admitted.load(), 143);
    EXPECT_EQ(limited.load(), 320 - 143);
    EXPECT_EQ(other.load(), 0);
    // 143 * 7 = 1001 units reserved: the last admission, asked at 994, passes because the cap is
    // compared before the estimate is added.
    EXPECT_EQ(store->day_use(code, utc_day(t)).reserved, 143 * 7);
}

INSTANTIATE_TEST_SUITE_P(Backends, RelayStoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// Negative and NaN amounts both convert to 0, and 0.00042 USD becomes 420,000 units.
TEST(RelayMoney, DollarsAndDaysConvertExactly) {
    EXPECT_EQ(usd_to_nanos(0.00042), 420'000);
    EXPECT_EQ(usd_to_nanos(-1), 0);
    EXPECT_EQ(usd_to_nanos(std::nan("")), 0);
    EXPECT_DOUBLE_EQ(nanos_to_usd(1'500'000'000), 1.5);
    EXPECT_EQ(utc_day(DAY1), "2026-12-15");
    EXPECT_EQ(utc_day(DAY1 - 0.5), "2026-12-14");
}

}  // namespace
}  // namespace relay
