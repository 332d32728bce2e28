#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/ConsoleUser.h"
#include "installer/testing/DizLog.h"
#include "platform/imageseal/testing/ImageSealing.h"
#include "testing/TempRoot.h"

namespace startup_testing {

namespace fs = std::filesystem;

// What a process run gave back.
struct RunResult {
  bool ran = false;
  int exitStatus = -1;
  std::string output;  // standard output and error together
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies through the stream buffer in blocks: the images read here hold whole
// programs, tens of megabytes in a sanitizer build.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A temporary root with the macOS tool stand-ins, into which tests copy the
// built bundles (copies, not links: a bundle is found from its executable's
// real path).
class InstallerRoot {
 public:
  InstallerRoot() { root_.InstallMacOSTools(); }
  // A run's pipe pairs lie in the real /tmp, and a killed run cannot remove
  // them: those the runs named in the log go with the root.
  ~InstallerRoot() {
    // Install helpers still waiting on a channel were started for this root;
    // the channels they listened on go too.
    std::istringstream helpers(ReadFile(Under("tmp/install-helper.log")));
    for (std::string line; std::getline(helpers, line);) {
      std::istringstream fields(line);
      int pid = 0;
      std::string channel, event;
      if (!(fields >> pid >> channel >> event) || pid <= 0) continue;
      kill(pid, SIGTERM);
      if (event != "LISTEN" || channel.find('/') != std::string::npos) continue;
      std::error_code ignored;
      fs::remove("/tmp/" + channel + "_IN", ignored);
      fs::remove("/tmp/" + channel + "_OUT", ignored);
    }
    const std::vector<std::pair<std::string, std::string>> channelLines = {
        {"IPC channel ", " is up."}, {"Install helper channel ", " is made."}};
    for (const testing_support::DizLine& line : EveryDizLog()) {
      const std::string& text = line.message;
      for (const auto& [prefix, suffix] : channelLines) {
        if (text.size() <= prefix.size() + suffix.size() || text.rfind(prefix, 0) != 0 ||
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
          continue;
        const std::string channel =
            text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
        if (channel.find('/') != std::string::npos) continue;
        std::error_code ignored;
        fs::remove("/tmp/" + channel + "_IN", ignored);
        fs::remove("/tmp/" + channel + "_OUT", ignored);
      }
    }
  }

  const std::string& path() const { return root_.path(); }
  std::string Under(const std::string& relative) const { return root_.Under(relative); }

  // Copies the bundle holding `builtExecutable` (".../X.app/Contents/MacOS/X")
  // to `folder` below the root; answers the copy's executable.
  std::string PlaceBundle(const std::string& builtExecutable, const std::string& folder) const {
    const fs::path executable = builtExecutable;
    const fs::path bundle = executable.parent_path().parent_path().parent_path();
    const fs::path target = fs::path(Under(folder)) / bundle.filename();
    fs::create_directories(target.parent_path());
    fs::copy(bundle, target, fs::copy_options::recursive);
    return (target / "Contents/MacOS" / executable.filename()).string();
  }

  // The signed install helper "Oravo Installer" where the elevated child
  // looks for it first: "ElevationManager" in the parent of the folder that
  // holds `bundle` (the shared desktop-common folder would make the run an
  // update).
  static void PlaceInstallHelper(const std::string& bundle) {
    const fs::path target =
        fs::path(bundle).parent_path().parent_path() / "ElevationManager" / "Oravo Installer";
    fs::create_directories(target.parent_path());
    fs::copy_file(QUORVANE_INSTALL_HELPER, target, fs::copy_options::overwrite_existing);
    fs::copy_file(std::string(QUORVANE_INSTALL_HELPER) + ".sig", target.string() + ".sig",
                  fs::copy_options::overwrite_existing);
  }

  void WriteFacts(const std::string& json) const { WriteFile(Under(".platform-facts.json"), json); }

  RunResult Run(const std::string& program, const std::vector<std::string>& arguments) const {
    RunResult result;
    result.ran =
        KIVOUtils::ChildProcess::Run(program, arguments, result.exitStatus, &result.output);
    return result;
  }

  // An image of `sourceFolder` below the root whose "ProductDetails" are the
  // Base64 of `launchJson` (none when `launchJson` is null), attached; answers
  // the volume's folder on disk. The image is sealed as the maker seals one,
  // through the bundle at its top.
  std::string AttachImage(const std::string& sourceFolder, const std::string& imageName,
                          const char* launchJson) const {
    for (const auto& entry : fs::directory_iterator(Under(sourceFolder)))
      if (entry.path().extension() == ".app")
        testing_support::SealImageWith(entry.path().string(), testing_support::MakerSigner());
    const std::string image = Under(imageName + ".dmg");
    std::vector<std::string> arguments = {Under(sourceFolder), image};
    if (launchJson != nullptr) {
      WriteFile(Under(imageName + ".json"), launchJson);
      arguments.insert(arguments.end(), {"--product-details", "@" + Under(imageName + ".json")});
    }
    const RunResult made = Run(QUORVANE_MAKE_DISK_IMAGE, arguments);
    const RunResult attached = Run(Under("usr/bin/hdiutil"), {"attach", image, "-quiet"});
    if (!made.ran || made.exitStatus != 0 || !attached.ran || attached.exitStatus != 0) return "";
    return Under("Volumes/" + imageName);
  }

  std::vector<testing_support::DizLine> DizLog() const {
    return testing_support::ReadDizLog(
        testing_support::DizLogPath(path(), KIVOUtils::ConsoleUser::Name()));
  }
  // The last `count` lines of the log, one "<mode> <message>" a line: what a
  // run that hung was doing.
  std::string DizLogTail(size_t count) const {
    const std::vector<testing_support::DizLine> log = DizLog();
    std::string tail;
    for (size_t i = log.size() > count ? log.size() - count : 0; i < log.size(); ++i)
      tail += log[i].mode + " " + log[i].message + "\n";
    return tail;
  }
  // The lines of the log and of every file beside it: its rolled copies, and
  // a log a test set aside.
  std::vector<testing_support::DizLine> EveryDizLog() const {
    std::vector<testing_support::DizLine> lines;
    const fs::path log = testing_support::DizLogPath(path(), KIVOUtils::ConsoleUser::Name());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(log.parent_path(), error)) {
      if (!entry.is_regular_file(error)) continue;
      const auto more = testing_support::ReadDizLog(entry.path().string());
      lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
  }

  // The files below the temporary folder, relative to it.
  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> files;
    std::error_code ignored;
    const fs::path tmp = Under("tmp");
    for (auto it = fs::recursive_directory_iterator(tmp, ignored);
         it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_directory(ignored)) files.push_back(it->path().lexically_relative(tmp).string());
    return files;
  }

  // The first line of the application log with `message`; null when none.
  const testing_support::DizLine* FindLine(const std::string& message) {
    lines_ = DizLog();
    return testing_support::FindDizLine(lines_, message);
  }

 private:
  testing_support::TempRoot root_;
  std::vector<testing_support::DizLine> lines_;
};

}  // namespace startup_testing
