/*
 * Runs SQL against an SQLite connection for the OPM preference store and turns result rows into a
 * string or into opmData records. Fixed statements go straight to sqlite3_exec. Statements with
 * values go from RunBound through RetryWhileBusy to RunBoundOnce, which takes a prepared statement
 * from a SQLStatementCache, binds the values, hands each row to a callback through StepRows and
 * releases the statement. The public runners check their arguments, map the final SQLite code to
 * an OpdStatus and log failures. createWhereClause builds the WHERE text and the value list that
 * the bound runners take.
 */
#include "prefs/opmQueries.h"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "foundation/logging/Logger.h"
#include "prefs/SQLStatementCache.h"

namespace {

constexpr char kComponent[] = "OPM";
constexpr int kBusyRuns = 6;
constexpr auto kBusyWait = std::chrono::milliseconds(500);

using RowCallback = int (*)(void*, int, char**, char**);

Logger* Log() { return Logger::getInstance(); }

// Runs `run` until it answers something other than busy, at most kBusyRuns
// times, waiting after each busy answer.
template <typename Run>
int RetryWhileBusy(Run run) {
  for (int attempt = 0; attempt < kBusyRuns; ++attempt) {
    const int code = run();
    if (code != SQLITE_BUSY) return code;
    // The wait also follows the last busy answer, so six busy runs wait 6 × 500 ms = 3 s before
    // SQLITE_BUSY is returned.
    std::this_thread::sleep_for(kBusyWait);
  }
  return SQLITE_BUSY;
}

// Steps a prepared statement to its end, handing each row to `callback` as
// sqlite3_exec would.
int StepRows(sqlite3_stmt* statement, RowCallback callback, void* argument) {
  int code = SQLITE_OK;
  // Both arrays are reused from row to row and only resized, so a steady column count causes no
  // reallocation.
  std::vector<char*> values;
  std::vector<char*> names;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    // Without a callback the statement is still stepped to SQLITE_DONE, so statements with side
    // effects run in full.
    if (callback == nullptr) continue;
    const int count = sqlite3_column_count(statement);
    values.resize(static_cast<size_t>(count));
    names.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      // SQL NULL comes back as a null pointer. These pointers stay valid only until the next step,
      // so callbacks must copy what they keep, as both callbacks here do by assigning to
      // std::string.
      values[i] =
          reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(statement, i)));
      names[i] = const_cast<char*>(sqlite3_column_name(statement, i));
    }
    callback(argument, count, values.data(), names.data());
  }
  // SQLITE_DONE becomes SQLITE_OK, matching sqlite3_exec. Any other code, SQLITE_BUSY included,
  // goes up to the retry loop.
  return code == SQLITE_DONE ? SQLITE_OK : code;
}

// One run of `sql` with `values` bound, on a statement from `statements`.
int RunBoundOnce(sqlite3* db, const char* sql, const std::vector<std::string>& values,
                 RowCallback callback, void* argument, SQLStatementCache& statements) {
  int code = SQLITE_OK;
  // acquire reports failure through `code`, which skips binding and stepping, but release is still
  // reached on every path.
  sqlite3_stmt* statement = statements.acquire(db, sql, code);
  for (size_t i = 0; code == SQLITE_OK && i < values.size(); ++i) {
    // Parameters are 1-based, so values[0] binds to "?" number 1. SQLITE_STATIC makes SQLite use
    // the caller's bytes without copying, so `values` must stay unchanged until release. A string
    // longer than INT_MAX cannot be expressed in bind's int length and answers SQLITE_TOOBIG.
    code = values[i].size() > static_cast<size_t>(INT_MAX)
               ? SQLITE_TOOBIG
               : sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].data(),
                                   static_cast<int>(values[i].size()), SQLITE_STATIC);
  }
  if (code == SQLITE_OK) code = StepRows(statement, callback, argument);
  statements.release(statement);
  return code;
}

// Runs `sql` until it answers something other than busy, on the connection's
// statements when given, else on statements of this call only.
int RunBound(sqlite3* db, const char* sql, const std::vector<std::string>& values,
             RowCallback callback, std::vector<opmData>* rows, SQLStatementCache* statements) {
  // This local cache lives only for this call and serves when no connection cache is given.
  SQLStatementCache uncached(0);
  SQLStatementCache& used = statements != nullptr ? *statements : uncached;
  return RetryWhileBusy([&] {
    if (rows != nullptr) rows->clear();  // a busy run may have delivered part of its rows
    return RunBoundOnce(db, sql, values, callback, rows, used);
  });
}

// `format` must take the code with %d first and the message with %s second.
void LogFailure(sqlite3* db, const char* format, int code, const char* sql) {
  Log()->logWarn(kComponent, format, code, sqlite3_errmsg(db));
  Log()->logWarn(kComponent, "Sql Query Failed %s.", sql);
}

}  // namespace

OpdStatus executeGeneralSQLQuery(sqlite3* db, const char* sql, std::string* result) {
  if (db == nullptr || sql == nullptr) return kOpdErrInvalidArgs;
  const int code = RetryWhileBusy(
      [&] { return sqlite3_exec(db, sql, sqlValueStringCallback, result, nullptr); });
  if (code == SQLITE_OK) return kOpdSuccess;
  LogFailure(db, "Error could not executeGeneralSQLQuery. error :%d errorMsg: %s", code, sql);
  return OpdStatusFromSQLite(code);
}

OpdStatus executeBoundSQLQuery(sqlite3* db, const char* sql, const std::vector<std::string>& values,
                               SQLStatementCache* statements) {
  if (db == nullptr || sql == nullptr) return kOpdErrInvalidArgs;
  const int code = RunBound(db, sql, values, nullptr, nullptr, statements);
  if (code == SQLITE_OK) return kOpdSuccess;
  LogFailure(db, "Error could not executeGeneralSQLQuery. error :%d errorMsg: %s", code, sql);
  return OpdStatusFromSQLite(code);
}

OpdStatus executeOpmDataSQLQuery(sqlite3* db, const char* sql,
                                 const std::vector<std::string>& values,
                                 std::vector<opmData>* records, SQLStatementCache* statements) {
  if (db == nullptr || sql == nullptr || records == nullptr) {
    Log()->logWarn(kComponent, "Invalid arguments to executeOpmDataSQLQuery");
    return kOpdErrInvalidArgs;
  }
  // Rows go to a local vector first, so a failed run leaves `records` untouched and the per-run
  // clear in RunBound never erases records the caller already held.
  std::vector<opmData> rows;
  const int code = RunBound(db, sql, values, sqlOpmDataCallback, &rows, statements);
  if (code != SQLITE_OK) {
    LogFailure(db, "Error could not executeGeneralSQLQuery. error :%d errorMsg:%s", code, sql);
    return OpdStatusFromSQLite(code);
  }
  // An empty `records` takes the rows by swap; otherwise the rows are moved onto its end.
  if (records->empty()) {
    records->swap(rows);
  } else {
    records->insert(records->end(), std::make_move_iterator(rows.begin()),
                    std::make_move_iterator(rows.end()));
  }
  return kOpdSuccess;
}

int sqlValueStringCallback(void* result, int count, char** values, char** /*names*/) {
  if (result == nullptr || count < 1 || values == nullptr) return 0;
  auto* text = static_cast<std::string*>(result);
  for (int i = 0; i < count; ++i) *text = values[i] != nullptr ? values[i] : "";
  return 0;
}

int sqlOpmDataCallback(void* records, int count, char** values, char** names) {
  // A row whose first column is NULL is dropped whole, even when later columns match.
  if (records == nullptr || names == nullptr || names[0] == nullptr || values == nullptr ||
      values[0] == nullptr) {
    Log()->logWarn(kComponent, "Invalid arguments to sqlOpmDataCallback");
    return 0;
  }
  opmData record;
  bool copied = false;
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr || values[i] == nullptr) continue;
    std::string* field = nullptr;
    // Names must match exactly, case included. Other columns are ignored, and a repeated name
    // keeps its last value.
    if (std::strcmp(names[i], "domain") == 0) field = &record.domain;
    if (std::strcmp(names[i], "subDomain") == 0) field = &record.subDomain;
    if (std::strcmp(names[i], "key") == 0) field = &record.key;
    if (std::strcmp(names[i], "value") == 0) field = &record.value;
    if (field == nullptr) continue;
    *field = values[i];
    copied = true;
  }
  if (copied) static_cast<std::vector<opmData>*>(records)->push_back(std::move(record));
  return 0;
}

void createWhereClause(const std::string& domain, const std::string& subDomain,
                       const std::string& key, std::string& query,
                       std::vector<std::string>& values) {
  if (domain.empty() && subDomain.empty() && key.empty()) {
    Log()->logDebug(kComponent,
                    "since all where clauses are empty, not required to create where clause");
    return;
  }
  // This fixed order sets the order of the "?" parameters, which must match the order of `values`.
  const std::pair<const char*, const std::string*> fields[] = {
      {"domain", &domain}, {"subDomain", &subDomain}, {"key", &key}};
  query += "WHERE ";
  for (const auto& field : fields) {
    if (field.second->empty()) continue;
    query += field.first;
    query += " = ? AND ";
    values.push_back(*field.second);
  }
  // At least one field was non-empty, so at least one " AND " was appended. With domain "D" and
  // key "K" the text becomes "WHERE domain = ? AND key = ?" and `values` gains {"D", "K"}.
  query.erase(query.size() - 5);  // the trailing " AND "
}
