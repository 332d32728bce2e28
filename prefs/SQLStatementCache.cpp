/*
 * Keeps prepared statements by SQL text for one connection and lends each to one user at a time
 * through acquire and release; statements it does not keep are finalized on release.
 */
#include "prefs/SQLStatementCache.h"

#include <sqlite3.h>

SQLStatementCache::~SQLStatementCache() { clear(); }

sqlite3_stmt* SQLStatementCache::acquire(sqlite3* db, const char* sql, int& code) {
  code = SQLITE_OK;
  // Kept statements belong to the old connection, so switching finalizes them first.
  if (db != db_) {
    clear();
    db_ = db;
  }
  bool kept = false;  // one statement is kept per text
  for (Entry& entry : entries_) {
    if (entry.sql != sql) continue;
    kept = true;
    // The kept statement is busy, so a fresh unkept one is prepared, as for nested use of the same
    // text.
    if (entry.inUse) break;
    entry.inUse = true;
    return entry.statement;
  }
  const bool keep = !kept && entries_.size() < capacity_;
  sqlite3_stmt* statement = nullptr;
  // Kept statements are prepared with the persistent hint, as they will be reused.
  code = sqlite3_prepare_v3(db, sql, -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  // A text holding no statement prepares to null, which is not kept.
  if (keep && statement != nullptr) entries_.push_back({sql, statement, true});
  return statement;
}

void SQLStatementCache::release(sqlite3_stmt* statement) {
  Entry* entry = find(statement);
  if (entry == nullptr) {
    sqlite3_finalize(statement);
    return;
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  entry->inUse = false;
}

void SQLStatementCache::clear() {
  for (Entry& entry : entries_) sqlite3_finalize(entry.statement);
  entries_.clear();
  db_ = nullptr;
}

SQLStatementCache::Entry* SQLStatementCache::find(sqlite3_stmt* statement) {
  if (statement == nullptr) return nullptr;
  for (Entry& entry : entries_) {
    if (entry.statement == statement) return &entry;
  }
  return nullptr;
}
