// ZIP extraction and segment validation against the tools a user would pick
// instead, in one run on one machine:
//  - extraction of two ZIP corpora (made once with `zip`, default deflate):
//    "large", 8 files of 128 MiB (1 GiB; text of 16 letters, which deflates
//    to about half), and "small", 20,000 files of 1 to 8 KiB in 200 folders;
//    UnzipHandler::unzip against `bsdtar -xf` and `unzip -qo`;
//  - validation of a 1 GiB file in 2 MiB segments (ValidatorBase::isAssetValid
//    against its validation data) against `md5sum` of the file.
// Every run starts on an empty destination after the file system has been
// synced; the archives and the validated file are read from the page cache
// (the first, untimed, run of each tool warms it). Tools take turns in each
// round, their order rotating, and the figures are the median and the
// minimum over the rounds. Speed ratios above 1 mean ours is faster.
//
//   bench_packages [work folder] [rounds]   (defaults: a new folder in
//                                           $TMPDIR, 5 rounds)
//
// The work folder needs about 5 GB; a folder the bench made is removed at
// the end, a folder given is kept, and the corpora found in it are used
// again.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "bench/packages/Letters.h"
#include "foundation/utils/ChildProcess.h"
#include "packages/MD5Validator.h"
#include "packages/UnzipHandler.h"
#include "packages/ValidatorFactory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using oravo::PackageDownloadManager::MD5Validator;
using oravo::PackageDownloadManager::UnzipHandler;
using oravo::PackageDownloadManager::ValidatorFactory;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int kLargeFiles = 8;
constexpr uint64_t kLargeFileSize = 128 * kMiB;
constexpr int kSmallFolders = 200;
constexpr int kSmallFilesPerFolder = 100;
constexpr uint64_t kValidatedSize = 1024 * kMiB;
constexpr unsigned kSegmentSize = 2 * kMiB;

bool WriteLetters(const fs::path& path, uint64_t size, uint64_t seed) {
  bench::Letters letters(seed);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(4 * kMiB, '\0');
  for (uint64_t done = 0; done < size && out; done += block.size()) {
    block.resize(static_cast<size_t>(std::min<uint64_t>(block.size(), size - done)));
    letters.Fill(block);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(out);
}

bool Run(const std::string& tool, const std::vector<std::string>& arguments) {
  int status = -1;
  std::string output;
  if (KIVOUtils::ChildProcess::Run(tool, arguments, status, &output) && status == 0) return true;
  std::fprintf(stderr, "bench_packages: %s failed (%d): %s\n", tool.c_str(), status,
               output.c_str());
  return false;
}

// Writes back everything dirty, so no run pays for the one before.
void Settle(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

struct Contender {
  const char* name;
  std::function<bool(const fs::path& destination)> run;
  std::vector<double> seconds;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
double Minimum(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// Runs each contender once untimed, then `rounds` timed rounds in rotating
// order; prints the figures and answers false when a run failed.
bool Race(const char* title, uint64_t bytes, std::vector<Contender>& contenders, int rounds,
          const fs::path& scratch, bool emptyDestination) {
  std::printf("\n%s (%.1f MiB)\n", title, static_cast<double>(bytes) / kMiB);
  for (int round = -1; round < rounds; ++round) {
    for (size_t turn = 0; turn < contenders.size(); ++turn) {
      Contender& contender =
          contenders[(turn + static_cast<size_t>(round + 1)) % contenders.size()];
      std::error_code ignored;
      fs::remove_all(scratch, ignored);
      if (emptyDestination) fs::create_directories(scratch, ignored);
      Settle(scratch.parent_path());
      const Clock::time_point start = Clock::now();
      if (!contender.run(scratch)) return false;
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (round >= 0) contender.seconds.push_back(seconds);
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  for (const Contender& contender : contenders)
    std::printf("  %-12s median %7.3f s  min %7.3f s  %8.1f MiB/s\n", contender.name,
                Median(contender.seconds), Minimum(contender.seconds),
                static_cast<double>(bytes) / kMiB / Median(contender.seconds));
  const double ours = Median(contenders[0].seconds);
  for (size_t i = 1; i < contenders.size(); ++i)
    std::printf("  speed against %-10s %.2fx (median), %.2fx (minimum)\n", contenders[i].name,
                Median(contenders[i].seconds) / ours,
                Minimum(contenders[i].seconds) / Minimum(contenders[0].seconds));
  return true;
}

bool BenchExtraction(const char* title, const fs::path& archive, uint64_t bytes, int rounds,
                     const fs::path& work) {
  std::vector<Contender> contenders = {
      {"UnzipHandler",
       [&](const fs::path& destination) {
         UnzipHandler handler(nullptr);
         return handler.unzip(archive.c_str(), destination.c_str(), false,
                              UnzipHandler::kEntryModes);
       },
       {}},
      {"bsdtar -xf",
       [&](const fs::path& destination) {
         return Run("/usr/bin/bsdtar", {"-xf", archive.string(), "-C", destination.string()});
       },
       {}},
      {"unzip -qo",
       [&](const fs::path& destination) {
         return Run("/usr/bin/unzip", {"-qo", archive.string(), "-d", destination.string()});
       },
       {}},
  };
  return Race(title, bytes, contenders, rounds, work / "out", true);
}

bool MakeCorpora(const fs::path& work) {
  std::error_code error;
  if (fs::exists(work / "large.zip", error) && fs::exists(work / "small.zip", error) &&
      fs::file_size(work / "validated.bin", error) == kValidatedSize) {
    std::printf("using the corpora in %s\n", work.c_str());
    return true;
  }
  std::printf("making the corpora in %s\n", work.c_str());
  const fs::path large = work / "large";
  fs::create_directories(large, error);
  for (int i = 0; i < kLargeFiles; ++i)
    if (!WriteLetters(large / ("part-" + std::to_string(i) + ".bin"), kLargeFileSize, 1000 + i))
      return false;
  const fs::path small = work / "small";
  bench::Letters sizes(7);
  std::string size(16, '\0');
  for (int folder = 0; folder < kSmallFolders; ++folder) {
    const fs::path into = small / ("folder-" + std::to_string(folder));
    fs::create_directories(into, error);
    for (int file = 0; file < kSmallFilesPerFolder; ++file) {
      sizes.Fill(size);
      const uint64_t bytes = 1024 + static_cast<uint64_t>(size[0] - 'a') * 7 * 1024 / 15;
      if (!WriteLetters(into / ("file-" + std::to_string(file) + ".dat"), bytes,
                        static_cast<uint64_t>(folder) * 1000 + file + 1))
        return false;
    }
  }
  // zip stores the folders' relative names when run from the work folder.
  const std::string zip = "/usr/bin/zip";
  const fs::path current = fs::current_path();
  fs::current_path(work);
  const bool zipped =
      Run(zip, {"-q", "-r", "large.zip", "large"}) && Run(zip, {"-q", "-r", "small.zip", "small"});
  fs::current_path(current);
  return zipped && WriteLetters(work / "validated.bin", kValidatedSize, 42);
}

uint64_t TreeBytes(const fs::path& folder) {
  uint64_t bytes = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file(error)) bytes += it->file_size(error);
  return bytes;
}

bool BenchValidation(const fs::path& work, int rounds) {
  const fs::path file = work / "validated.bin";
  const fs::path data = work / "validation.xml";
  MD5Validator writer;
  if (!writer.createSignatureFile(file.string(), data.string(), kSegmentSize)) return false;
  const auto validator = ValidatorFactory().createFromPath(data.string());
  if (validator == nullptr) return false;
  std::vector<Contender> contenders = {
      {"isAssetValid", [&](const fs::path&) { return validator->isAssetValid(file.string()); }, {}},
      {"md5sum", [&](const fs::path&) { return Run("/usr/bin/md5sum", {file.string()}); }, {}},
  };
  return Race("validation of a 1 GiB file in 2 MiB segments", kValidatedSize, contenders, rounds,
              work / "unused", false);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::error_code error;
  fs::path work;
  bool made = false;
  if (argc > 1) {
    work = argv[1];
    fs::create_directories(work, error);
  } else {
    std::string pattern = (fs::temp_directory_path(error) / "bench-packages-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    work = pattern;
    made = true;
  }
  work = fs::absolute(work, error);
  const bool ran = MakeCorpora(work) &&
                   BenchExtraction("extraction, large files", work / "large.zip",
                                   TreeBytes(work / "large"), rounds, work) &&
                   BenchExtraction("extraction, 20,000 small files", work / "small.zip",
                                   TreeBytes(work / "small"), rounds, work) &&
                   BenchValidation(work, rounds);
  if (made) fs::remove_all(work, error);
  return ran ? 0 : 1;
}
