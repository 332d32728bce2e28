// Sets and gets N values through the preferences store's C interface and
// through plain SQLite doing the same durable writes (same journal and
// synchronous settings, one transaction per set, prepared statements), and
// prints the time per operation and the ratio. Writes only inside a
// temporary folder that it makes and removes.
//
//   bench_prefs [N]    (default 300)
//
// Each store runs kRounds times on fresh files, the two alternating so that
// both meet the same disk; per-operation figures are the medians. The keys
// are derived once, by the first reference of the process.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "prefs/opm.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultCount = 300;
constexpr int kRounds = 5;

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string Key(int i) { return "key-" + std::to_string(i); }
std::string Value(int i) { return "proxy-value-" + std::to_string(i) + "-0123456789abcdef"; }

struct Timings {
  double open = 0;  // microseconds, once
  double set = 0;   // microseconds per operation
  double get = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The medians of the rounds; the open time is that of the first round.
Timings Summary(const std::vector<Timings>& rounds) {
  std::vector<double> sets, gets;
  for (const auto& round : rounds) {
    sets.push_back(round.set);
    gets.push_back(round.get);
  }
  return {rounds.front().open, Median(sets), Median(gets)};
}

std::string Pragma(const std::string& path, const char* name) {
  sqlite3* db = nullptr;
  std::string value = "?";
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("PRAGMA ") + name;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// A read as the proxy-credentials wrapper does it: a size call, then a copy.
bool OpmRead(OPMLibStruct* ref, const std::string& key, std::string& value) {
  int size = 0;
  if (opm_getValueForKey(ref, "Bench", "S", key.c_str(), nullptr, &size, true) != 0) return false;
  std::vector<char> buffer(static_cast<size_t>(size));
  char* data = buffer.data();
  if (opm_getValueForKey(ref, "Bench", "S", key.c_str(), &data, &size, true) != 0) return false;
  value = data;
  return true;
}

bool RunOpm(const std::string& path, int count, Timings& timings) {
  Clock::time_point start = Clock::now();
  OPMLibStruct* ref = opm_createLibRef(path.c_str());  // includes the key derivation
  timings.open = MicrosecondsSince(start);
  if (ref == nullptr) return false;
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (opm_setValueForKey(ref, "Bench", "S", Key(i).c_str(), Value(i).c_str()) != 0) return false;
  }
  timings.set = MicrosecondsSince(start) / count;
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string value;
    if (!OpmRead(ref, Key(i), value) || value != Value(i)) return false;
  }
  timings.get = MicrosecondsSince(start) / count;
  return opm_freeLibRef(&ref) == 0;
}

struct PlainStore {
  sqlite3* db = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_stmt* select = nullptr;

  ~PlainStore() {
    for (sqlite3_stmt* statement : {begin, insert, commit, select}) sqlite3_finalize(statement);
    sqlite3_close(db);
  }

  bool open(const std::string& path) {
    return sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
           sqlite3_busy_timeout(db, 2000) == SQLITE_OK &&
           sqlite3_exec(db,
                        "CREATE TABLE IF NOT EXISTS opm_data ( domain varchar(25), subDomain "
                        "varchar(25), key varchar(100), value TEXT, PRIMARY KEY (domain, "
                        "subDomain, key) );",
                        nullptr, nullptr, nullptr) == SQLITE_OK &&
           prepare("BEGIN", begin) &&
           prepare(
               "INSERT OR REPLACE INTO opm_data (domain, subDomain, key, value) VALUES "
               "(?,?,?,?)",
               insert) &&
           prepare("COMMIT", commit) &&
           prepare("SELECT value FROM opm_data WHERE domain = ? AND subDomain = ? AND key = ?",
                   select);
  }

  bool prepare(const char* sql, sqlite3_stmt*& statement) {
    return sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK;
  }

  static bool run(sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    return code == SQLITE_DONE;
  }

  bool set(const std::string& key, const std::string& value) {
    const char* fields[] = {"Bench", "S", key.c_str(), value.c_str()};
    for (int i = 0; i < 4; ++i) sqlite3_bind_text(insert, i + 1, fields[i], -1, SQLITE_STATIC);
    return run(begin) && run(insert) && run(commit);
  }

  bool get(const std::string& key, std::string& value) {
    const char* fields[] = {"Bench", "S", key.c_str()};
    for (int i = 0; i < 3; ++i) sqlite3_bind_text(select, i + 1, fields[i], -1, SQLITE_STATIC);
    const bool found = sqlite3_step(select) == SQLITE_ROW;
    if (found) value = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
    sqlite3_reset(select);
    return found;
  }
};

bool RunPlain(const std::string& path, int count, Timings& timings) {
  PlainStore store;
  Clock::time_point start = Clock::now();
  if (!store.open(path)) return false;
  timings.open = MicrosecondsSince(start);
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!store.set(Key(i), Value(i))) return false;
  }
  timings.set = MicrosecondsSince(start) / count;
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string value;
    if (!store.get(Key(i), value) || value != Value(i)) return false;
  }
  timings.get = MicrosecondsSince(start) / count;
  return true;
}

void Report(int count, const Timings& opm, const Timings& plain, const std::string& opmPath,
            const std::string& plainPath) {
  std::printf("preferences store vs plain SQLite, %d values, median of %d rounds\n", count,
              kRounds);
  std::printf("journal_mode %s / %s, synchronous %s / %s\n",
              Pragma(opmPath, "journal_mode").c_str(), Pragma(plainPath, "journal_mode").c_str(),
              Pragma(opmPath, "synchronous").c_str(), Pragma(plainPath, "synchronous").c_str());
  std::printf("%-34s %12s %12s %8s\n", "operation", "opm (us)", "sqlite (us)", "ratio");
  std::printf("%-34s %12.1f %12.1f %8s\n", "open (opm: with key derivation)", opm.open, plain.open,
              "-");
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "set (durable, one transaction)", opm.set, plain.set,
              opm.set / plain.set);
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "get (size call + copy call)", opm.get, plain.get,
              opm.get / plain.get);
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "get (per opm_getValueForKey call)", opm.get / 2,
              plain.get, opm.get / 2 / plain.get);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultCount;
  if (count < 1) {
    std::fprintf(stderr, "usage: bench_prefs [N >= 1]\n");
    return 2;
  }
  std::string folder = (fs::temp_directory_path() / "bench-prefs-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  // The store's log and any well-known folder it names stay inside the folder.
  setenv("QUORVANE_ROOT", folder.c_str(), 1);
  unsetenv("QUORVANE_FACTS");
  std::error_code ignored;
  fs::create_directories(folder + "/tmp", ignored);

  std::vector<Timings> opm(kRounds), plain(kRounds);
  std::string opmPath, plainPath;
  bool done = true;
  for (int round = 0; done && round < kRounds; ++round) {
    const std::string name = "/round-" + std::to_string(round);
    opmPath = folder + "/opm" + name + "/opm.db";
    plainPath = folder + "/plain" + name + "/plain.db";
    fs::create_directories(folder + "/plain" + name, ignored);
    done = RunOpm(opmPath, count, opm[round]) && RunPlain(plainPath, count, plain[round]);
  }
  if (done) Report(count, Summary(opm), Summary(plain), opmPath, plainPath);
  fs::remove_all(folder, ignored);
  if (!done) std::fprintf(stderr, "bench_prefs: a store operation failed\n");
  return done ? 0 : 1;
}
