#pragma once

// Helpers shared by the preferences store's tests (not part of the library).

#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "prefs/CryptEngine.h"
#include "prefs/OPMLibStruct.h"

namespace prefs_testing {

// Forgets the process-wide keys and identifiers, so that the next reference
// derives them as a new process would.
inline void ForgetProcessKeys() {
  OPMLibStruct::Key1.clear();
  OPMLibStruct::Key2.clear();
  OPMLibStruct::KeyDefault.clear();
  CryptEngine::_hddSerialNumList.clear();
}

// Runs `body` in a forked child that starts without keys and answers its exit
// status (body's result), or -1 when it did not exit normally.
inline int RunInChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    ForgetProcessKeys();
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The user "nobody", whose rights the permission tests run with.
inline bool FindNobody(uid_t& uid, gid_t& gid) {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return false;
  uid = entry->pw_uid;
  gid = entry->pw_gid;
  return true;
}

// Drops the process's rights to `uid`/`gid`; false when that fails.
inline bool DropTo(uid_t uid, gid_t gid) {
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The text of the first column of the first row of `sql` on the file at
// `path`, or "<error>" / "<none>".
inline std::string QueryText(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string text = "<error>";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      const int code = sqlite3_step(statement);
      if (code == SQLITE_ROW) {
        const unsigned char* value = sqlite3_column_text(statement, 0);
        text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
      } else if (code == SQLITE_DONE) {
        text = "<none>";
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return text;
}

// Runs one statement on the file at `path`; true on success.
inline bool Execute(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

// Overwrites the b-tree page of table `table` with garbage, keeping the
// header page, so that reading the table reports a damaged database.
inline bool DamageTable(const std::string& path, const std::string& table) {
  const std::string root =
      QueryText(path, "SELECT rootpage FROM sqlite_master WHERE name='" + table + "'");
  const std::string pageSize = QueryText(path, "PRAGMA page_size");
  const long page = std::atol(root.c_str());
  const long size = std::atol(pageSize.c_str());
  if (page < 2 || size < 512) return false;
  std::string bytes = ReadBytes(path);
  if (static_cast<long>(bytes.size()) < page * size) return false;
  for (long i = (page - 1) * size; i < page * size; ++i) bytes[static_cast<size_t>(i)] = '\x5a';
  WriteBytes(path, bytes);
  return true;
}

}  // namespace prefs_testing
