/*
 * Keeps one SQLite connection to a preferences store and runs every operation on it. Opening goes
 * through opd_openSession and then opd_initDbWithPath, which makes any missing folders and the
 * file, opens the connection and hands over to opd_createUpdateDb. That step creates the schema in
 * an empty file or checks the stored version. Stores and deletes each run inside the transaction
 * named by kSetTransaction and end through finishSetTransaction, while reads get their SELECT text
 * from selectText and bind the fields. Every call shares connection_ and statements_, statements_
 * must be emptied before connection_ closes, and path_ from the last successful open is the file
 * that the recovery paths delete and recreate.
 */
#include "prefs/opmDb.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "foundation/logging/Logger.h"
#include "foundation/logging/NativeFileUtils.h"
#include "foundation/utils/StringUtils.h"
#include "prefs/CryptEngine.h"
#include "prefs/OPMLibStruct.h"
#include "prefs/StoreFiles.h"

namespace {

constexpr char kComponent[] = "OPM";
// SQLite retries a locked database for up to this many milliseconds before a statement answers
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 2000;
// opd_closeSession tries at most this many closes and sleeps kBusyWait after each busy answer, so
// a connection that stays busy costs 6 × 0.5 s = 3 s before the close gives up.
constexpr int kCloseRuns = 6;
constexpr auto kBusyWait = std::chrono::milliseconds(500);
// opd_updateOPDSchema compares the stored versions against these. The insert statements below
// write '1' as literal text, so each must change together with its constant.
constexpr int kSchemaVersion = 1;
constexpr int kCompatibilityVersion = 1;

// executeTransaction puts these names in double quotes, so they may hold spaces but no double
// quote.
constexpr char kCreateTransaction[] = "CREATE DB";
constexpr char kSetTransaction[] = "setValueTransaction";
// Each keyword ends in a space because executeTransaction appends the quoted name directly: kBegin
// with "CREATE DB" gives BEGIN TRANSACTION "CREATE DB".
constexpr char kBegin[] = "BEGIN TRANSACTION ";
constexpr char kRollback[] = "ROLLBACK TRANSACTION ";
constexpr char kEnd[] = "END TRANSACTION ";

// The primary key over domain, subDomain and key is what lets kInsertValue replace an existing row
// instead of adding a second row for the same three fields.
constexpr char kCreateDataTable[] =
    "CREATE TABLE IF NOT EXISTS opm_data ( domain varchar(25), subDomain varchar(25), key "
    "varchar(100), value TEXT, PRIMARY KEY (domain, subDomain, key) );";
constexpr char kCreateMetaTable[] =
    "CREATE TABLE IF NOT EXISTS opm_meta ( key varchar(25), value TEXT, constraint pk PRIMARY "
    "KEY (key) )";
constexpr char kInsertSchemaVersion[] =
    "INSERT OR REPLACE INTO opm_meta (key,value) VALUES ('schema_version','1')";
constexpr char kInsertCompatibilityVersion[] =
    "INSERT OR REPLACE INTO opm_meta (key,value) VALUES ('schema_compatibility_version','1')";
constexpr char kSelectSchemaVersion[] = "SELECT value FROM opm_meta WHERE key='schema_version'";
constexpr char kSelectCompatibilityVersion[] =
    "SELECT value FROM opm_meta WHERE key='schema_compatibility_version'";
// The four placeholders are bound in the order domain, subDomain, key, value.
constexpr char kInsertValue[] =
    "INSERT OR REPLACE INTO opm_data (domain, subDomain, key, value) VALUES (?,?,?,?)";
// opd_deleteRecordWithFields appends " AND key=?" when a key is given.
constexpr char kDeleteValues[] = "DELETE FROM opm_data WHERE domain=? AND subDomain=?";

// Column names cannot be bound as values, so only the names listed here are allowed into the
// SELECT text that selectText builds.
constexpr const char* kDataColumns[] = {"domain", "subDomain", "key", "value"};

Logger* Log() { return Logger::getInstance(); }

// The folder part of a database path; false when the path names no folder
// (a bare file name, or "/").
bool FolderOfPath(const std::string& path, std::string& folder) {
  folder = path;
  // Succeeds only when utilRemoveFileSpec succeeds and leaves a non-empty text that differs from
  // the path; an unchanged text means nothing was removed.
  return utilRemoveFileSpec(folder) && !folder.empty() && folder != path;
}

// Exact, case-sensitive match against kDataColumns, so "Value" is refused.
bool IsDataColumn(const std::string& column) {
  for (const char* name : kDataColumns) {
    if (column == name) return true;
  }
  return false;
}

}  // namespace

// Shared by every opmDb object in the process; the first permission recovery clears it.
std::atomic<bool> opmDb::m_RecreateFileOnPermIssue{true};

opmDb::~opmDb() {
  // A destructor cannot report a status, so a failed close is dropped, and connection_ is cleared
  // either way.
  static_cast<void>(opd_closeSession());
  connection_ = nullptr;
}

OpdStatus opmDb::opd_openSession(const std::string& path) {
  // The path of the open connection is not compared, so a second call with any path keeps the
  // first connection.
  if (connection_ != nullptr) {
    Log()->logInfo(kComponent, "OPM db session is already initialized in opd_openSession");
    return kOpdSuccess;
  }
  // Whether the file exists decides createIfMissing: an existing file is opened as it is, and a
  // missing one is made.
  const bool exists = StoreFiles::RegularFileExists(path);
  // A failure to reset the mode is logged by the call and is not fatal.
  if (exists) static_cast<void>(setFileAttributesToDefault(path));
  const OpdStatus status = opd_initDbWithPath(path, !exists);
  // Only a damaged file is replaced; any other failure keeps the data.
  if (status != kOpdErrCorrupt) return status;
  // When the damaged file cannot be deleted, its kOpdErrCorrupt is the answer and no second
  // attempt is made.
  if (!utilDeleteFileIfExitsAtPath(path, false)) return status;
  Log()->logInfo(kComponent,
                 "Deleted opm.db file with incorrect permissions now recreating one with default "
                 "permissions");
  // The status of this second attempt is final; nothing retries after it.
  return opd_initDbWithPath(path, true);
}

OpdStatus opmDb::opd_initDbWithPath(const std::string& path, bool createIfMissing) {
  if (path.empty()) return kOpdErrInvalidArgs;
  if (!StoreFiles::RegularFileExists(path)) {
    if (!createIfMissing) {
      Log()->logWarn(kComponent, "OPM database is not present at path %s", path.c_str());
      return kOpdErrPath;
    }
    std::string folder;
    // For "Store/Sub/opm.db" this yields "Store/Sub". A bare file name gives no folder and fails
    // here, before anything is created.
    if (!FolderOfPath(path, folder)) {
      Log()->logError(kComponent, "Failed in removing db name from its path");
      return kOpdErrPath;
    }
    if (!utilCreateDirectoryPath(folder, false)) {
      Log()->logError(kComponent, "Failed in directory creation at path");
      return kOpdErrPath;
    }
    // Made here rather than by SQLite, so that a store made by root in a
    // user's home is that user's; a failure is SQLite's to report below.
    static_cast<void>(StoreFiles::CreateStoreFile(path));
  }
  sqlite3* handle = nullptr;
  // A link at the path is refused rather than followed.
  const int code =
      sqlite3_open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (code != SQLITE_OK) {
    // A handle can exist even after a failed open, and then it carries the detailed message;
    // without one, the generic text for the code is logged.
    Log()->logWarn(kComponent, "Failed in opening opm database error:%d  errorMsg:%s", code,
                   handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code));
    // The handle SQLite hands out after a failed open is released at once.
    sqlite3_close(handle);
    // A folder at the path answers SQLITE_CANTOPEN, which maps to kOpdErrAuth and deletes nothing.
    const OpdStatus status = OpdStatusFromSQLite(code);
    // Only a damaged file or one that is not a database is deleted here, so that opd_openSession's
    // retry can make a fresh one.
    if (status == kOpdErrCorrupt) static_cast<void>(utilDeleteFileIfExitsAtPath(path, false));
    return status;
  }
  // Set before the schema work because opd_createUpdateDb and every helper it calls refuse to run
  // while connection_ is null.
  connection_ = handle;
  // A failed timeout is only logged; SQLite's default is then to answer SQLITE_BUSY at once on a
  // lock.
  if (sqlite3_busy_timeout(connection_, kBusyTimeoutMs) != SQLITE_OK) {
    Log()->logWarn(kComponent, "Failed in setting timeout for the database");
  }
  const OpdStatus status = opd_createUpdateDb();
  if (status != kOpdSuccess) {
    // When this close fails, the handle stays in connection_, so the object still counts as
    // initialised even though the schema step failed.
    if (closeConnection() != SQLITE_OK) {
      Log()->logWarn(kComponent, "Failed in closing sqlite db in opd_initDbWithPath");
    } else {
      connection_ = nullptr;
    }
    if (status == kOpdErrCorrupt) static_cast<void>(utilDeleteFileIfExitsAtPath(path, false));
    return status;
  }
  // Recorded only after the schema step succeeds. recoverFromPermissionIssue,
  // opd_tryDBDeleteRecreate and opd_consumeRecreatedDB all reuse it.
  path_ = path;
  return kOpdSuccess;
}

OpdStatus opmDb::opd_createUpdateDb() {
  if (connection_ == nullptr) {
    Log()->logWarn(kComponent, "OPM db is not initialized in opd_createUpdateDb");
    return kOpdErrNotInitialized;
  }
  std::string count;
  // SQLite reads the file only at the first statement, so a file that is not a database first
  // answers SQLITE_NOTADB here, which maps to kOpdErrCorrupt.
  const OpdStatus status =
      executeGeneralSQLQuery(connection_, "select count(*) from sqlite_master", &count);
  if (status != kOpdSuccess) {
    Log()->logWarn(kComponent, "Failed in looking for opm_data table");
    // The statement's own status, so that the caller can tell a damaged file
    // from a busy or unreadable one.
    return status;
  }
  // A freshly made, empty file counts "0" and gets the schema. A file holding any table, index or
  // other schema object is treated as existing and only has its version checked.
  return count == "0" ? opd_createOPDSchema() : opd_updateOPDSchema();
}

OpdStatus opmDb::opd_createOPDSchema() {
  if (connection_ == nullptr) {
    Log()->logWarn(kComponent, "OPM db is not initialized in opd_createOPDSchema");
    return kOpdErrNotInitialized;
  }
  // Each statement is paired with its log message, and the loop stops at the first failure.
  const std::pair<const char*, const char*> steps[] = {
      {kCreateDataTable, "Failed in create opm_data table creation"},
      {kCreateMetaTable, "Failed in create opm_meta table creation"}};
  OpdStatus status = opd_beginTransaction(kCreateTransaction);
  if (status != kOpdSuccess) {
    Log()->logWarn(kComponent, "Failed in begin db create transaction");
    opd_rollbackTransaction(kCreateTransaction);
    return status;
  }
  for (const auto& step : steps) {
    status = executeGeneralSQLQuery(connection_, step.first, nullptr);
    if (status != kOpdSuccess) {
      Log()->logWarn(kComponent, "%s", step.second);
      opd_rollbackTransaction(kCreateTransaction);
      return status;
    }
  }
  // The compatibility row is written only when the schema_version row was written.
  status = executeGeneralSQLQuery(connection_, kInsertSchemaVersion, nullptr);
  if (status == kOpdSuccess) {
    status = executeGeneralSQLQuery(connection_, kInsertCompatibilityVersion, nullptr);
  }
  // After a rollback no transaction remains, so the END below fails and only logs; the returned
  // status is that of the statements, not of the END.
  if (status != kOpdSuccess) opd_rollbackTransaction(kCreateTransaction);
  if (opd_endTransaction(kCreateTransaction) != kOpdSuccess) {
    Log()->logWarn(kComponent, "Failed in end opm db creation");
  }
  return status;
}

OpdStatus opmDb::opd_updateOPDSchema() {
  if (connection_ == nullptr) {
    Log()->logWarn(kComponent, "OPM db is not initialized in opd_updateOPDSchema");
    return kOpdErrNotInitialized;
  }
  std::string schemaVersion, compatibilityVersion;
  const OpdStatus status = opd_getOpdSchemaVersion(schemaVersion, compatibilityVersion);
  if (status != kOpdSuccess) {
    Log()->logWarn(kComponent, "Failed in retreiving the current db version");
    return status;
  }
  // Both branches return success, so a lower, missing or non-numeric stored version still opens;
  // only the log line differs.
  if (StringUtils::NativeStringToInt(schemaVersion) >= kSchemaVersion &&
      StringUtils::NativeStringToInt(compatibilityVersion) >= kCompatibilityVersion) {
    Log()->logInfo(kComponent,
                   "Schema version and schema compatibility version are same or greater than "
                   "current\n");
  } else {
    Log()->logInfo(kComponent,
                   "Db version is less than the version expected by library, functionality not "
                   "implemented yet");
  }
  return kOpdSuccess;
}

OpdStatus opmDb::opd_getOpdSchemaVersion(std::string& schemaVersion,
                                         std::string& compatibilityVersion) {
  if (connection_ == nullptr) {
    Log()->logWarn(kComponent, "OPM db is not initialized in opd_getOpdSchemaVersion");
    return kOpdErrNotInitialized;
  }
  const OpdStatus status =
      executeGeneralSQLQuery(connection_, kSelectSchemaVersion, &schemaVersion);
  // The compatibility version is read only after the schema version was read.
  if (status != kOpdSuccess) return status;
  return executeGeneralSQLQuery(connection_, kSelectCompatibilityVersion, &compatibilityVersion);
}

OpdStatus opmDb::opd_beginTransaction(const std::string& name) {
  return executeTransaction(kBegin, name);
}

OpdStatus opmDb::opd_rollbackTransaction(const std::string& name) {
  return executeTransaction(kRollback, name);
}

OpdStatus opmDb::opd_endTransaction(const std::string& name) {
  return executeTransaction(kEnd, name);
}

OpdStatus opmDb::executeTransaction(const std::string& keyword, const std::string& name) {
  if (connection_ == nullptr) {
    Log()->logWarn(kComponent, "OPM db is not initialized in opd_beginTransaction");
    return kOpdErrNotInitialized;
  }
  // The name is pasted between double quotes, so a quote inside it would end the name early.
  // Refusing such a name keeps the statement to that one name.
  if (keyword.empty() || name.empty() || name.find('"') != std::string::npos) {
    Log()->logWarn(kComponent, "Invalid arguments to opd begin transaction");
    return kOpdErrInvalidArgs;
  }
  const std::string statement = keyword + "\"" + name + "\"";
  // The three public transaction calls differ only in the keyword passed here.
  return executeGeneralSQLQuery(connection_, statement.c_str(), nullptr);
}

OpdStatus opmDb::opd_setValueWithFields(const std::string& domain, const std::string& subDomain,
                                        const std::string& key, const std::string& value) {
  if (connection_ == nullptr) {
    Log()->logWarn(kComponent, "OPM db is not initialized in opd_setValueWithFields");
    return kOpdErrNotInitialized;
  }
  // The value may be empty; the three key fields may not.
  if (domain.empty() || subDomain.empty() || key.empty()) {
    Log()->logWarn(kComponent, "Invalid arguments to opd_setValueWithFields");
    return kOpdErrInvalidArgs;
  }
  // BEGIN without a mode takes no lock, so a store that another connection blocks fails at the
  // insert below, not here.
  OpdStatus status = opd_beginTransaction(kSetTransaction);
  if (status != kOpdSuccess) {
    Log()->logError(kComponent,
                    "Failed in begin set transaction in opd_setValueWithFields with error as : %d",
                    status);
    // A failed begin answers kOpdErrTransaction; the underlying status is only logged.
    return kOpdErrTransaction;
  }
  status = executeBoundSQLQuery(connection_, kInsertValue, {domain, subDomain, key, value},
                                &statements_);
  // The && leaves the flag untouched by any other failure. exchange(false) lets only the first
  // kOpdErrAuth in the process recover; later ones fall through to the rollback below and answer
  // kOpdErrAuth.
  if (status == kOpdErrAuth && m_RecreateFileOnPermIssue.exchange(false)) {
    return recoverFromPermissionIssue();
  }
  if (status != kOpdSuccess) {
    Log()->logError(kComponent,
                    "Failed in setting value for key in opd_setValueWithFields with error as : %d",
                    status);
    // The rollback leaves the connection outside any transaction, so the next store can begin
    // again.
    if (opd_rollbackTransaction(kSetTransaction) != kOpdSuccess) {
      Log()->logError(kComponent, "Failed in rollback set transaction in opd_setValueWithFields");
    }
    return status;
  }
  return finishSetTransaction("opd_setValueWithFields");
}

OpdStatus opmDb::recoverFromPermissionIssue() {
  Log()->logInfo(kComponent, "Permission issue while setting value in database");
  opd_rollbackTransaction(kSetTransaction);
  // The connection is closed once, without the retries of opd_closeSession; if that close fails,
  // connection_ keeps the open handle.
  if (closeConnection() != SQLITE_OK) {
    Log()->logError(kComponent, "Failed in closing the database");
    return kOpdErrAuth;
  }
  connection_ = nullptr;
  const std::string path = path_;
  // If the file cannot be deleted, connection_ stays null, so later calls answer
  // kOpdErrNotInitialized until the store is opened again.
  if (utilDeleteFileIfExitsAtPath(path, false)) {
    Log()->logInfo(kComponent,
                   "Deleted opm.db file with incorrect permissions now recreating one with "
                   "default permissions");
    // The status of the recreation is dropped. kOpdErrAuth is answered either way, so the caller's
    // next store shows whether the recreation worked.
    static_cast<void>(opd_initDbWithPath(path, true));
  } else {
    Log()->logError(kComponent, "Failed in deleting the database file");
  }
  // The caller stores once more on the recreated file.
  return kOpdErrAuth;
}

int opmDb::closeConnection() {
  // SQLite will not close a connection that still has unfinalised prepared statements and answers
  // SQLITE_BUSY instead, so the cache is emptied first, even when the close then fails.
  statements_.clear();
  return sqlite3_close(connection_);
}

OpdStatus opmDb::finishSetTransaction(const char* function) {
  const OpdStatus status = opd_endTransaction(kSetTransaction);
  if (status == kOpdSuccess) return kOpdSuccess;
  Log()->logError(kComponent, "Failed in end set transaction in %s with error: %d", function,
                  status);
  // A failed END leaves the transaction open, so it is rolled back, and the caller sees
  // kOpdErrTransaction rather than the underlying status.
  opd_rollbackTransaction(kSetTransaction);
  return kOpdErrTransaction;
}

OpdStatus opmDb::opd_getRecordsWithFields(const std::vector<std::string>& columns,
                                          const std::string& domain, const std::string& subDomain,
                                          const std::string& key, std::vector<opmData>& records) {
  // Checked before anything else, even before connection_: a single unknown column makes the whole
  // read invalid.
  bool valid = !columns.empty();
  for (const auto& column : columns) valid = valid && IsDataColumn(column);
  if (!valid) {
    Log()->logWarn(kComponent, "Invalid arguments to opd_getRecordsWithFields");
    return kOpdErrInvalidArgs;
  }
  std::vector<std::string> values;
  // A reference into selectText_, valid only until the next read rebuilds it.
  const std::string& query = selectText(columns, domain, subDomain, key, values);
  return executeOpmDataSQLQuery(connection_, query.c_str(), values, &records, &statements_);
}

const std::string& opmDb::selectText(const std::vector<std::string>& columns,
                                     const std::string& domain, const std::string& subDomain,
                                     const std::string& key, std::vector<std::string>& values) {
  const std::string* fields[] = {&domain, &subDomain, &key};
  // One bit per non-empty field: domain "D" and key "K1" with no subDomain give 1 | 4 = 5.
  int present = 0;
  for (int i = 0; i < 3; ++i) {
    if (!fields[i]->empty()) present |= 1 << i;
  }
  values.reserve(3);
  // With no field at all the text is built again: createWhereClause says why
  // there is no where clause.
  if (present == 0 || present != selectFields_ || columns != selectColumns_) {
    // Column names are pasted into the text, which is why opd_getRecordsWithFields checked each
    // one against kDataColumns.
    std::string query = "SELECT " + StringUtils::CombineStrings(columns, ",") + " FROM  opm_data ";
    createWhereClause(domain, subDomain, key, query, values);
    selectText_ = std::move(query);
    selectColumns_ = columns;
    selectFields_ = present;
    return selectText_;
  }
  // The fields as createWhereClause hands them out.
  for (const std::string* field : fields) {
    if (!field->empty()) values.push_back(*field);
  }
  return selectText_;
}

OpdStatus opmDb::opd_deleteRecordWithFields(const std::string& domain, const std::string& subDomain,
                                            const std::string& key) {
  if (connection_ == nullptr) {
    Log()->logWarn(kComponent, "OPM db is not initialized in opd_deleteRecordWithFields");
    return kOpdErrNotInitialized;
  }
  // The key may be empty; domain and subDomain may not.
  if (domain.empty() || subDomain.empty()) {
    Log()->logWarn(kComponent, "Invalid arguments to opd_deleteRecordWithFields");
    return kOpdErrInvalidArgs;
  }
  OpdStatus status = opd_beginTransaction(kSetTransaction);
  if (status != kOpdSuccess) {
    Log()->logError(
        kComponent,
        "Failed in begin set transaction in opd_deleteRecordWithFields with error as : %d", status);
    return kOpdErrTransaction;
  }
  std::string statement = kDeleteValues;
  std::vector<std::string> values = {domain, subDomain};
  // With key "K1" the statement becomes DELETE FROM opm_data WHERE domain=? AND subDomain=? AND
  // key=? with three bound values; without a key it has two.
  if (!key.empty()) {
    statement += " AND key=?";
    values.push_back(key);
  }
  status = executeBoundSQLQuery(connection_, statement.c_str(), values, &statements_);
  if (status != kOpdSuccess) {
    Log()->logError(
        kComponent,
        "Failed in setting value for key in opd_deleteRecordWithFields with error as : %d", status);
    if (opd_rollbackTransaction(kSetTransaction) != kOpdSuccess) {
      Log()->logError(kComponent,
                      "Failed in rollback set transaction in opd_deleteRecordWithFields");
    }
    return status;
  }
  return finishSetTransaction("opd_deleteRecordWithFields");
}

OpdStatus opmDb::opd_checkDBfileWriteable() {
  // The store may itself run the once-per-process permission recovery and answer kOpdErrAuth.
  const OpdStatus status =
      opd_setValueWithFields("DummyDomain", "DummySubDomain", "DummyKey", "DummyValue");
  if (status != kOpdSuccess) {
    Log()->logInfo(kComponent, "Failed to write dummy record in opm.db with error: %d", status);
    return status;
  }
  // A failed delete only logs, so the dummy row may stay in the store while the probe still
  // answers success.
  if (opd_deleteRecordWithFields("DummyDomain", "DummySubDomain", "DummyKey") != kOpdSuccess) {
    Log()->logInfo(kComponent, "Failed to delete dummy record entered in opm.db");
  }
  return kOpdSuccess;
}

OpdStatus opmDb::opd_tryDBDeleteRecreate() {
  if (connection_ == nullptr) {
    Log()->logWarn(kComponent, "OPM db is not initialized in opd_tryDBDeleteRecreate");
    return kOpdErrNotInitialized;
  }
  // The deletion below is tried even when the close failed.
  const OpdStatus closeStatus = opd_closeSession();
  if (closeStatus != kOpdSuccess) {
    Log()->logWarn(kComponent,
                   "OPM db session closing failed in opd_tryDBDeleteRecreate with opdStatus: %d ",
                   closeStatus);
  }
  const std::string path = path_;
  // The file stays in place and the answer is the close status, so success here means closed and
  // pending, not recreated.
  if (!utilDeleteFileIfExitsAtPath(path, false)) {
    recreatePending_ = true;
    Log()->logInfo(kComponent,
                   "Deletion of corrup opm.db file failed in opd_tryDBDeleteRecreate - there "
                   "might be other open handles");
    return closeStatus;
  }
  Log()->logInfo(kComponent,
                 "Deleted corrupted opm.db file successfully in opd_tryDBDeleteRecreate");
  const OpdStatus status = opd_initDbWithPath(path, true);
  if (status != kOpdSuccess) {
    Log()->logInfo(kComponent,
                   "failed in recreating DB after corrupted DB deletion in "
                   "opd_tryDBDeleteRecreate");
  }
  return status;
}

OpdStatus opmDb::opd_consumeRecreatedDB() {
  // Set only by a failed deletion in opd_tryDBDeleteRecreate.
  if (!recreatePending_) {
    Log()->logTrace(kComponent,
                    "Sqlite db is already properly initialized so opd_consumeRecreatedDB is a "
                    "no-op");
    return kOpdSuccess;
  }
  const std::string path = path_;
  // The file is reopened without creating it, and the write probe decides whether it is usable;
  // only when both succeed is the flag cleared.
  if (opd_initDbWithPath(path, false) == kOpdSuccess && opd_checkDBfileWriteable() == kOpdSuccess) {
    recreatePending_ = false;
    return kOpdSuccess;
  }
  Log()->logTrace(kComponent, "failed in opd_initDbWithPath in opd_consumeRecreatedDB");
  // If the reopen left no connection, this answers kOpdErrNotInitialized; otherwise it closes the
  // file, deletes it and recreates it as usual.
  return opd_tryDBDeleteRecreate();
}

OpdStatus opmDb::opd_closeSession() {
  if (connection_ == nullptr) return kOpdSuccess;
  int code = SQLITE_BUSY;
  // The loop stops at the first answer other than SQLITE_BUSY, and the sleep follows every busy
  // answer, including the sixth.
  for (int run = 0; run < kCloseRuns && code == SQLITE_BUSY; ++run) {
    code = closeConnection();
    if (code == SQLITE_BUSY) std::this_thread::sleep_for(kBusyWait);
  }
  if (code == SQLITE_OK) {
    connection_ = nullptr;
    return kOpdSuccess;
  }
  Log()->logWarn(kComponent, "Failed to close opm database with sqliteCloseStatus as %d", code);
  // On failure connection_ keeps the handle, so the object still counts as initialised.
  return OpdStatusFromSQLite(code);
}

OpdStatus opmDb::opd_tryEncrypting(const char*& plain, std::string& encrypted) {
  if (plain == nullptr) return kOpdErrInvalidArgs;
  // Key1 is used when it is set, otherwise Key2, otherwise KeyDefault.
  const std::string* key = &OPMLibStruct::Key1;
  if (key->empty()) {
    Log()->logWarn(kComponent, "PrimaryKey is empty, trying Fallback Key");
    key = &OPMLibStruct::Key2;
  }
  if (key->empty()) {
    Log()->logError(kComponent, "key generated from MSIG cannot be null ");
    key = &OPMLibStruct::KeyDefault;
  }
  // The engine is built and then initialised with the chosen key; a failed initialisation or
  // encryption answers kOpdErrGeneric.
  CryptEngine engine(CE_ENCRYPTION_DEFAULT, "");
  if (!engine.initialize(CE_ENCRYPTION_DEFAULT, *key)) {
    Log()->logError(kComponent, "Failed to initialize crypt Engine in opd_tryEncrypting");
    return kOpdErrGeneric;
  }
  if (engine.encrypt(plain, encrypted) != CE_SUCCESS) {
    Log()->logError(kComponent, "failed to encrypt in opd_tryEncrypting");
    return kOpdErrGeneric;
  }
  return kOpdSuccess;
}
