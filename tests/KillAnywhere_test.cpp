// Kill anywhere: the windowed run as two real processes
// (tests/testing/TwoProcessRoad.h) is killed with SIGKILL, the parent or the
// elevated child, once the workflow reaches a state, and then run again from
// the start. The second run must end installed and verified, with the
// desktop app launched: nothing the first one left behind (locks, pipes,
// part files of the download, a half-copied app, a half-written store) may
// block it, and neither run may hang.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/testing/TwoProcessRoad.h"

namespace {

using namespace two_process_road;

enum class Victim { kParent, kChild };

struct KillCase {
  std::string name;
  const char* state;      // killed once a process logged that it performs it
  const char* performer;  // "Setup" the parent, "Admin" the elevated child
  Victim victim;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

// The desktop app's package gets this many files of 4 KiB beside the app,
// so that its installation takes long enough to be killed in the middle.
constexpr int kPayloadFiles = 2000;
constexpr size_t kPayloadFileSize = 4096;
constexpr char kBundle[] = "Quorvane.app";

// Far above the 60 s for which each side waits for the other to open the
// channel's pipes.
constexpr Seconds kChannelOpenBound{90};

// Both sides have logged that the channel between them is up.
bool ChannelUp(const std::vector<DizLine>& log) {
  bool parent = false, child = false;
  for (const DizLine& line : log) {
    const std::string& text = line.message;
    if (text.rfind("IPC channel ", 0) != 0 || text.find(" is up.") == std::string::npos) continue;
    (line.mode == "Setup" ? parent : child) = true;
  }
  return parent && child;
}

// Every file, folder and link below `folder`, relative, with what it holds:
// the bytes of a file, the target of a link, "" for a folder, and its mode.
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(folder).string();
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0) continue;
    std::string held = std::to_string(info.st_mode & 07777) + " ";
    if (S_ISLNK(info.st_mode))
      held += "link " + fs::read_symlink(it->path(), error).string();
    else if (S_ISREG(info.st_mode))
      held += "file " + ReadFile(it->path().string());
    else
      held += S_ISDIR(info.st_mode) ? "folder" : "other";
    tree[relative] = held;
  }
  return tree;
}

// Files below `folder` whose names end in one of `suffixes`, relative.
std::vector<std::string> FilesEndingIn(const fs::path& folder,
                                       const std::vector<std::string>& suffixes) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    for (const std::string& suffix : suffixes)
      if (name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(it->path().lexically_relative(folder).string());
  }
  return found;
}

// A part file named for one download alone: "<GUID>.txpdownload[.txpd]".
bool NamedForOneRun(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.find('.');
  return dot == 36 && name[8] == '-' && name[13] == '-' && name[18] == '-' && name[23] == '-';
}

class KillAnywhereTest : public TwoProcessRoadTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    TwoProcessRoadTest::SetUp();
    const fs::path payload = fs::path(service()) / "packages/OQVX" / kBundle / "Contents/Payload";
    fs::create_directories(payload);
    for (int i = 0; i < kPayloadFiles; ++i)
      WriteFile((payload / ("part-" + std::to_string(i))).string(),
                std::string(kPayloadFileSize, static_cast<char>('a' + i % 26)));
  }

  std::vector<DizLine> logSince(size_t from) const {
    std::vector<DizLine> lines = root_.DizLog();
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
    return lines;
  }

  // The download part and meta files below the root, outside the service's copy.
  std::set<std::string> PartFiles() const {
    std::set<std::string> files;
    for (const char* folder : {"tmp", "Users", "Library", "Applications"})
      for (const std::string& file : FilesEndingIn(root_.Under(folder), {".txpdownload", ".txpd"}))
        files.insert(std::string(folder) + "/" + file);
    return files;
  }

  size_t launches() const {
    return testing_support::readLines(root_.Under("tmp/desktop-app-launches.log")).size();
  }
};

// The first run is killed where the row says; whatever survives ends on its
// own. The second run, started afresh, installs and launches the desktop app.
TEST_P(KillAnywhereTest, SecondRunEndsInstalledAfterAKill) {
  const KillCase& c = GetParam();
  WritePageScript(true, "first-transcript.jsonl");
  StartParent();
  // The child is started before the workflow's first state.
  std::optional<ElevatedChild> child;
  ASSERT_TRUE(
      WaitFor([&] { return (child = FindElevatedChild(installer_)).has_value(); }, kRunBound));
  const std::string reached = std::string("Performing operations for state: ") + c.state;
  ASSERT_TRUE(WaitFor([&] { return Logged(root_.DizLog(), c.performer, reached); }, kRunBound))
      << "the first run never reached " << c.state;
  // Before the channel is up, the survivor learns of the other's end only
  // when its wait for the other side to open the pipes runs out.
  const Seconds survivorBound = ChannelUp(root_.DizLog()) ? kEndBound : kChannelOpenBound;
  if (c.victim == Victim::kParent) {
    ASSERT_EQ(kill(parent_, SIGKILL), 0);
    ASSERT_TRUE(WaitForParent(kEndBound).has_value());
  } else {
    // The child ends by itself right after its last state: ESRCH then.
    ASSERT_TRUE(kill(child->pid, SIGKILL) == 0 || errno == ESRCH);
    EXPECT_TRUE(WaitForParent(survivorBound).has_value()) << "the parent outlived its child";
  }
  EXPECT_TRUE(WaitFor([&] { return Ended(child->pid); }, survivorBound))
      << "the elevated child outlived its parent";
  if (HasFailure()) return;

  const std::set<std::string> partFilesBefore = PartFiles();
  const size_t logFrom = root_.DizLog().size();
  const size_t launchesBefore = launches();
  WritePageScript(true, "second-transcript.jsonl");
  StartParent();
  const std::optional<int> status = WaitForParent(kRunBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(pageReceived("showErrorAlert"));
  const std::vector<DizLine> log = logSince(logFrom);
  if (*status != 0) {
    std::string tail;
    for (size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i)
      tail += "\n  " + log[i].mode + " " + log[i].component + ": " + log[i].message;
    ADD_FAILURE() << "the second run's last lines:" << tail;
  }
  EXPECT_TRUE(Logged(log, "Admin", "Performing operations for state: POST_OQV_INSTALL_ADMIN"));
  EXPECT_TRUE(Logged(log, "Setup", "Performing operations for state: LAUNCH_PRODUCT_AND_OQV"));
  EXPECT_TRUE(Logged(log, "Setup", kWorkflowEnd));
  EXPECT_GT(launches(), launchesBefore) << "the desktop app was not launched";

  // The app in place is the package's, whole; nothing half-made is left.
  const fs::path installed = fs::path(root_.Under(kAppFolder)) / kBundle;
  const auto expected = TreeOf(fs::path(service()) / "packages/OQVX" / kBundle);
  const auto got = TreeOf(installed);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the installed app differs from the package's";
  for (const auto& entry : fs::directory_iterator(root_.Under(kAppFolder)))
    EXPECT_EQ(entry.path().filename(), kBundle) << "left beside the app";
  // The package downloads resume from their part files and leave none; only
  // a one-off download of the killed run, named for it alone, may stay.
  for (const std::string& file : PartFiles())
    EXPECT_TRUE(partFilesBefore.count(file) != 0 && NamedForOneRun(file))
        << "part file left: " << file;
}

// The states the road passes, by the process that performs them.
struct RoadState {
  const char* state;
  const char* performer;
  bool childAlive;  // the elevated child only lives until it installed the app
};

const RoadState kRoad[] = {
    {"ACQUIRE_LOCKS", "Setup", true},
    {"CHECK_GENERAL_SYSTEM_REQUIREMENTS", "Setup", true},
    {"CHECK_FOR_PROXY", "Setup", true},
    {"CHECK_FOR_NETWORK", "Setup", true},
    {"CHECK_PRODUCT_SYSTEM_REQUIREMENTS", "Setup", true},
    {"SHOW_WELCOME_SCREEN", "Setup", true},
    {"START_SIGNIN_WORKFLOW", "Setup", true},
    {"SIGNIN_COMPLETE", "Setup", true},
    {"SHOW_SURVEY_SCREEN", "Setup", true},
    {"SURVEY_SCREEN_SHOWN", "Setup", true},
    {"SHOW_PII_SCREEN", "Setup", true},
    {"PII_SCREEN_SHOWN", "Setup", true},
    {"SHOW_MAIN_SCREEN", "Setup", true},
    {"DOWNLOAD_OQV_APPLICATION_XML", "Admin", true},
    {"DOWNLOAD_AND_LOAD_KPM", "Admin", true},
    {"INSTALL_OQV", "Admin", true},
    {"POST_OQV_INSTALL_ADMIN", "Admin", true},
    {"POST_OQV_INSTALL_PARENT", "Setup", false},
    {"LAUNCH_PRODUCT_AND_OQV", "Setup", false},
    {"TERMINATE_REZ", "Setup", false},
};

// One case per state and side.
std::vector<KillCase> Cases() {
  std::vector<KillCase> cases;
  for (const RoadState& road : kRoad) {
    cases.push_back(
        {std::string("parent_at_") + road.state, road.state, road.performer, Victim::kParent});
    if (road.childAlive)
      cases.push_back(
          {std::string("child_at_") + road.state, road.state, road.performer, Victim::kChild});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(States, KillAnywhereTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<KillCase>& row) {
                           return row.param.name;
                         });

}  // namespace
