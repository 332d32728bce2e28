/*
 * Tests the OPM store's C API (creating and freeing a library reference, storing and reading
 * values) against a database file under a temporary root. The fixture opens the store at a fixed
 * path, and TearDown frees whatever reference a test left open. Get wraps the two-call read
 * protocol: a size query followed by a copy. Some tests run steps in child processes to show that
 * keys are derived afresh or to act as another user. Tests that clear the static keys
 * OPMLibStruct::Key1 or Key2 restore them before checking results, because every test shares them.
 */
#include "prefs/opm.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/utils/ConsoleUser.h"
#include "prefs/CryptEngine.h"
#include "prefs/OPMLibStruct.h"
#include "prefs/PrefsTestSupport.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using prefs_testing::QueryText;

class OpmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::getInstance();  // made here, before any child drops its rights
    // Lets the store recreate its file after a permission failure, which
    // ReadOnlyFileIsReplacedAndTheStoreSucceeds relies on.
    opmDb::m_RecreateFileOnPermIssue = true;
  }
  void TearDown() override {
    // Tests that freed the reference themselves left ref_ null, as FreeingNothingIsFine shows, so
    // it is not freed twice.
    if (ref_ != nullptr) {
      EXPECT_EQ(opm_freeLibRef(&ref_), OPM_SUCCESS);
    }
  }

  std::string Path() const { return root_.Under("prefs/opm.db"); }

  OPMLibStruct* Open() {
    // The reference goes into ref_ so that TearDown frees it. EXPECT rather than ASSERT lets the
    // calling test go on and fail at its own checks.
    ref_ = opm_createLibRef(Path().c_str());
    EXPECT_NE(ref_, nullptr);
    return ref_;
  }

  int Set(const std::string& domain, const std::string& key, const std::string& value) {
    // Every value in these tests uses the subdomain "S".
    return opm_setValueForKey(ref_, domain.c_str(), "S", key.c_str(), value.c_str());
  }

  // The value through the two-call protocol, or the first failing result.
  int Get(const std::string& domain, const std::string& key, std::string& value,
          bool decrypt = true) {
    int size = 0;
    // A null buffer asks only for the size, which is the length plus one: "hello" gives 6.
    int result =
        opm_getValueForKey(ref_, domain.c_str(), "S", key.c_str(), nullptr, &size, decrypt);
    if (result != OPM_SUCCESS) return result;
    // The buffer is pre-filled with 'x', so a copy that left out the terminator would show in
    // `value`.
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    char* data = buffer.data();
    result = opm_getValueForKey(ref_, domain.c_str(), "S", key.c_str(), &data, &size, decrypt);
    // `value` is assigned only on success, so failing reads leave it as the caller set it. Several
    // tests check exactly that.
    if (result == OPM_SUCCESS) value = data;
    return result;
  }

  std::string StoredValue(const std::string& key) const {
    // The key is pasted into the SQL text, so this helper is used only with keys that contain no
    // quote.
    return QueryText(Path(), "SELECT value FROM opm_data WHERE key='" + key + "'");
  }

  testing_support::TempRoot root_;
  OPMLibStruct* ref_ = nullptr;
};

// Every byte but NUL, in order.
std::string BinaryText() {
  std::string text;
  // Bytes 1 to 255, giving 255 characters. NUL is left out because values cross the API as C
  // strings.
  for (int byte = 1; byte < 256; ++byte) text += static_cast<char>(byte);
  return text;
}

TEST_F(OpmTest, ValuesRoundTrip) {
  struct Case {
    const char* name;
    std::string domain, key, value;
  };
  // The quote case checks that keys and values with quotes and SQL text are stored as data, not
  // run as SQL.
  const Case cases[] = {
      {"plain", "KIVO", "ProxyUsername", "jane.doe"},
      {"quotes everywhere", "it's", "k'); DROP TABLE opm_data; --", "pa'ss\"wo'rd"},
      {"every byte but NUL", "D", "binary", BinaryText()},
      {"long text", "D", "long", std::string(100000, 'L') + "end"},
      {"empty", "D", "empty", ""},
  };
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Set(c.domain, c.key, c.value), OPM_SUCCESS);
    std::string value = "untouched";
    ASSERT_EQ(Get(c.domain, c.key, value), OPM_SUCCESS);
    EXPECT_EQ(value, c.value);
  }
  // Five distinct domain and key pairs give five rows: no case overwrote another, and opm_data
  // still exists.
  EXPECT_EQ(QueryText(Path(), "SELECT count(*) FROM opm_data"), "5");
}

// Set in one process, read in another that derives its keys afresh; the file
// holds the values only encrypted.
TEST_F(OpmTest, ValuesCrossProcessesAndAreEncryptedAtRest) {
  const std::string user = "proxy-user-4711";
  const std::string password = "S3cret-Pa55word!";
  const int stored = prefs_testing::RunInChild([&] {
    OPMLibStruct* ref = opm_createLibRef(Path().c_str());
    const bool done = ref != nullptr &&
                      opm_setValueForKey(ref, "KIVO", "ProxyCredentials", "ProxyUsername",
                                         user.c_str()) == OPM_SUCCESS &&
                      opm_setValueForKey(ref, "KIVO", "ProxyCredentials", "ProxyPassword",
                                         password.c_str()) == OPM_SUCCESS;
    // The child reports 0 only if opening, both stores and freeing all succeed.
    return done && opm_freeLibRef(&ref) == OPM_SUCCESS ? 0 : 1;
  });
  ASSERT_EQ(stored, 0);

  const std::string bytes = prefs_testing::ReadBytes(Path());
  // The raw file bytes must not contain either plain text.
  EXPECT_EQ(bytes.find(user), std::string::npos);
  EXPECT_EQ(bytes.find(password), std::string::npos);
  const std::string cipher = StoredValue("ProxyPassword");
  // The 16-character password is stored as 64 uppercase hex digits, that is 32 bytes.
  EXPECT_EQ(cipher.size(), 64u);
  EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  const int read = prefs_testing::RunInChild([&] {
    OPMLibStruct* ref = opm_createLibRef(Path().c_str());
    if (ref == nullptr) return 1;
    char buffer[64] = {};
    char* data = buffer;
    // The size stays 64 after a successful copy, and the space past the text is zero-filled. The
    // second read can therefore reuse the buffer without the longer password showing behind the
    // user name.
    int size = sizeof buffer;
    if (opm_getValueForKey(ref, "KIVO", "ProxyCredentials", "ProxyPassword", &data, &size, true) !=
            OPM_SUCCESS ||
        password != buffer) {
      return 2;
    }
    if (opm_getValueForKey(ref, "KIVO", "ProxyCredentials", "ProxyUsername", &data, &size, true) !=
            OPM_SUCCESS ||
        user != buffer) {
      return 3;
    }
    return opm_freeLibRef(&ref) == OPM_SUCCESS ? 0 : 4;
  });
  EXPECT_EQ(read, 0);
}

TEST_F(OpmTest, BufferProtocol) {
  Open();
  ASSERT_EQ(Set("D", "K", "hello"), OPM_SUCCESS);
  ASSERT_EQ(Set("D", "E", ""), OPM_SUCCESS);

  int size = 0;
  EXPECT_EQ(opm_getValueForKey(ref_, "D", "S", "K", nullptr, &size, true), OPM_SUCCESS);
  // The size reported is the length plus one: 6 for "hello", and 1 for the empty value.
  EXPECT_EQ(size, 6);
  EXPECT_EQ(opm_getValueForKey(ref_, "D", "S", "E", nullptr, &size, true), OPM_SUCCESS);
  EXPECT_EQ(size, 1);

  // A buffer pointer that points to no buffer is a size query, never a copy.
  char* none = nullptr;
  size = 100;
  // The caller's size of 100 is replaced by the 6 the value needs.
  EXPECT_EQ(opm_getValueForKey(ref_, "D", "S", "K", &none, &size, true), OPM_SUCCESS);
  EXPECT_EQ(size, 6);

  struct Case {
    const char* name;
    int size;
    int result;
    int sizeAfter;
    std::string text;
  };
  // Sizes below 6 fail, report 6 and leave the buffer untouched. A size of 6 or more copies the
  // text and keeps the caller's size.
  const Case cases[] = {
      {"the length alone", 5, OPM_BUFFER_TOO_SMALL, 6, "xxxxxxxxx"},
      {"negative", -1, OPM_BUFFER_TOO_SMALL, 6, "xxxxxxxxx"},
      {"length plus one", 6, OPM_SUCCESS, 6, "hello"},
      {"larger: zero-filled", 9, OPM_SUCCESS, 9, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nine x's and a terminator, so an untouched buffer reads back as "xxxxxxxxx".
    char buffer[10] = "xxxxxxxxx";
    char* data = buffer;
    size = c.size;
    EXPECT_EQ(opm_getValueForKey(ref_, "D", "S", "K", &data, &size, true), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(std::string(buffer), c.text);
  }
}

TEST_F(OpmTest, ReadWithoutDecryptionAnswersTheStoredText) {
  Open();
  ASSERT_EQ(Set("D", "K", "hello"), OPM_SUCCESS);
  std::string value;
  ASSERT_EQ(Get("D", "K", value, false), OPM_SUCCESS);
  EXPECT_EQ(value, StoredValue("K"));
  // The stored form of "hello" is 32 characters, matching the hex encoding seen above.
  EXPECT_EQ(value.size(), 32u);
}

TEST_F(OpmTest, InvalidArguments) {
  Open();
  int size = 0;
  char* data = nullptr;
  struct Case {
    const char* name;
    OPMLibStruct* ref;
    const char *domain, *subDomain, *key;
    int* size;
  };
  const Case cases[] = {
      {"null reference", nullptr, "D", "S", "K", &size},
      {"null domain", ref_, nullptr, "S", "K", &size},
      {"null subDomain", ref_, "D", nullptr, "K", &size},
      {"null key", ref_, "D", "S", nullptr, &size},
      {"null size", ref_, "D", "S", "K", nullptr},
      {"empty domain", ref_, "", "S", "K", &size},
      {"empty subDomain", ref_, "D", "", "K", &size},
      {"empty key", ref_, "D", "S", "", &size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(opm_getValueForKey(c.ref, c.domain, c.subDomain, c.key, &data, c.size, true),
              OPM_INVALID_ARGS);
    // Setting takes no size, so the null-size case applies only to reading. Every other case is
    // repeated for setting.
    if (c.size == nullptr) continue;
    EXPECT_EQ(opm_setValueForKey(c.ref, c.domain, c.subDomain, c.key, "v"), OPM_INVALID_ARGS);
  }
  EXPECT_EQ(opm_setValueForKey(ref_, "D", "S", "K", nullptr), OPM_INVALID_ARGS);
  // No rejected call wrote a row.
  EXPECT_EQ(QueryText(Path(), "SELECT count(*) FROM opm_data"), "0");
}

TEST_F(OpmTest, MissingRecordIsNotFound) {
  Open();
  std::string value = "untouched";
  EXPECT_EQ(Get("D", "missing", value), OPM_NOT_FOUND);
  EXPECT_EQ(value, "untouched");
}

// A cipher text written under a key of another machine or user, which none of
// this process's keys happens to accept; empty when none was found.
std::string ForeignCipher() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each attempt encrypts under a 32-character key made of 31 'f's and a letter from the cycle a
    // to z. The plain text varies with the attempt.
    CryptEngine other(CE_ENCRYPTION_DEFAULT, "");
    std::string cipher;
    if (!other.initialize(CE_ENCRYPTION_DEFAULT,
                          std::string(31, 'f') + static_cast<char>('a' + attempt % 26)) ||
        other.encrypt("secret-" + std::to_string(attempt), cipher) != CE_SUCCESS) {
      return "";
    }
    bool acceptedByOne = false;
    for (const std::string* key :
         {&OPMLibStruct::Key1, &OPMLibStruct::Key2, &OPMLibStruct::KeyDefault}) {
      CryptEngine mine(CE_ENCRYPTION_DEFAULT, "");
      std::string plain;
      // Empty keys are skipped, and once one key accepts the cipher the remaining keys are not
      // tried.
      acceptedByOne =
          acceptedByOne || (!key->empty() && mine.initialize(CE_ENCRYPTION_DEFAULT, *key) &&
                            mine.decrypt(cipher, plain) == CE_SUCCESS);
    }
    // Only a cipher that no key of this process decrypts is returned.
    if (!acceptedByOne) return cipher;
  }
  return "";
}

// A record written under keys of another machine or user: every key fails,
// the record is deleted, the next read finds nothing.
TEST_F(OpmTest, ForeignRecordIsDeleted) {
  Open();
  ASSERT_EQ(Set("D", "K", "placeholder"), OPM_SUCCESS);
  const std::string foreign = ForeignCipher();
  ASSERT_FALSE(foreign.empty());
  // The UPDATE has no WHERE and replaces every value, but the table holds only the one row just
  // stored.
  ASSERT_TRUE(prefs_testing::Execute(Path(), "UPDATE opm_data SET value='" + foreign + "'"));

  std::string value = "untouched";
  // The first read finds that every key fails and deletes the row. The second read proves the
  // deletion, and storing again works normally.
  EXPECT_EQ(Get("D", "K", value), OPM_UNDECRYPTABLE);
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(Get("D", "K", value), OPM_NOT_FOUND);
  ASSERT_EQ(Set("D", "K", "fresh"), OPM_SUCCESS);
  EXPECT_EQ(Get("D", "K", value), OPM_SUCCESS);
  EXPECT_EQ(value, "fresh");
}

// Without a fallback key nothing proves the record foreign: the read fails
// and the record stays, read after read.
TEST_F(OpmTest, ReadWithoutAFallbackKeyKeepsTheRecord) {
  Open();
  ASSERT_EQ(Set("D", "K", "placeholder"), OPM_SUCCESS);
  const std::string foreign = ForeignCipher();
  ASSERT_FALSE(foreign.empty());
  ASSERT_TRUE(prefs_testing::Execute(Path(), "UPDATE opm_data SET value='" + foreign + "'"));

  const std::string key2 = OPMLibStruct::Key2;
  // With Key2 cleared, the read has no fallback key. Key2 is restored before any check, so later
  // tests see it again.
  OPMLibStruct::Key2.clear();
  std::string value = "untouched";
  const int first = Get("D", "K", value);
  const int second = Get("D", "K", value);
  OPMLibStruct::Key2 = key2;
  EXPECT_EQ(first, OPM_FAILURE);
  EXPECT_EQ(second, OPM_FAILURE);
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(StoredValue("K"), foreign);
}

TEST_F(OpmTest, ValuesStoredUnderTheFallbackKeyAreRead) {
  Open();
  const std::string key1 = OPMLibStruct::Key1;
  OPMLibStruct::Key1.clear();  // as on a machine without a serial number
  ASSERT_EQ(Set("D", "K", "via key2"), OPM_SUCCESS);
  // Key1 is restored before the read, so the value written without it must be found by a later key
  // in the order of tries.
  OPMLibStruct::Key1 = key1;
  std::string value;
  EXPECT_EQ(Get("D", "K", value), OPM_SUCCESS);
  EXPECT_EQ(value, "via key2");
}

TEST_F(OpmTest, FreeingNothingIsFine) {
  OPMLibStruct* none = nullptr;
  // Both a pointer to a null reference and a null pointer to pointer are accepted.
  EXPECT_EQ(opm_freeLibRef(&none), OPM_SUCCESS);
  EXPECT_EQ(opm_freeLibRef(nullptr), OPM_SUCCESS);
  Open();
  EXPECT_EQ(opm_freeLibRef(&ref_), OPM_SUCCESS);
  // Freeing clears the caller's pointer, so TearDown skips it.
  EXPECT_EQ(ref_, nullptr);
}

TEST_F(OpmTest, DefaultPathIsTheUsersStore) {
  // A null path selects the console user's store. The expected file lies under root_, so that
  // default is resolved inside the temporary root.
  ref_ = opm_createLibRef(nullptr);
  ASSERT_NE(ref_, nullptr);
  const std::string expected = root_.Under("Users/" + KIVOUtils::ConsoleUser::Name() +
                                           "/Library/Application Support/Oravo/KIVO/opm.db");
  EXPECT_TRUE(fs::is_regular_file(expected));
  ASSERT_EQ(opm_setValueForKey(ref_, "D", "S", "K", "v"), OPM_SUCCESS);
  EXPECT_EQ(QueryText(expected, "SELECT count(*) FROM opm_data"), "1");
}

TEST_F(OpmTest, StoreThatCannotBeOpenedGivesNoReference) {
  // A directory at the file's path makes opening fail, and the directory is left in place.
  fs::create_directories(Path());  // a folder where the file should be
  EXPECT_EQ(opm_createLibRef(Path().c_str()), nullptr);
  EXPECT_TRUE(fs::is_directory(Path()));
}

TEST_F(OpmTest, FileThatIsNotADatabaseIsReplacedOnOpening) {
  fs::create_directories(fs::path(Path()).parent_path());
  // The contents are not an SQLite 3 database. Opening and the later store still succeed, which
  // shows the file was replaced.
  prefs_testing::WriteBytes(Path(), "SQLite format 2\n" + std::string(2000, 'x'));
  Open();
  ASSERT_EQ(Set("D", "K", "v"), OPM_SUCCESS);
  std::string value;
  EXPECT_EQ(Get("D", "K", value), OPM_SUCCESS);
}

// Damage found by a read: the file is deleted and recreated, and the read
// tried once more finds nothing.
TEST_F(OpmTest, DamagedFileFoundByAReadIsRecovered) {
  Open();
  ASSERT_EQ(Set("D", "K", "v"), OPM_SUCCESS);
  ASSERT_EQ(opm_freeLibRef(&ref_), OPM_SUCCESS);
  // The table is damaged while no connection is open, so the reopened reference meets the damage
  // only on its first read.
  ASSERT_TRUE(prefs_testing::DamageTable(Path(), "opm_data"));
  Open();
  std::string value = "untouched";
  EXPECT_EQ(Get("D", "K", value), OPM_NOT_FOUND);
  ASSERT_EQ(Set("D", "K", "again"), OPM_SUCCESS);
  EXPECT_EQ(Get("D", "K", value), OPM_SUCCESS);
  EXPECT_EQ(value, "again");
}

// Damage found by a store: the file is deleted and recreated, and the store
// tried once more succeeds; the damaged file's rows are gone.
TEST_F(OpmTest, DamagedFileFoundByAStoreIsRecovered) {
  Open();
  ASSERT_EQ(Set("D", "K", "v"), OPM_SUCCESS);
  ASSERT_EQ(Set("D", "Other", "lost"), OPM_SUCCESS);
  ASSERT_EQ(opm_freeLibRef(&ref_), OPM_SUCCESS);
  ASSERT_TRUE(prefs_testing::DamageTable(Path(), "opm_data"));
  Open();
  EXPECT_EQ(Set("D", "K", "again"), OPM_SUCCESS);
  // A single row means the "Other" row from the damaged file did not survive the recovery.
  EXPECT_EQ(QueryText(Path(), "SELECT count(*) FROM opm_data"), "1");
  std::string value;
  EXPECT_EQ(Get("D", "K", value), OPM_SUCCESS);
  EXPECT_EQ(value, "again");
}

// Another connection holds an exclusive transaction: opening answers busy
// after its retries, and the store keeps every value.
TEST_F(OpmTest, LockedStoreIsNotWiped) {
  Open();
  ASSERT_EQ(Set("D", "K", "kept"), OPM_SUCCESS);
  ASSERT_EQ(opm_freeLibRef(&ref_), OPM_SUCCESS);
  const std::string before = prefs_testing::ReadBytes(Path());

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &holder), SQLITE_OK);
  // The exclusive transaction keeps the store busy until ROLLBACK, which is run before the holder
  // is closed so that the later Open can proceed.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(opm_createLibRef(Path().c_str()), nullptr);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  // Unchanged bytes show that the busy failure did not recreate or wipe the file.
  EXPECT_EQ(prefs_testing::ReadBytes(Path()), before);
  Open();
  std::string value;
  EXPECT_EQ(Get("D", "K", value), OPM_SUCCESS);
  EXPECT_EQ(value, "kept");
}

// A store whose first attempt meets a read-only file (first time in the
// process): the file is replaced and the store runs again.
TEST_F(OpmTest, ReadOnlyFileIsReplacedAndTheStoreSucceeds) {
  uid_t uid = 0;
  gid_t gid = 0;
  // Skipped unless running as root with a nobody account to drop to.
  if (geteuid() != 0 || !prefs_testing::FindNobody(uid, gid)) {
    SKIP_OUTSIDE_CI() << "needs root to act as another user";
  }
  // Mode 0755 lets the dropped user reach the store's directory.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  Open();
  ASSERT_EQ(Set("D", "K", "root's"), OPM_SUCCESS);
  ASSERT_EQ(opm_freeLibRef(&ref_), OPM_SUCCESS);
  // The directory goes to the dropped user while the file stays root's, so that user can replace
  // the file but cannot write to it.
  ASSERT_EQ(chown(fs::path(Path()).parent_path().c_str(), uid, gid), 0);

  const int result = prefs_testing::RunInChild([&] {
    // Each step has its own exit code, so a failing result tells which step failed.
    if (!prefs_testing::DropTo(uid, gid)) return 10;
    OPMLibStruct* ref = opm_createLibRef(Path().c_str());
    if (ref == nullptr) return 11;
    if (opm_setValueForKey(ref, "D", "S", "K", "mine") != OPM_SUCCESS) return 12;
    return opm_freeLibRef(&ref) == OPM_SUCCESS ? 0 : 13;
  });
  EXPECT_EQ(result, 0);
  struct stat info {};
  ASSERT_EQ(stat(Path().c_str(), &info), 0);
  // The file now belongs to the dropped user, so it was replaced rather than written in place.
  EXPECT_EQ(info.st_uid, uid);
  EXPECT_EQ(QueryText(Path(), "SELECT count(*) FROM opm_data"), "1");
}

}  // namespace
