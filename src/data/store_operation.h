#pragma once
// How an operation of the store reaches the file: a connection of its own, the file
// prepared once, one transaction.
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "data/store_db.h"
#include "data/store_schema.h"
#include "util/json.h"

namespace store_detail {

// An operation's connection to `folder`/history.db: the folder created when missing,
// the file prepared once.
Connection open_store(const std::filesystem::path& folder, Preparation& preparation);

// An operation made of one statement that returns no rows, in a write transaction of
// its own; `params` are bound in order.
void write_one(const std::filesystem::path& folder, Preparation& preparation, std::string_view sql,
               std::initializer_list<Json> params);

// Every row of one query, in a read transaction of its own, as records; `params` are
// bound in order.
Json read_records(const std::filesystem::path& folder, Preparation& preparation, std::string_view sql,
                  Json (*record)(const Statement&), std::initializer_list<Json> params = {});

}  // namespace store_detail
