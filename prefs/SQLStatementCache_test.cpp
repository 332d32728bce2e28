/*
 * Tests a cache of prepared SQLite statements that acquire hands out by SQL text and release takes
 * back, kept for reuse or finalized. The fixture opens a file database holding table t with rows 1
 * and 2. The tests show several behaviours: a released statement comes back reset and unbound, and
 * a statement still in use is never handed out twice. A capacity of 0 keeps nothing, and a failed
 * compile answers null with its code. Acquiring on another connection drops what was kept for the
 * first.
 */
#include "prefs/SQLStatementCache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "testing/TempRoot.h"

namespace {

// The one parameter sets the starting row: bound to 1 the first row is 1, bound to 2 it is 2, and
// unbound the comparison with NULL matches no row.
constexpr char kSelect[] = "SELECT x FROM t WHERE x >= ? ORDER BY x";

// A file database holding the table t with the rows 1 and 2.
class SQLStatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Open(db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }

  void TearDown() override {
    // Clearing first finalizes the kept statements, because sqlite3_close answers SQLITE_BUSY
    // while any prepared statement remains on the connection.
    cache_.clear();
    EXPECT_EQ(sqlite3_close(db_), SQLITE_OK);
  }

  // Every connection opens the same file under the test's temp root, so a second connection in a
  // test shares the table and its locks.
  int Open(sqlite3*& db) const { return sqlite3_open(root_.Under("cache.db").c_str(), &db); }

  // Binds `from` and answers the first row's x, or -1.
  static int FirstFrom(sqlite3_stmt* statement, int from) {
    // Index 1 is the only placeholder in kSelect.
    if (sqlite3_bind_int(statement, 1, from) != SQLITE_OK) return -1;
    return sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
  }

  // sqlite3_next_stmt with null answers the connection's first prepared statement, so null means
  // none is left.
  static bool HasStatements(sqlite3* db) { return sqlite3_next_stmt(db, nullptr) != nullptr; }

  testing_support::TempRoot root_;
  sqlite3* db_ = nullptr;
  SQLStatementCache cache_;
};

TEST_F(SQLStatementCacheTest, SameTextReusesTheStatementFromItsStart) {
  int code = SQLITE_ERROR;
  // The code starts as SQLITE_ERROR so that the SQLITE_OK check proves acquire wrote it.
  sqlite3_stmt* first = cache_.acquire(db_, kSelect, code);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(code, SQLITE_OK);
  EXPECT_EQ(FirstFrom(first, 1), 1);  // left on its first row
  cache_.release(first);

  sqlite3_stmt* again = cache_.acquire(db_, kSelect, code);
  // The same pointer means the statement was kept rather than prepared again.
  EXPECT_EQ(again, first);
  // Reset and unbound: stepping without a binding compares with NULL.
  EXPECT_EQ(sqlite3_step(again), SQLITE_DONE);
  // A statement that answered SQLITE_DONE must be reset before it can step again.
  sqlite3_reset(again);
  EXPECT_EQ(FirstFrom(again, 2), 2);
  cache_.release(again);
  EXPECT_TRUE(HasStatements(db_));  // kept

  cache_.clear();
  EXPECT_FALSE(HasStatements(db_));
}

TEST_F(SQLStatementCacheTest, StatementInUseIsNotHandedOutTwice) {
  int code = SQLITE_OK;
  sqlite3_stmt* outer = cache_.acquire(db_, kSelect, code);
  // The first statement is still out, so this acquire has to prepare a separate one.
  sqlite3_stmt* inner = cache_.acquire(db_, kSelect, code);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner, outer);
  EXPECT_EQ(FirstFrom(outer, 1), 1);
  EXPECT_EQ(FirstFrom(inner, 2), 2);
  cache_.release(inner);  // not kept: finalized
  cache_.release(outer);
  // Nothing follows the first statement, so at most one statement, the kept outer one, remains.
  EXPECT_EQ(sqlite3_next_stmt(db_, sqlite3_next_stmt(db_, nullptr)), nullptr);
}

TEST_F(SQLStatementCacheTest, WithoutCapacityNothingIsKept) {
  SQLStatementCache uncached(0);
  int code = SQLITE_ERROR;
  sqlite3_stmt* statement = uncached.acquire(db_, kSelect, code);
  ASSERT_NE(statement, nullptr);
  EXPECT_EQ(code, SQLITE_OK);
  EXPECT_EQ(FirstFrom(statement, 1), 1);
  uncached.release(statement);
  EXPECT_FALSE(HasStatements(db_));
}

TEST_F(SQLStatementCacheTest, TextThatDoesNotCompileGivesItsCode) {
  int code = SQLITE_OK;
  EXPECT_EQ(cache_.acquire(db_, "SELEKT x FROM t", code), nullptr);
  EXPECT_EQ(code, SQLITE_ERROR);
  EXPECT_EQ(cache_.acquire(db_, "SELECT x FROM missing", code), nullptr);
  EXPECT_EQ(code, SQLITE_ERROR);
  EXPECT_FALSE(HasStatements(db_));
}

// A released statement holds no read lock, so another connection can write.
TEST_F(SQLStatementCacheTest, ReleasedStatementLeavesTheFileUnlocked) {
  int code = SQLITE_OK;
  sqlite3_stmt* statement = cache_.acquire(db_, kSelect, code);
  // Stepping to a row opens a read, so the writer's insert is refused with SQLITE_BUSY, as no busy
  // handler is set on a fresh connection.
  ASSERT_EQ(FirstFrom(statement, 1), 1);  // a read is open now
  sqlite3* writer = nullptr;
  ASSERT_EQ(Open(writer), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(writer, "INSERT INTO t VALUES (3)", nullptr, nullptr, nullptr),
            SQLITE_BUSY);
  cache_.release(statement);
  EXPECT_EQ(sqlite3_exec(writer, "INSERT INTO t VALUES (3)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_close(writer), SQLITE_OK);
}

// The kept statements block closing their connection until cleared; using
// another connection drops them first.
TEST_F(SQLStatementCacheTest, KeptStatementsBelongToOneConnection) {
  int code = SQLITE_OK;
  cache_.release(cache_.acquire(db_, kSelect, code));
  // The statement kept after release still belongs to db_, so its close is refused.
  EXPECT_EQ(sqlite3_close(db_), SQLITE_BUSY);

  sqlite3* other = nullptr;
  ASSERT_EQ(Open(other), SQLITE_OK);
  sqlite3_stmt* statement = cache_.acquire(other, kSelect, code);
  ASSERT_NE(statement, nullptr);
  // Acquiring on other finalized what db_ held, so TearDown can close db_.
  EXPECT_FALSE(HasStatements(db_));
  EXPECT_EQ(FirstFrom(statement, 2), 2);
  cache_.release(statement);
  cache_.clear();
  EXPECT_EQ(sqlite3_close(other), SQLITE_OK);
}

}  // namespace
