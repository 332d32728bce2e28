/*
 * Tests OpdStatusFromSQLite and opmDb. A table-driven test checks the status mapping. The
 * OpmDbTest fixture gives each test a store path two folder levels under a temporary root and
 * resets the process-wide permission flag, and results are read through separate SQLite
 * connections (QueryText, Count) rather than through opmDb. OpmDbPermissionTest runs only as root:
 * it builds root-owned stores, runs opmDb in a child dropped to another user, where each failing
 * step returns its own code from 10 up, and then inspects the file from the parent.
 */
#include "prefs/opmDb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logging/Logger.h"
#include "prefs/PrefsTestSupport.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using prefs_testing::QueryText;

// Extended codes such as SQLITE_IOERR_FSYNC map like their primary code, and 99, which SQLite does
// not define, falls to kOpdErrGeneric.
TEST(OpdStatusTest, SQLiteCodesMapToStatuses) {
  struct Case {
    const char* name;
    int code;
    OpdStatus expected;
  };
  const Case cases[] = {
      {"ok", SQLITE_OK, kOpdSuccess},
      {"row", SQLITE_ROW, kOpdSuccess},
      {"done", SQLITE_DONE, kOpdSuccess},
      {"permission", SQLITE_PERM, kOpdErrAuth},
      {"read-only", SQLITE_READONLY, kOpdErrAuth},
      {"cannot open", SQLITE_CANTOPEN, kOpdErrAuth},
      {"not authorised", SQLITE_AUTH, kOpdErrAuth},
      {"busy", SQLITE_BUSY, kOpdErrBusy},
      {"no memory", SQLITE_NOMEM, kOpdErrNoMemory},
      {"I/O", SQLITE_IOERR, kOpdErrIO},
      {"extended I/O", SQLITE_IOERR_FSYNC, kOpdErrIO},
      {"full", SQLITE_FULL, kOpdErrIO},
      {"corrupt", SQLITE_CORRUPT, kOpdErrCorrupt},
      {"not a database", SQLITE_NOTADB, kOpdErrCorrupt},
      {"not found", SQLITE_NOTFOUND, kOpdErrNotFound},
      {"empty", SQLITE_EMPTY, kOpdErrNotFound},
      {"constraint", SQLITE_CONSTRAINT, kOpdErrConstraint},
      {"error", SQLITE_ERROR, kOpdErrGeneric},
      {"locked", SQLITE_LOCKED, kOpdErrGeneric},
      {"misuse", SQLITE_MISUSE, kOpdErrGeneric},
      {"unknown", 99, kOpdErrGeneric},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpdStatusFromSQLite(c.code), c.expected);
  }
}

class OpmDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::getInstance();  // made here, before any child drops its rights
    // The flag is static and shared by the process, so this gives each test its one recovery back.
    opmDb::m_RecreateFileOnPermIssue = true;
  }

  // Neither Store nor Sub exists at first, so every first open also exercises folder creation.
  std::string Path() const { return root_.Under("Store/Sub/opm.db"); }

  // Opens a fresh store at Path() holding the rows given.
  void OpenWith(opmDb& db, std::initializer_list<std::vector<std::string>> rows) {
    ASSERT_EQ(db.opd_openSession(Path()), kOpdSuccess);
    for (const auto& row : rows) {
      ASSERT_EQ(db.opd_setValueWithFields(row[0], row[1], row[2], row[3]), kOpdSuccess);
    }
  }

  // A separate connection sees only committed rows, so this also shows that each store's
  // transaction ended.
  std::string Count() const { return QueryText(Path(), "SELECT count(*) FROM opm_data"); }

  testing_support::TempRoot root_;
};

TEST_F(OpmDbTest, NewFileGetsBothTablesAndVersions) {
  opmDb db;
  ASSERT_EQ(db.opd_openSession(Path()), kOpdSuccess);  // its folders are made too
  EXPECT_TRUE(db.opd_isInitialized());
  EXPECT_EQ(QueryText(Path(), "SELECT value FROM opm_meta WHERE key='schema_version'"), "1");
  EXPECT_EQ(
      QueryText(Path(), "SELECT value FROM opm_meta WHERE key='schema_compatibility_version'"),
      "1");
  EXPECT_EQ(Count(), "0");
  // The second call returns success without reopening, since a connection is already held.
  EXPECT_EQ(db.opd_openSession(Path()), kOpdSuccess);  // already open: nothing done
}

TEST_F(OpmDbTest, OlderOrIncompleteVersionsStillOpen) {
  struct Case {
    const char* name;
    const char* change;
  };
  const Case cases[] = {
      {"missing row", "DELETE FROM opm_meta WHERE key='schema_compatibility_version'"},
      {"version 0", "UPDATE opm_meta SET value='0' WHERE key='schema_version'"},
      {"not a number", "UPDATE opm_meta SET value='x' WHERE key='schema_version'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path());
    {
      opmDb db;
      OpenWith(db, {{"D", "S", "K", "V"}});
    }
    ASSERT_TRUE(prefs_testing::Execute(Path(), c.change));
    opmDb db;
    EXPECT_EQ(db.opd_openSession(Path()), kOpdSuccess);
    // The row written before the change survives, so none of these files was replaced.
    EXPECT_EQ(Count(), "1");
  }
}

TEST_F(OpmDbTest, ExistingFileModeIsReset) {
  {
    opmDb db;
    OpenWith(db, {});
  }
  // 0600 differs from the 0644 that opening an existing file restores.
  ASSERT_EQ(chmod(Path().c_str(), 0600), 0);
  opmDb db;
  ASSERT_EQ(db.opd_openSession(Path()), kOpdSuccess);
  struct stat info {};
  ASSERT_EQ(stat(Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(OpmDbTest, FileThatIsNotADatabaseIsReplaced) {
  fs::create_directories(fs::path(Path()).parent_path());
  // These 4096 bytes are not a database, so the first statement answers SQLITE_NOTADB, and
  // opd_openSession deletes the file and makes a new one.
  prefs_testing::WriteBytes(Path(), std::string(4096, 'x'));
  opmDb db;
  ASSERT_EQ(db.opd_openSession(Path()), kOpdSuccess);
  EXPECT_EQ(QueryText(Path(), "SELECT value FROM opm_meta WHERE key='schema_version'"), "1");
  EXPECT_EQ(db.opd_setValueWithFields("D", "S", "K", "V"), kOpdSuccess);
}

// A failed open keeps no connection: later calls see none.
TEST_F(OpmDbTest, FailedOpenLeavesNoConnection) {
  // The folder is not a regular file, so the open takes the create branch. SQLite cannot open a
  // folder, and SQLITE_CANTOPEN maps to kOpdErrAuth, which is not kOpdErrCorrupt, so nothing is
  // deleted.
  fs::create_directories(Path());  // a folder where the file should be
  opmDb db;
  EXPECT_EQ(db.opd_openSession(Path()), kOpdErrAuth);
  EXPECT_FALSE(db.opd_isInitialized());
  EXPECT_EQ(db.opd_setValueWithFields("D", "S", "K", "V"), kOpdErrNotInitialized);
  EXPECT_TRUE(fs::is_directory(Path()));
}

// A link at the store's path is refused, never followed.
TEST_F(OpmDbTest, LinkAtThePathIsNotFollowed) {
  const std::string target = root_.Under("elsewhere.db");
  prefs_testing::WriteBytes(target, "not mine");
  fs::create_directories(fs::path(Path()).parent_path());
  // SQLITE_OPEN_NOFOLLOW makes the open fail, and the target's bytes show that nothing was written
  // through the link.
  fs::create_symlink(target, Path());
  opmDb db;
  EXPECT_NE(db.opd_openSession(Path()), kOpdSuccess);
  EXPECT_EQ(prefs_testing::ReadBytes(target), "not mine");
}

TEST_F(OpmDbTest, InitialisationArguments) {
  opmDb db;
  EXPECT_EQ(db.opd_initDbWithPath("", true), kOpdErrInvalidArgs);
  // Without createIfMissing a missing file gives kOpdErrPath, and nothing is created.
  EXPECT_EQ(db.opd_initDbWithPath(Path(), false), kOpdErrPath);
  EXPECT_FALSE(fs::exists(Path()));
  // A path without a folder part gives no folder to create.
  EXPECT_EQ(db.opd_initDbWithPath("opm-without-folder.db", true), kOpdErrPath);
  EXPECT_FALSE(fs::exists("opm-without-folder.db"));
  EXPECT_FALSE(db.opd_isInitialized());
}

// Missing folders are made with mode 0775 (0755 for root, whose folders
// their group may not write), whatever the process's umask.
TEST_F(OpmDbTest, MissingFoldersAreMadeWithTheirParents) {
  // A mask of 077 would strip the group and other bits from anything made under it; the modes
  // checked below show that it is not applied.
  const mode_t mask = umask(077);
  opmDb db;
  const OpdStatus opened = db.opd_openSession(Path());
  // Restored before the ASSERT, so a failed open cannot leave the narrowed mask in place for later
  // tests.
  umask(mask);
  ASSERT_EQ(opened, kOpdSuccess);
  for (const std::string& folder : {root_.Under("Store"), root_.Under("Store/Sub")}) {
    SCOPED_TRACE(folder);
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, geteuid() == 0 ? 0755u : 0775u);
  }
}

TEST_F(OpmDbTest, StoringTwiceKeepsOneRowWithTheSecondValue) {
  opmDb db;
  // Both stores hit the same primary key, so the second replaces the first.
  OpenWith(db, {{"D", "S", "K", "first"}, {"D", "S", "K", "second"}});
  EXPECT_EQ(Count(), "1");
  EXPECT_EQ(QueryText(Path(), "SELECT value FROM opm_data"), "second");
}

TEST_F(OpmDbTest, ReadsByFieldsAndColumns) {
  opmDb db;
  OpenWith(db, {{"D", "S", "K1", "v1"}, {"D", "S", "K2", ""}, {"E", "S", "K1", "v3"}});
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::string domain, subDomain, key;
    size_t rows;
  };
  // "domain and key, no subDomain" matches only D/S/K1, since E/S/K1 differs in domain and an
  // empty field is left out of the filter.
  const Case cases[] = {
      {"all fields empty: every row", {"value"}, "", "", "", 3},
      {"domain only", {"value"}, "D", "", "", 2},
      {"domain and key, no subDomain", {"value"}, "D", "", "K1", 1},
      {"all three", {"value"}, "E", "S", "K1", 1},
      {"no match", {"value"}, "D", "S", "K9", 0},
  };
  // The last two cases share fields and columns, so "no match" reuses the text of "all three" and
  // binds D, S, K9 in its place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<opmData> records;
    EXPECT_EQ(db.opd_getRecordsWithFields(c.columns, c.domain, c.subDomain, c.key, records),
              kOpdSuccess);
    EXPECT_EQ(records.size(), c.rows);
  }
  std::vector<opmData> records;
  // Only domain and value are selected, so key stays empty in the record.
  ASSERT_EQ(db.opd_getRecordsWithFields({"domain", "value"}, "E", "", "", records), kOpdSuccess);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].domain, "E");
  EXPECT_EQ(records[0].value, "v3");
  EXPECT_EQ(records[0].key, "");
  records.clear();
  ASSERT_EQ(db.opd_getRecordsWithFields({"value"}, "D", "S", "K2", records), kOpdSuccess);
  ASSERT_EQ(records.size(), 1u);  // an empty value is still a row
  EXPECT_EQ(records[0].value, "");
}

// Reads alike share their query text; each must still bind its own fields.
TEST_F(OpmDbTest, ReadsOfOtherShapesInTurn) {
  opmDb db;
  OpenWith(db, {{"D", "S", "K1", "v1"}, {"D", "S", "K2", "v2"}, {"E", "S", "K1", "v3"}});
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::string domain, subDomain, key;
    std::vector<std::string> expected;  // "key:value" of each row, sorted
  };
  // Each case differs from the one before it in its non-empty fields or its columns, so the text
  // is rebuilt every time. ":v1" is a row where only value was selected.
  const Case cases[] = {
      {"all three", {"value"}, "D", "S", "K1", {":v1"}},
      {"domain only", {"value"}, "D", "", "", {":v1", ":v2"}},
      {"all three, other fields", {"value"}, "E", "S", "K1", {":v3"}},
      {"all three, other column", {"key"}, "E", "S", "K1", {"K1:"}},
      {"all three, first column again", {"value"}, "D", "S", "K2", {":v2"}},
      {"subDomain only", {"key", "value"}, "", "S", "", {"K1:v1", "K1:v3", "K2:v2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<opmData> records;
    ASSERT_EQ(db.opd_getRecordsWithFields(c.columns, c.domain, c.subDomain, c.key, records),
              kOpdSuccess);
    std::vector<std::string> rows;
    for (const auto& record : records) rows.push_back(record.key + ":" + record.value);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.expected);
  }
}

TEST_F(OpmDbTest, ReadsRefuseColumnsOutsideTheTable) {
  opmDb db;
  OpenWith(db, {{"D", "S", "K", "V"}});
  std::vector<opmData> records;
  // An empty list and a column text carrying SQL are both refused before any statement runs, so
  // records stays empty.
  EXPECT_EQ(db.opd_getRecordsWithFields({}, "D", "S", "K", records), kOpdErrInvalidArgs);
  EXPECT_EQ(db.opd_getRecordsWithFields({"value FROM opm_meta --"}, "", "", "", records),
            kOpdErrInvalidArgs);
  EXPECT_TRUE(records.empty());
}

TEST_F(OpmDbTest, Deletes) {
  opmDb db;
  OpenWith(db, {{"D", "S", "K1", "v"}, {"D", "S", "K2", "v"}, {"D", "T", "K1", "v"}});
  // A delete needs domain and subDomain even when a key is given.
  EXPECT_EQ(db.opd_deleteRecordWithFields("D", "", "K1"), kOpdErrInvalidArgs);
  EXPECT_EQ(db.opd_deleteRecordWithFields("", "S", "K1"), kOpdErrInvalidArgs);
  EXPECT_EQ(Count(), "3");
  EXPECT_EQ(db.opd_deleteRecordWithFields("D", "S", "K1"), kOpdSuccess);
  EXPECT_EQ(Count(), "2");
  // The empty key removes K2, the last key left under D/S, so only the D/T row remains.
  EXPECT_EQ(db.opd_deleteRecordWithFields("D", "S", ""), kOpdSuccess);  // every key of D/S
  EXPECT_EQ(Count(), "1");
  EXPECT_EQ(QueryText(Path(), "SELECT subDomain FROM opm_data"), "T");
}

// Values are bound, never pasted into the statement: quotes and SQL in any
// field are stored and found as text.
TEST_F(OpmDbTest, QuotesAndSQLInFieldsAreStoredAsText) {
  const std::vector<std::string> row = {"it's", "say \"hi\"", "k'); DROP TABLE opm_data; --",
                                        "v' OR '1'='1"};
  opmDb db;
  OpenWith(db, {row, {"other", "S", "K", "V"}});
  std::vector<opmData> records;
  ASSERT_EQ(db.opd_getRecordsWithFields({"domain", "subDomain", "key", "value"}, row[0], row[1],
                                        row[2], records),
            kOpdSuccess);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].domain, row[0]);
  EXPECT_EQ(records[0].subDomain, row[1]);
  EXPECT_EQ(records[0].key, row[2]);
  EXPECT_EQ(records[0].value, row[3]);
  records.clear();
  // Pasted into the statement, this text would match every row; bound as a value, it matches none.
  ASSERT_EQ(db.opd_getRecordsWithFields({"value"}, "x' OR '1'='1", "", "", records), kOpdSuccess);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(db.opd_deleteRecordWithFields(row[0], row[1], row[2]), kOpdSuccess);
  EXPECT_EQ(Count(), "1");
}

TEST_F(OpmDbTest, OperationsWithoutAConnection) {
  opmDb db;
  std::vector<opmData> records;
  EXPECT_EQ(db.opd_setValueWithFields("D", "S", "K", "V"), kOpdErrNotInitialized);
  EXPECT_EQ(db.opd_deleteRecordWithFields("D", "S", "K"), kOpdErrNotInitialized);
  // The columns are valid, so with no connection the answer comes from the query helper, and the
  // test expects kOpdErrInvalidArgs.
  EXPECT_EQ(db.opd_getRecordsWithFields({"value"}, "D", "S", "K", records), kOpdErrInvalidArgs);
  EXPECT_EQ(db.opd_beginTransaction("T"), kOpdErrNotInitialized);
  EXPECT_EQ(db.opd_tryDBDeleteRecreate(), kOpdErrNotInitialized);
  // Nothing is pending, so this is a no-op.
  EXPECT_EQ(db.opd_consumeRecreatedDB(), kOpdSuccess);
  EXPECT_EQ(db.opd_closeSession(), kOpdSuccess);
}

TEST_F(OpmDbTest, StoreArgumentsAndTransactionNames) {
  opmDb db;
  OpenWith(db, {});
  EXPECT_EQ(db.opd_setValueWithFields("", "S", "K", "V"), kOpdErrInvalidArgs);
  EXPECT_EQ(db.opd_setValueWithFields("D", "", "K", "V"), kOpdErrInvalidArgs);
  EXPECT_EQ(db.opd_setValueWithFields("D", "S", "", "V"), kOpdErrInvalidArgs);
  // An empty value is stored like any other.
  EXPECT_EQ(db.opd_setValueWithFields("D", "S", "K", ""), kOpdSuccess);
  EXPECT_EQ(db.opd_beginTransaction(""), kOpdErrInvalidArgs);
  // The double quote alone makes the name invalid, so no statement runs.
  EXPECT_EQ(db.opd_beginTransaction("a\" ; DROP TABLE opm_data; --"), kOpdErrInvalidArgs);
  EXPECT_EQ(db.opd_beginTransaction("T"), kOpdSuccess);
  EXPECT_EQ(db.opd_endTransaction("T"), kOpdSuccess);
  // END with no open transaction answers SQLITE_ERROR, which maps to kOpdErrGeneric.
  EXPECT_EQ(db.opd_endTransaction("T"), kOpdErrGeneric);  // no transaction is open
}

TEST_F(OpmDbTest, DamagedTableIsDeletedAndRecreated) {
  {
    opmDb db;
    OpenWith(db, {{"D", "S", "K", "V"}});
  }
  ASSERT_TRUE(prefs_testing::DamageTable(Path(), "opm_data"));
  opmDb db;
  // The open succeeds because the schema is still readable; the damage shows at the read below.
  ASSERT_EQ(db.opd_openSession(Path()), kOpdSuccess);
  std::vector<opmData> records;
  EXPECT_EQ(db.opd_getRecordsWithFields({"value"}, "D", "S", "K", records), kOpdErrCorrupt);
  // The file can be deleted here, so the recreation happens at once and the old row is gone.
  EXPECT_EQ(db.opd_tryDBDeleteRecreate(), kOpdSuccess);
  EXPECT_TRUE(db.opd_isInitialized());
  EXPECT_EQ(db.opd_getRecordsWithFields({"value"}, "D", "S", "K", records), kOpdSuccess);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(db.opd_setValueWithFields("D", "S", "K", "again"), kOpdSuccess);
}

TEST_F(OpmDbTest, WriteProbeLeavesNoRow) {
  opmDb db;
  OpenWith(db, {});
  // The dummy row is stored and deleted again, so the count stays 0.
  EXPECT_EQ(db.opd_checkDBfileWriteable(), kOpdSuccess);
  EXPECT_EQ(Count(), "0");
}

// Another connection holds an exclusive transaction for the whole store: it
// is tried six times, 0.5 s apart, then answers busy; nothing is lost.
TEST_F(OpmDbTest, BusyStoreAnswersBusyAndKeepsItsData) {
  opmDb db;
  OpenWith(db, {{"D", "S", "K", "kept"}});
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &holder), SQLITE_OK);
  // The other connection's exclusive transaction blocks writes, so opmDb's 2 s busy timeout runs
  // out and the insert answers SQLITE_BUSY.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(db.opd_setValueWithFields("D", "S", "K", "new"), kOpdErrBusy);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(QueryText(Path(), "SELECT value FROM opm_data"), "kept");
  // The failed store left no transaction open behind it.
  EXPECT_EQ(db.opd_setValueWithFields("D", "S", "K", "new"), kOpdSuccess);
  EXPECT_EQ(QueryText(Path(), "SELECT value FROM opm_data"), "new");
}

class OpmDbPermissionTest : public OpmDbTest {
 protected:
  void SetUp() override {
    OpmDbTest::SetUp();
    // Acting as another user needs root and the ids of an unprivileged account, which FindNobody
    // looks up.
    if (geteuid() != 0 || !prefs_testing::FindNobody(uid_, gid_)) {
      SKIP_OUTSIDE_CI() << "needs root to act as another user";
    }
    // The other user must be able to search the temporary root to reach anything below it.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  }

  // A store at `folder`/opm.db written by root (mode 0644), one row in it.
  std::string RootOwnedStore(const std::string& folder) {
    fs::create_directories(folder);
    const std::string path = folder + "/opm.db";
    opmDb db;
    // EXPECT rather than ASSERT, since gtest allows ASSERT only in functions that return void.
    EXPECT_EQ(db.opd_openSession(path), kOpdSuccess);
    EXPECT_EQ(db.opd_setValueWithFields("D", "S", "K", "root's"), kOpdSuccess);
    return path;
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// A store root makes in someone's folder is theirs (mode 0644), so their own
// unelevated runs keep using it.
TEST_F(OpmDbPermissionTest, StoreMadeByRootInAUsersFolderIsTheUsers) {
  const std::string folder = root_.Under("home");
  fs::create_directories(folder);
  // The user owns this folder, so the store that root makes below it is handed to that user.
  ASSERT_EQ(chown(folder.c_str(), uid_, gid_), 0);
  const std::string path = folder + "/Store/opm.db";
  {
    opmDb db;
    ASSERT_EQ(db.opd_openSession(path), kOpdSuccess);
    ASSERT_EQ(db.opd_setValueWithFields("D", "S", "K", "root's"), kOpdSuccess);
  }
  // Both the folder made for the store and the file itself belong to the folder's owner, not to
  // root.
  for (const std::string& made : {folder + "/Store", path}) {
    SCOPED_TRACE(made);
    struct stat info {};
    ASSERT_EQ(lstat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid_);
    EXPECT_EQ(info.st_gid, gid_);
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Each failing step returns its own code, so a nonzero result names the step that failed.
  const int result = prefs_testing::RunInChild([&] {
    if (!prefs_testing::DropTo(uid_, gid_)) return 10;
    opmDb db;
    if (db.opd_openSession(path) != kOpdSuccess) return 11;
    // The child's store succeeds because the file is its own, with mode 0644.
    if (db.opd_setValueWithFields("D", "S", "K", "mine") != kOpdSuccess) return 12;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(QueryText(path, "SELECT value FROM opm_data"), "mine");
}

// The first read-only refusal of the process replaces the file; the second
// deletes nothing.
TEST_F(OpmDbPermissionTest, ReadOnlyFileIsRecreatedOncePerProcess) {
  // Each store is root's with mode 0644, in a folder handed to the user, so the user may delete
  // the file but not write to it.
  const std::string first = RootOwnedStore(root_.Under("mine"));
  ASSERT_EQ(chown(root_.Under("mine").c_str(), uid_, gid_), 0);
  const std::string second = RootOwnedStore(root_.Under("mine/again"));
  ASSERT_EQ(chown(root_.Under("mine/again").c_str(), uid_, gid_), 0);

  const int result = prefs_testing::RunInChild([&] {
    if (!prefs_testing::DropTo(uid_, gid_)) return 10;
    opmDb db;
    // SQLite falls back to read-only when a file cannot be opened for writing, so the open
    // succeeds and the store fails.
    if (db.opd_openSession(first) != kOpdSuccess) return 11;
    // The first refusal recovers by deleting the file and remaking it as the user's, yet still
    // answers kOpdErrAuth, so the next store succeeds.
    if (db.opd_setValueWithFields("D", "S", "K", "mine") != kOpdErrAuth) return 12;
    if (db.opd_setValueWithFields("D", "S", "K", "mine") != kOpdSuccess) return 13;
    opmDb other;
    if (other.opd_openSession(second) != kOpdSuccess) return 14;
    // The flag is spent, so this refusal answers kOpdErrAuth without recovery, and the second file
    // stays root's.
    if (other.opd_setValueWithFields("D", "S", "K", "mine") != kOpdErrAuth) return 15;
    return 0;
  });
  EXPECT_EQ(result, 0);
  struct stat info {};
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, uid_);
  EXPECT_EQ(QueryText(first, "SELECT value FROM opm_data"), "mine");
  ASSERT_EQ(stat(second.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(QueryText(second, "SELECT value FROM opm_data"), "root's");
}

// A damaged file whose folder forbids its deletion: the connection closes,
// the recreation stays pending, and the file is never lost.
TEST_F(OpmDbPermissionTest, UndeletableDamagedFileLeavesRecreationPending) {
  const std::string path = RootOwnedStore(root_.Under("locked"));
  // Mode 0666 lets the user write the file, but the root-owned folder keeps the user from deleting
  // it.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_TRUE(prefs_testing::DamageTable(path, "opm_data"));
  const std::string damaged = prefs_testing::ReadBytes(path);

  const int result = prefs_testing::RunInChild([&] {
    if (!prefs_testing::DropTo(uid_, gid_)) return 10;
    opmDb db;
    std::vector<opmData> records;
    if (db.opd_openSession(path) != kOpdSuccess) return 11;
    if (db.opd_getRecordsWithFields({"value"}, "D", "S", "K", records) != kOpdErrCorrupt) return 12;
    // The deletion fails, so the answer is the close status, success, with no connection and the
    // recreation pending.
    if (db.opd_tryDBDeleteRecreate() != kOpdSuccess || db.opd_isInitialized()) return 13;
    // The pending recreation reopens the file; its write probe fails, so it
    // stays pending and the connection closed.
    db.opd_consumeRecreatedDB();
    if (db.opd_isInitialized()) return 14;
    return 0;
  });
  EXPECT_EQ(result, 0);
  // The damaged bytes are unchanged, so nothing replaced the file.
  EXPECT_EQ(prefs_testing::ReadBytes(path), damaged);
}

// Another user's store that this user may not read, in a folder this user
// may write: opening fails and the file stays exactly as it was.
TEST_F(OpmDbPermissionTest, UnreadableStoreOfAnotherUserIsNotWiped) {
  constexpr uid_t kOpener = 4242;  // neither root nor the owner
  const std::string folder = root_.Under("shared");
  const std::string path = RootOwnedStore(folder);
  // The folder would let the opener delete the file, so keeping the file shows that only damage
  // leads to deletion.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(chown(path.c_str(), uid_, gid_), 0);
  // Owned by the other user with mode 0600, the file can be neither read nor have its mode changed
  // by the opener.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string before = prefs_testing::ReadBytes(path);

  const int result = prefs_testing::RunInChild([&] {
    if (!prefs_testing::DropTo(kOpener, kOpener)) return 10;
    opmDb db;
    // SQLite cannot open the file, and SQLITE_CANTOPEN maps to kOpdErrAuth, which deletes nothing.
    if (db.opd_openSession(path) != kOpdErrAuth) return 11;
    if (db.opd_isInitialized()) return 12;
    return 0;
  });
  EXPECT_EQ(result, 0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, uid_);
  // The mode stays 0600 because resetting it fails for a user who does not own the file.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(prefs_testing::ReadBytes(path), before);
}

// A damaged file that could not be deleted is sound again by the next call
// (another process put its content back): the pending recreation reopens it,
// the write probe passes, and nothing is left pending.
TEST_F(OpmDbPermissionTest, PendingRecreationOfARepairedFileSucceeds) {
  const std::string folder = root_.Under("sticky");
  const std::string path = RootOwnedStore(folder);
  const std::string sound = prefs_testing::ReadBytes(path);
  // The user may write the file, which lets the child restore its bytes later.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  // Anyone may add a file here (the journal); nobody may delete root's.
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  ASSERT_TRUE(prefs_testing::DamageTable(path, "opm_data"));

  const int result = prefs_testing::RunInChild([&] {
    if (!prefs_testing::DropTo(uid_, gid_)) return 10;
    opmDb db;
    std::vector<opmData> records;
    if (db.opd_openSession(path) != kOpdSuccess) return 11;
    if (db.opd_getRecordsWithFields({"value"}, "D", "S", "K", records) != kOpdErrCorrupt) return 12;
    if (db.opd_tryDBDeleteRecreate() != kOpdSuccess || db.opd_isInitialized()) return 13;
    // The sound bytes go back while the recreation is pending.
    prefs_testing::WriteBytes(path, sound);
    // Reopened without creation, the file passes the write probe, and the pending flag clears.
    if (db.opd_consumeRecreatedDB() != kOpdSuccess || !db.opd_isInitialized()) return 14;
    records.clear();
    if (db.opd_getRecordsWithFields({"value"}, "D", "S", "K", records) != kOpdSuccess ||
        records.size() != 1 || records[0].value != "root's") {
      return 15;
    }
    // Nothing is pending any more: a closed connection stays closed.
    if (db.opd_closeSession() != kOpdSuccess) return 16;
    if (db.opd_consumeRecreatedDB() != kOpdSuccess || db.opd_isInitialized()) return 17;
    return 0;
  });
  EXPECT_EQ(result, 0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Still root's, because the file was repaired in place, never replaced.
  EXPECT_EQ(info.st_uid, 0u);
  // One row, because the probe's dummy row was deleted again.
  EXPECT_EQ(QueryText(path, "SELECT count(*) FROM opm_data"), "1");
}

}  // namespace
