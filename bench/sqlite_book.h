// The SQLite peer of the benchmarks' phone book: a table (name TEXT,
// phone TEXT) filled with the same entries in one transaction.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "phone_book_data.h"

namespace ds::bench {

// Creates `table` in `db` and inserts `entries`. `nameText` turns a stored
// (Windows-1251) name into the text SQLite receives; without it the bytes go
// in as they are.
inline void FillSqliteBook(sqlite3* db, const char* table, const std::vector<Entry>& entries,
                           std::string (*nameText)(const std::string&) = nullptr) {
  const std::string create = std::string("CREATE TABLE ") + table + "(name TEXT, phone TEXT); BEGIN";
  const std::string insertSql = std::string("INSERT INTO ") + table + " VALUES(?, ?)";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, insertSql.c_str(), -1, &insert, nullptr);
  for (const Entry& entry : entries) {
    const std::string name = nameText != nullptr ? nameText(entry.name) : entry.name;
    sqlite3_bind_text(insert, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, entry.phone.data(), int(entry.phone.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace ds::bench
