/*
 * Helpers shared by both store back ends: conversion between dollars and nanodollars, the UTC day
 * label used for the daily cap, and the choice of back end from the store address.
 */
#include "relay/relay_store.h"

#include <cmath>
#include <ctime>

#include "relay/postgres_store.h"
#include "relay/sqlite_store.h"
#include "util/text.h"

namespace relay {

Nanos usd_to_nanos(double usd) {
    // Non-finite, zero and negative amounts all become 0; any other amount rounds to the nearest
    // nanodollar, so 1.25 becomes 1250000000.
    if (!std::isfinite(usd) || usd <= 0) return 0;
    return static_cast<Nanos>(std::llround(usd * 1e9));
}

double nanos_to_usd(Nanos n) { return static_cast<double>(n) / 1e9; }

std::string utc_day(double wall_seconds) {
    std::time_t t = static_cast<std::time_t>(std::floor(wall_seconds));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

bool is_postgres_address(const std::string& where) {
    return starts_with(where, "postgres://") || starts_with(where, "postgresql://");
}

std::unique_ptr<RelayStore> open_relay_store(const std::string& where) {
    if (is_postgres_address(where)) return std::make_unique<PostgresStore>(where);
    return std::make_unique<SqliteStore>(where);
}

}  // namespace relay
