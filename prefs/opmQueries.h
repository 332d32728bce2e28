#pragma once

#include <string>
#include <vector>

#include "prefs/OpdStatus.h"

class SQLStatementCache;
struct sqlite3;

// One row of opm_data as read back; a field stays empty unless a column of
// its name was delivered.
struct opmData {
  std::string domain;
  std::string subDomain;
  std::string key;
  std::string value;
};

// Each statement runner retries while SQLite answers busy: six runs, each
// followed by a 0.5 s wait, on top of the connection's busy timeout; then
// kOpdErrBusy. Failures are logged at WARN under "OPM" with the statement
// text (values are bound, so they never appear in it).

// Runs a fixed statement (no values) through sqlite3_exec; with `result` set,
// the last column of the last row is left in it. Null `db` or `sql`: 10.
OpdStatus executeGeneralSQLQuery(sqlite3* db, const char* sql, std::string* result);
// Runs `sql` with `values` bound to its "?" parameters in order. With
// `statements` (the connection's cache) the statement is compiled once per
// connection; without, for this run only.
OpdStatus executeBoundSQLQuery(sqlite3* db, const char* sql, const std::vector<std::string>& values,
                               SQLStatementCache* statements = nullptr);
// Runs `sql` with `values` bound and appends one opmData per row to `records`
// (nothing on failure). Null `db`, `sql` or `records`: 10. `statements` as
// for executeBoundSQLQuery.
OpdStatus executeOpmDataSQLQuery(sqlite3* db, const char* sql,
                                 const std::vector<std::string>& values,
                                 std::vector<opmData>* records,
                                 SQLStatementCache* statements = nullptr);

// Row callbacks in sqlite3_exec's shape; both answer 0. The first leaves each
// column's value (NULL as "") in the std::string at `result`; the second
// appends an opmData with the columns named domain, subDomain, key and value
// to the std::vector<opmData> at `records`, skipping rows with none of them.
int sqlValueStringCallback(void* result, int count, char** values, char** names);
int sqlOpmDataCallback(void* records, int count, char** values, char** names);

// Appends "WHERE <column> = ? AND ..." for each non-empty field, in the order
// domain, subDomain, key, to `query`, and the fields to `values`; nothing when
// all three are empty.
void createWhereClause(const std::string& domain, const std::string& subDomain,
                       const std::string& key, std::string& query,
                       std::vector<std::string>& values);
