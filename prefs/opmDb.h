#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "prefs/OpdStatus.h"
#include "prefs/SQLStatementCache.h"
#include "prefs/opmQueries.h"

struct sqlite3;

// One connection to the preferences database "opm.db": schema creation and
// version check, stores, reads and deletes of opm_data rows (every value
// bound, never pasted into the SQL), and recovery of a damaged or read-only
// file. Used by one thread at a time. Every failure answers an OpdStatus and
// is logged under "OPM"; nothing is thrown.
//
// Stored data is lost only where a file is replaced: a file SQLite reports as
// damaged or not a database (kOpdErrCorrupt), and, once per process, a file
// that refuses a store as read-only. A busy, unreadable or failing store
// answers its status and keeps its data.
class opmDb {
 public:
  opmDb() = default;
  ~opmDb();
  opmDb(const opmDb&) = delete;
  opmDb& operator=(const opmDb&) = delete;

  // Opens `path`, creating the file (and its folders) when missing and
  // replacing it when damaged. An existing file's mode is first reset to 0644.
  [[nodiscard]] OpdStatus opd_openSession(const std::string& path);
  [[nodiscard]] OpdStatus opd_initDbWithPath(const std::string& path, bool createIfMissing);
  OpdStatus opd_createUpdateDb();
  OpdStatus opd_createOPDSchema();
  OpdStatus opd_updateOPDSchema();
  // Missing rows leave their text empty.
  OpdStatus opd_getOpdSchemaVersion(std::string& schemaVersion, std::string& compatibilityVersion);

  OpdStatus opd_beginTransaction(const std::string& name);
  OpdStatus opd_rollbackTransaction(const std::string& name);
  OpdStatus opd_endTransaction(const std::string& name);
  // Runs `keyword` followed by the name in double quotes; a name holding a
  // double quote is refused (kOpdErrInvalidArgs).
  OpdStatus executeTransaction(const std::string& keyword, const std::string& name);

  // Stores or replaces one row in its own transaction; `value` may be empty.
  [[nodiscard]] OpdStatus opd_setValueWithFields(const std::string& domain,
                                                 const std::string& subDomain,
                                                 const std::string& key, const std::string& value);
  // Appends the rows matching the non-empty fields (all rows when all three
  // are empty). `columns` are names of opm_data columns: domain, subDomain,
  // key, value; anything else is refused.
  [[nodiscard]] OpdStatus opd_getRecordsWithFields(const std::vector<std::string>& columns,
                                                   const std::string& domain,
                                                   const std::string& subDomain,
                                                   const std::string& key,
                                                   std::vector<opmData>& records);
  // An empty key removes every key of the domain and subDomain.
  OpdStatus opd_deleteRecordWithFields(const std::string& domain, const std::string& subDomain,
                                       const std::string& key);
  // Stores and deletes a dummy row; the store alone decides the result.
  OpdStatus opd_checkDBfileWriteable();
  // Closes, deletes and recreates the file; when it cannot be deleted the
  // recreation is left pending for opd_consumeRecreatedDB.
  OpdStatus opd_tryDBDeleteRecreate();
  OpdStatus opd_consumeRecreatedDB();
  OpdStatus opd_closeSession();
  // Encrypts `plain` (a C text) under the first of the process-wide keys
  // that is set: upper-case hexadecimal in `encrypted` on success.
  OpdStatus opd_tryEncrypting(const char*& plain, std::string& encrypted);
  bool opd_isInitialized() const { return connection_ != nullptr; }

  // True until the first permission recovery of the process, which clears it
  // in one atomic step so that the recovery runs at most once per process.
  static std::atomic<bool> m_RecreateFileOnPermIssue;

 private:
  OpdStatus recoverFromPermissionIssue();
  // Ends the transaction of a store or delete; a failed end is rolled back so
  // that the connection is not left inside it.
  OpdStatus finishSetTransaction(const char* function);
  // Finalizes the kept statements, then closes the connection once.
  int closeConnection();
  // The SELECT text of a read of `columns` by the non-empty fields, and those
  // fields in `values`; kept, so that reads alike do not build it again.
  const std::string& selectText(const std::vector<std::string>& columns, const std::string& domain,
                                const std::string& subDomain, const std::string& key,
                                std::vector<std::string>& values);

  sqlite3* connection_ = nullptr;  // null while no connection is open
  SQLStatementCache statements_;   // of connection_; emptied before it is closed
  std::string path_;               // recorded by a successful initialisation
  bool recreatePending_ = false;
  // The last read's text, its columns and its non-empty fields (bit 0 domain,
  // 1 subDomain, 2 key; -1 before the first read).
  std::string selectText_;
  std::vector<std::string> selectColumns_;
  int selectFields_ = -1;
};
