// Sets and gets N values through the preferences store's C interface and
// through plain SQLite doing the same durable writes (same journal and
// synchronous settings, one transaction per set, prepared statements), and
// prints the time per operation and the ratios. Writes only inside a
// temporary folder that it makes and removes.
//
//   bench_prefs [N] [rounds]    (defaults 1000 and 7)
//
// The store runs at its default log level (INFO), so each get call writes its
// two INFO lines to "RZApp.log"; the same two lines are also timed on their
// own, so the store's cost without them is shown next to the plain figure.
// Each round uses fresh files, the stores in turn so that both meet the same
// disk; figures are the minimum and the median over the rounds. The keys are
// derived once, by the first reference of the process.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logging/Logger.h"
#include "prefs/opm.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultCount = 1000;
constexpr int kDefaultRounds = 7;
constexpr char kComponent[] = "OPM";

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string Key(int i) { return "key-" + std::to_string(i); }
std::string Value(int i) { return "proxy-value-" + std::to_string(i) + "-0123456789abcdef"; }

// Microseconds; per operation except the opens.
struct Round {
  double opmOpen = 0;
  double opmSet = 0;
  double opmGetCall = 0;  // one opm_getValueForKey call (half of a size + copy read)
  double plainOpen = 0;
  double plainSet = 0;
  double plainGet = 0;
  double callLines = 0;     // the two INFO lines one get call writes
  double filteredLine = 0;  // one TRACE line, filtered out at the default level
};

struct Spread {
  double min = 0;
  double median = 0;
};

Spread Summarize(const std::vector<Round>& rounds, double Round::*field) {
  std::vector<double> values;
  for (const Round& round : rounds) values.push_back(round.*field);
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2]};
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

bool RunOpm(const std::string& path, int count, Round& round) {
  Clock::time_point start = Clock::now();
  OPMLibStruct* ref = opm_createLibRef(path.c_str());  // the first derives the keys
  round.opmOpen = MicrosecondsSince(start);
  if (ref == nullptr) return false;
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (opm_setValueForKey(ref, "Bench", "S", Key(i).c_str(), Value(i).c_str()) != 0) return false;
  }
  round.opmSet = MicrosecondsSince(start) / count;
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string value;
    if (!OpmRead(ref, Key(i), value) || value != Value(i)) return false;
  }
  round.opmGetCall = MicrosecondsSince(start) / count / 2;
  return opm_freeLibRef(&ref) == 0;
}

// The lines a size call and a copy call write, through the store's logger to
// the same file, without the store around them.
void RunLines(int count, Round& round) {
  Logger* log = Logger::getInstance();
  Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string key = Key(i);
    const int size = static_cast<int>(Value(i).size()) + 1;
    log->logInfo(kComponent, "_opm_handle_OPDReturnedStatus called with opdStatus as:%d", 0);
    log->logInfo(kComponent, "returning size of value as:%d in opm_getValueForKey", size);
    log->logInfo(kComponent, "_opm_handle_OPDReturnedStatus called with opdStatus as:%d", 0);
    log->logInfo(kComponent,
                 "Successfully retreived value from opm domain:%s subdomain:%s key:%s in "
                 "opm_getValueForKey",
                 "Bench", "S", key.c_str());
  }
  round.callLines = MicrosecondsSince(start) / count / 2;
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    log->logTrace(kComponent, "opm_getValueForkey called with inRef=%p", static_cast<void*>(&i));
  }
  round.filteredLine = MicrosecondsSince(start) / count;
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

bool RunPlain(const std::string& path, int count, Round& round) {
  PlainStore store;
  Clock::time_point start = Clock::now();
  if (!store.open(path)) return false;
  round.plainOpen = MicrosecondsSince(start);
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!store.set(Key(i), Value(i))) return false;
  }
  round.plainSet = MicrosecondsSince(start) / count;
  start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string value;
    if (!store.get(Key(i), value) || value != Value(i)) return false;
  }
  round.plainGet = MicrosecondsSince(start) / count;
  return true;
}

void PrintRow(const char* name, Spread opm, Spread plain) {
  std::printf("%-40s %9.2f %9.2f %9.2f %9.2f %6.2f %6.2f\n", name, opm.min, opm.median, plain.min,
              plain.median, opm.min / plain.min, opm.median / plain.median);
}

void PrintOwnRow(const char* name, Spread opm) {
  std::printf("%-40s %9.2f %9.2f\n", name, opm.min, opm.median);
}

void Report(int count, const std::vector<Round>& rounds, const std::string& opmPath,
            const std::string& plainPath) {
  std::printf("preferences store vs plain SQLite: %d values, %zu rounds, microseconds\n", count,
              rounds.size());
  std::printf("journal_mode %s / %s, synchronous %s / %s; store log level INFO (its default)\n",
              Pragma(opmPath, "journal_mode").c_str(), Pragma(plainPath, "journal_mode").c_str(),
              Pragma(opmPath, "synchronous").c_str(), Pragma(plainPath, "synchronous").c_str());
  std::printf("%-40s %9s %9s %9s %9s %6s %6s\n", "operation", "opm min", "opm med", "sql min",
              "sql med", "r min", "r med");
  const std::vector<Round> later(rounds.begin() + 1, rounds.end());
  PrintRow("open, first (opm: key derivation)", Summarize({rounds.front()}, &Round::opmOpen),
           Summarize({rounds.front()}, &Round::plainOpen));
  if (!later.empty()) {
    PrintRow("open, later (opm: keys reused)", Summarize(later, &Round::opmOpen),
             Summarize(later, &Round::plainOpen));
  }
  PrintRow("set (durable, one transaction)", Summarize(rounds, &Round::opmSet),
           Summarize(rounds, &Round::plainSet));
  const Spread call = Summarize(rounds, &Round::opmGetCall);
  const Spread lines = Summarize(rounds, &Round::callLines);
  const Spread plainGet = Summarize(rounds, &Round::plainGet);
  PrintRow("get, one opm_getValueForKey call", call, plainGet);
  PrintOwnRow("  its two INFO lines to RZApp.log", lines);
  PrintRow("  the call without its two lines", {call.min - lines.min, call.median - lines.median},
           plainGet);
  PrintOwnRow("one TRACE line, filtered out", Summarize(rounds, &Round::filteredLine));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultCount;
  const int roundCount = argc > 2 ? std::atoi(argv[2]) : kDefaultRounds;
  if (count < 1 || roundCount < 1) {
    std::fprintf(stderr, "usage: bench_prefs [N >= 1] [rounds >= 1]\n");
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

  std::vector<Round> rounds(static_cast<size_t>(roundCount));
  std::string opmPath, plainPath;
  bool done = true;
  for (size_t round = 0; done && round < rounds.size(); ++round) {
    const std::string name = "/round-" + std::to_string(round);
    opmPath = folder + "/opm" + name + "/opm.db";
    plainPath = folder + "/plain" + name + "/plain.db";
    fs::create_directories(folder + "/plain" + name, ignored);
    done = RunOpm(opmPath, count, rounds[round]) && RunPlain(plainPath, count, rounds[round]);
    if (done) RunLines(count, rounds[round]);
  }
  if (done) Report(count, rounds, opmPath, plainPath);
  fs::remove_all(folder, ignored);
  if (!done) std::fprintf(stderr, "bench_prefs: a store operation failed\n");
  return done ? 0 : 1;
}
