/*
 * Runs each store operation on a fresh connection to history.db in `folder`, with the one-time
 * file preparation done before anything else. write_one and read_records wrap a single statement
 * in a write or read transaction of its own and bind parameters in order from index 1. A throw
 * before commit leaves the Transaction to roll back.
 */
#include "data/store_operation.h"

namespace fs = std::filesystem;

namespace store_detail {

Connection open_store(const fs::path& folder, Preparation& preparation) {
    fs::create_directories(folder);
    Connection conn(folder / "history.db");
    // Runs right after opening, so the schema exists before the caller prepares any statement.
    prepare_once(conn, preparation);
    return conn;
}

void write_one(const fs::path& folder, Preparation& preparation, std::string_view sql,
               std::initializer_list<Json> params) {
    Connection conn = open_store(folder, preparation);
    Transaction tx(conn, Transaction::write);
    Statement st = conn.prepare(sql);
    int index = 1;
    for (const Json& p : params) st.bind(index++, p);
    st.run();
    tx.commit();
}

Json read_records(const fs::path& folder, Preparation& preparation, std::string_view sql,
                  Json (*record)(const Statement&), std::initializer_list<Json> params) {
    Connection conn = open_store(folder, preparation);
    Transaction tx(conn, Transaction::read);
    Statement st = conn.prepare(sql);
    int index = 1;
    for (const Json& p : params) st.bind(index++, p);
    Json list = Json::array();
    while (st.step()) list.push_back(record(st));
    tx.commit();
    return list;
}

}  // namespace store_detail
