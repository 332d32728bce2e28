// Overlapped extraction against the two steps it overlaps, in one run on one
// machine: a ZIP package of about 1 GB (16 files of 128 MiB of 16-letter
// text, deflated at the fastest level, which keeps a little over half),
// served by the local services server over HTTPS with each connection capped
// at RATE bytes per second, and
//  - download: the package workflow (operation type 2, no actions) fetching
//    it in 2 MiB segments, each validated;
//  - extraction: UnzipHandler::unzip of the downloaded file;
//  - overlapped: the overlapped workflow (operation type 3, no actions)
//    fetching it and unpacking each entry as its segments arrive.
// Both workflows queue the last segments first, so the central directory
// arrives early. Each round runs the three in turn; the figures are the
// medians. The goal: overlapped wall time <= 1.1 x max(download,
// extraction).
//
//   bench_overlapped [work folder] [rounds] [rate bytes/s]
//                    (defaults: a new folder in $TMPDIR, 3, 12000000)
//
// The work folder needs about 4 GB; a folder the bench made is removed at
// the end, a folder given is kept, and the package found in it is used
// again.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/packages/Letters.h"
#include "foundation/utils/ChildProcess.h"
#include "packages/AssetDownloadHandle.h"
#include "packages/UnzipHandler.h"
#include "packages/ValidatorFactory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace oravo::PackageDownloadManager;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int kFiles = 16;
constexpr uint64_t kFileSize = 128 * kMiB;
constexpr unsigned kSegmentSize = 2 * kMiB;
constexpr char kPackage[] = "package.zip";

bool WritePackage(const fs::path& path) {
  const fs::path temporary = path.string() + ".tmp";
  zipFile zip = zipOpen64(temporary.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool written = true;
  std::string block(4 * kMiB, '\0');
  for (int f = 0; f < kFiles && written; ++f) {
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(0100644) << 16;
    const std::string name = "app/part" + std::to_string(f) + ".bin";
    written = zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_BEST_SPEED, 0, -MAX_WBITS, 8,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8 | 20, 0, 0) == ZIP_OK;
    bench::Letters letters(static_cast<uint64_t>(f) + 1);
    for (uint64_t done = 0; done < kFileSize && written; done += block.size()) {
      letters.Fill(block);
      written =
          zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(block.size())) == ZIP_OK;
    }
    written = written && zipCloseFileInZip(zip) == ZIP_OK;
  }
  if (zipClose(zip, nullptr) != ZIP_OK || !written) return false;
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string Manifest(const std::string& url, uint64_t size, const std::string& validationUrl) {
  return "<manifest><version>1</version><asset_list><asset><asset_type>ZIP</asset_type>"
         "<sequence_no>1</sequence_no><asset_size>" +
         std::to_string(size) + "</asset_size><asset_path>" + url +
         "</asset_path><validation_data>" + validationUrl +
         "</validation_data></asset></asset_list></manifest>";
}

// One workflow from its start to its end; the wall time, or -1 on failure.
double RunWorkflow(int32_t type, const std::string& manifest, const fs::path& folder,
                   const fs::path& extraction) {
  PDMInputStruct input;
  input.operationType = type;
  input.initiatorData = manifest;
  input.operationURL = folder.string();
  input.extractionFolder = extraction.string();
  input.prefs.tailFirst = true;
  AssetDownloadHandle handle;
  if (handle.initialize(input) != 0) return -1;
  const Clock::time_point start = Clock::now();
  if (handle.startWorkflow() != 0) return -1;
  PDMProgressStruct progress;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)handle.getCurrentProgress(progress);
  } while ((progress.status & (2 | 4 | 32 | 64 | 128)) == 0);
  const double seconds = Seconds(Clock::now() - start);
  PDMErrorStruct error;
  (void)handle.getCurrentError(error);
  if (error.errorType != 0 || progress.status == 64) {
    std::fprintf(stderr, "workflow %d failed: status %d, error %d (%s)\n", type, progress.status,
                 error.errorType, error.errorCodes.c_str());
    return -1;
  }
  return seconds;
}

size_t FileCount(const fs::path& folder) {
  size_t count = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) ++count;
  return count;
}

void Fresh(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
}

}  // namespace

int main(int argc, char** argv) {
  const bool given = argc > 1;
  fs::path work;
  if (given) {
    work = argv[1];
  } else {
    std::string pattern = (fs::temp_directory_path() / "quorvane-bench-overlapped-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    work = pattern;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const uint64_t rate = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 12000000;
  const fs::path served = work / "served", downloads = work / "downloads", out = work / "out";
  fs::create_directories(served);
  const fs::path package = served / kPackage;
  if (!fs::exists(package)) {
    std::printf("making the package...\n");
    if (!WritePackage(package)) return 1;
  }
  const uint64_t size = fs::file_size(package);
  auto validator = ValidatorFactory().createFromType("TYPE1");
  if (!validator->createSignatureFile(package, served / "validation.xml", kSegmentSize)) return 1;
  std::printf("package: %.0f MB in %d entries, %u-byte segments, %llu bytes/s a connection\n",
              static_cast<double>(size) / 1e6, kFiles, kSegmentSize,
              static_cast<unsigned long long>(rate));

  setenv("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE, 1);
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
    unsetenv(name);
  const fs::path portFile = work / "services.port";
  fs::remove(portFile);
  pid_t server = -1;
  if (!KIVOUtils::ChildProcess::Start(
          QUORVANE_SERVICES_SERVER,
          {"--port-file", portFile.string(), "--cert", QUORVANE_SERVICES_CERTIFICATE, "--key",
           QUORVANE_SERVICES_KEY, "--downloads", served.string(), "--download-rate",
           std::to_string(rate)},
          KIVOUtils::ChildProcess::Output::kDiscard, server))
    return 1;
  int port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream(portFile) >> port;
  }
  if (port == 0) return 1;
  const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/downloads/";
  const std::string manifest = Manifest(base + kPackage, size, base + "validation.xml");

  std::vector<double> download, extraction, overlapped;
  size_t expectedFiles = 0;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    Fresh(downloads);
    Fresh(out);
    sync();
    const double d = RunWorkflow(PDM_OPERATION_MANIFEST_DATA, manifest, downloads, out);
    UnzipHandler unzip(nullptr);
    sync();
    const Clock::time_point start = Clock::now();
    const bool unpacked = unzip.unzip((downloads / kPackage).c_str(), (out / "sequential").c_str(),
                                      false, UnzipHandler::kEntryModes);
    const double e = Seconds(Clock::now() - start);
    expectedFiles = FileCount(out / "sequential");
    Fresh(downloads);
    Fresh(out);
    sync();
    const double w = RunWorkflow(PDM_OPERATION_OVERLAPPED_EXTRACTION, manifest, downloads, out);
    if (d < 0 || !unpacked || w < 0 || FileCount(out) != expectedFiles) {
      std::fprintf(stderr, "round %d failed\n", round + 1);
      failed = true;
      break;
    }
    std::printf("round %d: download %.2f s, extraction %.2f s, overlapped %.2f s\n", round + 1, d,
                e, w);
    download.push_back(d);
    extraction.push_back(e);
    overlapped.push_back(w);
  }
  kill(server, SIGKILL);
  int status = 0;
  (void)waitpid(server, &status, 0);
  if (!given) fs::remove_all(work);
  if (failed) return 1;
  const double d = Median(download), e = Median(extraction), w = Median(overlapped);
  const double ratio = w / std::max(d, e);
  std::printf(
      "\nmedians: download %.2f s (%.0f MB/s), extraction %.2f s, download then "
      "extraction %.2f s, overlapped %.2f s\n",
      d, static_cast<double>(size) / 1e6 / d, e, d + e, w);
  std::printf("overlapped / max(download, extraction) = %.3f  (goal <= 1.1: %s)\n", ratio,
              ratio <= 1.1 ? "met" : "missed");
  return 0;
}
