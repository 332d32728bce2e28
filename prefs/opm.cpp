/*
 * Implements the store's C interface over a per-reference database session (ref->db) and
 * process-wide keys held in OPMLibStruct. opm_createLibRef resolves the path, opens the session
 * and derives the keys. A read fetches the "value" column, retries once after a recoverable
 * status, and decrypts with the keys in turn. It deletes the record when no key works, then
 * answers a size or copies into the caller's buffer. A store encrypts a non-empty value through
 * the session and writes it, with the same single retry. opm_freeLibRef closes the session before
 * freeing the reference.
 */
#include "prefs/opm.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/utils/FileUtils.h"
#include "prefs/CryptEngine.h"
#include "prefs/KeyDerivation.h"
#include "prefs/OPMLibStruct.h"

namespace {

constexpr char kComponent[] = "OPM";
constexpr int kInfoVerbosity = 4;

Logger* Log() { return Logger::getInstance(); }

// Appends to `out`, so it should start empty; e.g. a folder "/S" gives "/S/Oravo/KIVO/opm.db".
// OPM_PATH_USER takes the user folder; any other type takes the local folder, which logs nothing
// when it fails.
bool _opm_getPrefsFilePathForType(std::string& out, opm_path_type type) {
  using KIVOUtils::FileUtils;
  std::string folder;
  if (type == OPM_PATH_USER) {
    if (!FileUtils::GetDirectoryPath(FileUtils::USER_APP_SUPPORT_FOLDER, folder)) {
      Log()->logError(kComponent, "failed to get user specific Folder path ...");
      return false;
    }
    out += folder + "/Oravo/KIVO" + "/opm.db";
    return true;
  }
  if (!FileUtils::GetDirectoryPath(FileUtils::LOCAL_APP_SUPPORT_FOLDER, folder)) return false;
  out += folder + "/Oravo" + "/KIVO/opm.db";
  return true;
}

// A non-null path, even an empty one, is taken as given; a null path tries only the user store.
int _opm_getPrefsFilePathWithFallbacks(const char* path, std::string& out) {
  if (path != nullptr) {
    out = path;
    return 0;
  }
  if (_opm_getPrefsFilePathForType(out, OPM_PATH_USER)) return 0;
  Log()->logError(kComponent, "failed in getting default prefsFilePath ");
  return -1;
}

// The list is a null-terminated array of allocated entries, each with four allocated strings; a
// null list, or one whose first entry is null, is refused and left as it is.
bool _opm_freeRecordData(OPMData*** list) {
  if (list == nullptr || *list == nullptr || (*list)[0] == nullptr) {
    Log()->logWarn(kComponent, "Invalid arguments to _opm_freeRecordData");
    return false;
  }
  for (OPMData** entry = *list; *entry != nullptr; ++entry) {
    for (char** text :
         {&(*entry)->domain, &(*entry)->subDomain, &(*entry)->key, &(*entry)->value}) {
      std::free(*text);
      *text = nullptr;
    }
    std::free(*entry);
  }
  std::free(*list);
  *list = nullptr;
  return true;
}

// The recovery step after a failed read or store: true when the caller may
// try once more.
bool _opm_handle_OPDReturnedStatus(opmDb& db, OpdStatus status) {
  Log()->logInfo(kComponent, "_opm_handle_OPDReturnedStatus called with opdStatus as:%d", status);
  // Only three statuses lead to a retry: a not-initialized session after consuming the recreated
  // file, an auth error with no recovery action, and a corrupt file after delete and recreate.
  // Success and every other status answer false, so callers never repeat a call that worked.
  switch (status) {
    case kOpdErrNotInitialized:
      if (db.opd_consumeRecreatedDB() != kOpdSuccess) {
        Log()->logInfo(kComponent,
                       "opd_consumeRecreatedDB returned failure in _opm_handle_OPDReturnedStatus");
        return false;
      }
      return true;
    case kOpdErrAuth:
      Log()->logInfo(kComponent,
                     "Operation is not authorized. Updating error code to kOpdErrAuth.");
      return true;
    case kOpdErrCorrupt:
      if (db.opd_tryDBDeleteRecreate() != kOpdSuccess) {
        Log()->logInfo(kComponent,
                       "opd_tryDBDeleteRecreate returned failure in _opm_handle_OPDReturnedStatus");
        return false;
      }
      return true;
    default:
      return false;
  }
}

// Outcome of trying one key on a value.
enum class KeyTry { kDecrypted, kFailed, kNoEngine };

// The same engine is initialized again with each key; kNoEngine stops the whole search, not only
// this key.
KeyTry TryKey(CryptEngine& engine, const std::string& key, const char* name,
              const std::string& cipher, std::string& plain) {
  if (!engine.initialize(CE_ENCRYPTION_DEFAULT, key)) {
    Log()->logError(kComponent, "Failed to initialize crypt Engine in opm_getValueForKey for %s",
                    name);
    return KeyTry::kNoEngine;
  }
  if (engine.decrypt(cipher, plain) != CE_SUCCESS) return KeyTry::kFailed;
  return KeyTry::kDecrypted;
}

// Decrypts with the primary, fallback and default keys in turn: 0 and the
// plain text; -1 when an engine cannot be set up or there is no fallback key;
// -10 when every key tried failed.
int DecryptWithKeys(const std::string& cipher, std::string& plain) {
  CryptEngine engine(CE_ENCRYPTION_DEFAULT, "");
  // An empty Key1 only warns, and the fallbacks are still tried.
  if (OPMLibStruct::Key1.empty()) {
    Log()->logWarn(kComponent, "key1 is empty");
  } else {
    const KeyTry result = TryKey(engine, OPMLibStruct::Key1, "key1", cipher, plain);
    if (result == KeyTry::kNoEngine) return OPM_FAILURE;
    if (result == KeyTry::kDecrypted) {
      Log()->logTrace(kComponent, "decrypted using a1 in opm_getValueForKey");
      return OPM_SUCCESS;
    }
    Log()->logWarn(kComponent, "Failed to decrypt in opm_getValueForKey using Key1");
  }
  // Tried in this order, skipping empty keys; the first that decrypts wins.
  const std::pair<const std::string*, const char*> fallbacks[] = {
      {&OPMLibStruct::Key2, "key2"}, {&OPMLibStruct::KeyDefault, "default key"}};
  for (const auto& fallback : fallbacks) {
    if (fallback.first->empty()) continue;
    const KeyTry result = TryKey(engine, *fallback.first, fallback.second, cipher, plain);
    if (result == KeyTry::kNoEngine) return OPM_FAILURE;
    if (result == KeyTry::kDecrypted) {
      Log()->logTrace(kComponent, "decrypted using %s in opm_getValueForKey",
                      fallback.first == &OPMLibStruct::Key2 ? "a2" : "default key");
      return OPM_SUCCESS;
    }
    Log()->logError(kComponent, "Failed to decrypt in opm_getValueForKey using %s",
                    fallback.first == &OPMLibStruct::Key2 ? "Key2" : "default key");
  }
  // A missing Key2 turns a failure into -1 instead of -10, so no record is deleted for want of a
  // key. For example, Key1 fails, Key2 is empty and the default key fails: the answer is -1.
  if (OPMLibStruct::Key2.empty()) {
    Log()->logError(kComponent, "key2 is empty");
    return OPM_FAILURE;
  }
  return OPM_UNDECRYPTABLE;
}

// The column a read asks for, built once.
const std::vector<std::string>& ValueColumn() {
  // A function-local static, built on the first call.
  static const std::vector<std::string> columns = {"value"};
  return columns;
}

// Reads the stored value of one record with one recovery step: 0, -1 or -8.
int ReadStoredValue(OPMLibStruct* ref, const std::string& domain, const std::string& subDomain,
                    const std::string& key, std::string& value) {
  std::vector<opmData> records;
  OpdStatus status =
      ref->db.opd_getRecordsWithFields(ValueColumn(), domain, subDomain, key, records);
  // True only for the recoverable statuses, so there is at most one retry.
  if (_opm_handle_OPDReturnedStatus(ref->db, status)) {
    Log()->logInfo(
        kComponent,
        "Initial call to opd_getRecordsWithFields was a failure, retrying after recovery");
    // Cleared so that nothing left by the failed first call mixes with the retry's records.
    records.clear();
    status = ref->db.opd_getRecordsWithFields(ValueColumn(), domain, subDomain, key, records);
    if (status != kOpdSuccess) {
      Log()->logInfo(kComponent, "Retried call to opd_getRecordsWithFields was a failure");
    }
  }
  // Covers both a status that could not be recovered and a retry that failed.
  if (status != kOpdSuccess) {
    Log()->logWarn(kComponent,
                   "Failed in getting records for fields in opm_getValueForKey with error as: %d",
                   status);
    return OPM_FAILURE;
  }
  if (records.empty()) {
    Log()->logInfo(kComponent, "No Record found for the input fields in opm_getValueForKey");
    return OPM_NOT_FOUND;
  }
  // Only the first matching record is used.
  value = std::move(records.front().value);
  return OPM_SUCCESS;
}

// The caller's side of a read: a size query, a too-small buffer, or a copy.
int AnswerValue(const std::string& value, char** buffer, int* size, const char* domain,
                const char* subDomain, const char* key) {
  // Keeps size + 1 within int: a value of INT_MAX - 1 bytes needs INT_MAX, while INT_MAX bytes is
  // refused.
  if (value.size() >= static_cast<size_t>(INT_MAX)) {
    Log()->logError(kComponent, "Value too long to return in opm_getValueForKey");
    return OPM_FAILURE;
  }
  const int needed = static_cast<int>(value.size()) + 1;
  // A buffer pointer that points to no buffer asks for the size as well.
  if (buffer == nullptr || *buffer == nullptr) {
    *size = needed;
    Log()->logInfo(kComponent, "returning size of value as:%d in opm_getValueForKey", needed);
    return OPM_SUCCESS;
  }
  // For "abc" needed is 4; a *size of 3 answers -4 and sets *size to 4.
  if (*size < needed) {
    Log()->logError(kComponent, "Insufficient buffer size...in opm_getValueForKey");
    *size = needed;
    return OPM_BUFFER_TOO_SMALL;
  }
  // *size is at least needed here, so strncpy copies the terminator and pads zero bytes up to
  // *size.
  std::strncpy(*buffer, value.c_str(), static_cast<size_t>(*size));
  Log()->logInfo(kComponent,
                 "Successfully retreived value from opm domain:%s subdomain:%s key:%s in "
                 "opm_getValueForKey",
                 domain, subDomain, key);
  return OPM_SUCCESS;
}

}  // namespace

OPMLibStruct* opm_createLibRef(const char* path) {
  Log()->setLogLevel(kInfoVerbosity, kComponent, nullptr);
  // The nothrow form yields null on allocation failure instead of throwing.
  auto* ref = new (std::nothrow) OPMLibStruct;
  if (ref == nullptr) return nullptr;
  Log()->logTrace(kComponent, "new opm ref created with ref=%p", static_cast<void*>(ref));
  if (_opm_getPrefsFilePathWithFallbacks(path, ref->path) != 0) {
    Log()->logError(kComponent, "Failed to get pref file path...in opm_createLibRef");
    delete ref;
    return nullptr;
  }
  if (ref->db.opd_openSession(ref->path) != kOpdSuccess) {
    Log()->logError(kComponent, "Failed opening opm database session in opm_createLibRef");
    delete ref;
    return nullptr;
  }
  // Keys are derived only after the session opens, so a failed open derives nothing.
  generateKeys(ref);
  Log()->logTrace(kComponent, "Successfully opened opm session, db location:%s in opm_createLibRef",
                  ref->path.c_str());
  return ref;
}

int opm_freeLibRef(OPMLibStruct** ref) {
  // A null argument or reference is a successful no-op.
  if (ref == nullptr || *ref == nullptr) return OPM_SUCCESS;
  // When the close fails, the reference is neither freed nor nulled, and it remains the caller's.
  if ((*ref)->db.opd_closeSession() != kOpdSuccess) {
    Log()->logError(kComponent,
                    "Failed in closing opm db session, opm can not be released in opm_freeLibRef");
    return OPM_FAILURE;
  }
  if ((*ref)->records != nullptr) _opm_freeRecordData(&(*ref)->records);
  delete *ref;
  *ref = nullptr;
  return OPM_SUCCESS;
}

int opm_getValueForKey(OPMLibStruct* ref, const char* domain, const char* subDomain,
                       const char* key, char** buffer, int* size, bool decrypt) {
  Log()->logTrace(kComponent, "Performing get value for Key ...in opm_getValueForKey");
  if (ref == nullptr || domain == nullptr || subDomain == nullptr || key == nullptr ||
      size == nullptr) {
    Log()->logWarn(kComponent, "Invalid arguments in get value for key...in opm_getValueForKey");
    return OPM_INVALID_ARGS;
  }
  const std::pair<const char*, const char*> fields[] = {
      {domain, "Invalid domain to getValForKey"},
      {subDomain, "Invalid sub domain to getValForKey"},
      {key, "Invalid key to getValForKey"}};
  for (const auto& field : fields) {
    // The null checks above come first, since this dereferences each field.
    if (*field.first != '\0') continue;
    Log()->logWarn(kComponent, "%s", field.second);
    return OPM_INVALID_ARGS;
  }
  Log()->logTrace(kComponent, "opm_getValueForkey called with inRef=%p", static_cast<void*>(ref));
  // An uninitialized session gets one chance to consume a recreated file before anything reads it.
  if (!ref->db.opd_isInitialized() && ref->db.opd_consumeRecreatedDB() != kOpdSuccess) {
    Log()->logWarn(kComponent, "OPM db is not initialized, can not proceed for getValForKey");
    return OPM_FAILURE;
  }
  std::string value;
  int result = ReadStoredValue(ref, domain, subDomain, key, value);
  if (result != OPM_SUCCESS) return result;
  // An empty stored value is answered as is, matching the empty text that a store writes for an
  // empty value.
  if (decrypt && !value.empty()) {
    std::string plain;
    result = DecryptWithKeys(value, plain);
    // Only -10 deletes the record; a -1 from a missing key or engine keeps it.
    if (result == OPM_UNDECRYPTABLE) {
      Log()->logInfo(kComponent, "Deleting record with fields domain:%s subDomain:%s key:%s",
                     domain, subDomain, key);
      // The delete's status is ignored, and the caller still gets -10.
      static_cast<void>(ref->db.opd_deleteRecordWithFields(domain, subDomain, key));
    }
    if (result != OPM_SUCCESS) return result;
    value = std::move(plain);
  }
  // With decrypt false, this is the stored text as read.
  return AnswerValue(value, buffer, size, domain, subDomain, key);
}

int opm_setValueForKey(OPMLibStruct* ref, const char* domain, const char* subDomain,
                       const char* key, const char* value) {
  Log()->logTrace(kComponent, "Performing set value for key ...");
  if (ref == nullptr || domain == nullptr || subDomain == nullptr || key == nullptr ||
      value == nullptr) {
    Log()->logError(kComponent, "Invalid arguments in set value for key...");
    return OPM_INVALID_ARGS;
  }
  const std::pair<const char*, const char*> fields[] = {
      {domain, "Invalid domain to setValForKey"},
      {subDomain, "Invalid sub domain to setValForKey"},
      {key, "Invalid key to setValForKey"}};
  for (const auto& field : fields) {
    if (*field.first != '\0') continue;
    Log()->logWarn(kComponent, "%s", field.second);
    return OPM_INVALID_ARGS;
  }
  Log()->logTrace(kComponent, "opm_setValueForkey called with inRef=%p", static_cast<void*>(ref));
  if (!ref->db.opd_isInitialized() && ref->db.opd_consumeRecreatedDB() != kOpdSuccess) {
    Log()->logWarn(kComponent, "OPM db is not initialized, can not proceed for setValForKey");
    return OPM_FAILURE;
  }
  std::string stored;
  // An empty value skips encryption, so `stored` stays empty and is written as such.
  if (*value != '\0' && ref->db.opd_tryEncrypting(value, stored) != kOpdSuccess) {
    Log()->logError(kComponent, "Encrytion failed while storing key");
    return OPM_FAILURE;
  }
  OpdStatus status = ref->db.opd_setValueWithFields(domain, subDomain, key, stored);
  // Same single-retry recovery as a read.
  if (_opm_handle_OPDReturnedStatus(ref->db, status)) {
    Log()->logInfo(kComponent,
                   "Initial call to opd_setValueWithFields was a failure, retrying after recovery");
    status = ref->db.opd_setValueWithFields(domain, subDomain, key, stored);
    if (status != kOpdSuccess) {
      Log()->logInfo(kComponent, "Retried call to opd_setValueWithFields failed with error: %d",
                     status);
      return OPM_FAILURE;
    }
  }
  // A first failure that was not recoverable ends here.
  if (status != kOpdSuccess) return OPM_FAILURE;
  Log()->logInfo(kComponent,
                 "Successfully updated opm.db for fields domain:%s subdomain:%s key:%s in "
                 "opm_setValueForKey",
                 domain, subDomain, key);
  return OPM_SUCCESS;
}
