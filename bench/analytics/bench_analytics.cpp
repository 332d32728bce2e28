// Events per second through each analytics pipeline (ingest JSON, ZIR XML)
// to the local service server over HTTPS, from the pipelines' C interfaces
// as the wrappers use them: every event created, given the number of
// parameters a wrapper's event carries, and queued; the clock stops when the
// pipeline's shut-down has sent the last one. Each post is one HTTPS request
// on a connection of its own, as the pipelines make them.
//
//   bench_analytics [events per round] [rounds]   (default 500 and 5)
//
// Runs in a temporary root of its own (removed at the end) with the server
// started there; prints the median and best round of each pipeline.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/ETSInterface.h"
#include "analytics/IngestInterface.h"
#include "foundation/utils/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A wrapper's event: about 40 common fields and a few of its own.
constexpr int kParameters = 40;
constexpr char kApiKey[] = "izjjrwepwpe-iwcnfbo";

// The local service server in `folder`, stopped with the object.
class Server {
 public:
  explicit Server(const std::string& folder) {
    const std::string portFile = folder + "/services.port";
    if (!KIVOUtils::ChildProcess::Start(
            QUORVANE_SERVICES_SERVER,
            {"--port-file", portFile, "--cert", QUORVANE_SERVICES_CERTIFICATE, "--key",
             QUORVANE_SERVICES_KEY, "--fixtures", QUORVANE_SERVICES_FIXTURES},
            KIVOUtils::ChildProcess::Output::kDiscard, pid_))
      return;
    for (int i = 0; i < 500 && port_ <= 0; ++i) {
      std::ifstream in(portFile);
      if (!(in >> port_)) port_ = 0;
      if (port_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string Value(int i) { return "value-" + std::to_string(i) + "-of-an-event-field"; }

// Seconds to send `count` ingest events.
double IngestRound(int count) {
  ingestInit(nullptr, INGEST_ENVIRONMENT_PRODUCTION, nullptr, nullptr);
  const auto start = Clock::now();
  for (int e = 0; e < count; ++e) {
    const char* guid = nullptr;
    if (ingestCreateEvent(&guid, kApiKey, "velto") != 0) return -1;
    for (int p = 0; p < kParameters; ++p)
      ingestSetEventProperty(guid, ("field." + std::to_string(p)).c_str(), Value(p).c_str());
    if (ingestSendEvent(kApiKey, guid, EVENT_SEND_QUEUED) != 0) return -1;
  }
  ingestShutDown();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to send `count` ZIR events.
double ZirRound(int count) {
  etsInit(nullptr, ETS_ENVIRONMENT_PRODUCTION, nullptr, nullptr);
  const char* cad = nullptr;
  etsCreateCAD(&cad, "oqvx_client", "5.0.1.381", "oqvx");
  const auto start = Clock::now();
  for (int e = 0; e < count; ++e) {
    const char* guid = nullptr;
    if (etsCreateEvent(&guid, "OQVX_SERVICE", "NULL_SUB_CODE", nullptr, nullptr, nullptr,
                       nullptr) != 0)
      return -1;
    for (int p = 0; p < kParameters; ++p)
      etsSetEventProperty(guid, ("Param_" + std::to_string(p)).c_str(), Value(p).c_str());
    if (etsSendEvent(cad, guid, EVENT_SEND_QUEUED) != 0) return -1;
  }
  etsShutDown();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(const char* name, int count, std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf(
      "%-6s %6d events/round  median %8.1f events/s  best %8.1f events/s  (%.3f ms/event)\n", name,
      count, count / median, count / seconds.front(), 1000 * median / count);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 500;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (count <= 0 || count > 1000 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_analytics [events per round, 1 to 1000] [rounds]\n");
    return 2;
  }
  char pattern[] = "/tmp/quorvane-bench-analytics-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string root = made;
  fs::create_directories(root + "/tmp");
  setenv("QUORVANE_ROOT", root.c_str(), 1);
  unsetenv("QUORVANE_FACTS");
  setenv("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE, 1);
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  int status = 1;
  {
    Server server(root);
    if (server.port() > 0) {
      const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
      std::ofstream(root + "/.platform-facts.json")
          << "{\"services\":{\"ingest.production\":\"" << base << "\",\"zir.production\":\"" << base
          << "\"}}";
      std::vector<double> ingest, zir;
      for (int r = 0; r < rounds; ++r) {
        ingest.push_back(IngestRound(count));
        zir.push_back(ZirRound(count));
      }
      const bool failed =
          std::any_of(ingest.begin(), ingest.end(), [](double s) { return s < 0; }) ||
          std::any_of(zir.begin(), zir.end(), [](double s) { return s < 0; });
      if (!failed) {
        std::printf("%d parameters per event, %d rounds, local server over HTTPS\n", kParameters,
                    rounds);
        Report("ingest", count, ingest);
        Report("ZIR", count, zir);
        status = 0;
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (status != 0) std::fprintf(stderr, "bench_analytics: the local server or a send failed\n");
  return status;
}
