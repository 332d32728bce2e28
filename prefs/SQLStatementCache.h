#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The prepared statements of one SQLite connection, kept by their SQL text so
// that a statement run again is not compiled again. Used by one thread at a
// time, with one connection: clear() must run before that connection is
// closed (SQLite refuses to close a connection that still has statements)
// and before another connection is used.
class SQLStatementCache {
 public:
  // At most `capacity` statements are kept; 0 keeps none, so that every
  // statement is prepared for its run and finalized after it.
  explicit SQLStatementCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  ~SQLStatementCache();  // clear()
  SQLStatementCache(const SQLStatementCache&) = delete;
  SQLStatementCache& operator=(const SQLStatementCache&) = delete;

  // A statement for `sql` on `db`, ready to be bound and stepped: the one kept
  // for that text when it is not in use, else a fresh one (kept while there is
  // room and none is kept for the text). Null, with the SQLite code in `code`,
  // when `sql` cannot be prepared. Every statement acquired is handed back
  // with release().
  sqlite3_stmt* acquire(sqlite3* db, const char* sql, int& code);
  // Resets a kept statement (ending its read or write, so it holds no lock)
  // and clears its bindings; finalizes any other.
  void release(sqlite3_stmt* statement);
  // Finalizes every kept statement.
  void clear();

  static constexpr size_t kDefaultCapacity = 16;

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };

  Entry* find(sqlite3_stmt* statement);

  size_t capacity_;
  sqlite3* db_ = nullptr;  // the connection of the kept statements
  std::vector<Entry> entries_;
};
