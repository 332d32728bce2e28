// Kill anywhere: the windowed run as two real processes
// (tests/testing/TwoProcessRoad.h) is killed with SIGKILL, the parent or the
// elevated child, once the workflow reaches a state, or the child with
// SIGKILL or SIGTERM in the middle of a file the install library writes,
// and then run again from the start. The second run must end installed and
// verified, with the desktop app installed and launched (on the product's
// road, where the desktop app is in place by then, the second run launches
// it, and it takes the product from there): nothing the first one left
// behind (locks, pipes, part files of the downloads, a half-copied app, a
// half-written store or library, temporary files anywhere in the tree) may
// block it or stay, and neither run may hang.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/TwoProcessRoad.h"

namespace {

using namespace two_process_road;

enum class Victim { kParent, kChild };

// The desktop app alone (a hub-app run), or after it the launch product
// through the core library's Apps panel.
enum class Road { kDesktopApp, kProduct };

// Where a row sees the first run reach its point: the installer's log, as
// "Performing operations for state: <state>" of the performer; the core
// library's journal, as `line`; or, for kWriting, a file the install library
// writes under a temporary name in the folder `line` below the root, where
// the child is stopped and then killed before the file is renamed into place.
constexpr char kJournal[] = "journal";
constexpr char kWriting[] = "writing";

struct KillCase {
  std::string name;
  Road road;
  const char* state;
  const char* performer;  // "Setup" the parent, "Admin" the elevated child, kJournal or kWriting
  const char* line;       // the journal's line, or for kWriting the folder
  Victim victim;
  int signal = SIGKILL;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

// The desktop app's package gets this many files of 4 KiB beside the app,
// so that its installation takes long enough to be killed in the middle.
constexpr int kPayloadFiles = 2000;
constexpr size_t kPayloadFileSize = 4096;
constexpr char kBundle[] = "Quorvane.app";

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

// What a run writes under a temporary name and renames into place when whole:
// the atomic writer's files, copies, the app's and the setup tool's staging.
const char* const kTemporaryPrefixes[] = {".qv-write-", ".qv-copy-", ".Quorvane.app-", ".setup-"};

// Entries below `folder` named as temporary items, relative; `skip` (a
// folder below it) is not looked into.
std::vector<std::string> TemporaryItems(const fs::path& folder, const fs::path& skip = {}) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string name = it->path().filename().string();
    for (const char* prefix : kTemporaryPrefixes)
      if (name.rfind(prefix, 0) == 0)
        found.push_back(it->path().lexically_relative(folder).string());
  }
  return found;
}

// Every thread of `pid` stopped (or the process gone).
bool Stopped(pid_t pid) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string stat = ReadFile((task.path() / "stat").string());
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() &&
        std::string("TtZX").find(stat[close + 2]) == std::string::npos)
      return false;
  }
  return true;
}

// While it lives, the calling thread runs ahead of every ordinary one, so a
// watch that looks every few hundred microseconds still does on a loaded
// machine, where it would otherwise wait milliseconds for a turn and miss
// writes that take less (root may set this; elsewhere nothing changes).
class RealTimeWatch {
 public:
  RealTimeWatch() {
    const sched_param realTime{1};
    raised_ = pthread_getschedparam(pthread_self(), &policy_, &param_) == 0 &&
              pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0;
  }
  ~RealTimeWatch() {
    if (raised_) (void)pthread_setschedparam(pthread_self(), policy_, &param_);
  }
  RealTimeWatch(const RealTimeWatch&) = delete;
  RealTimeWatch& operator=(const RealTimeWatch&) = delete;

 private:
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool raised_ = false;
};

// Stops `pid` in the middle of a write into `folder`: once a temporary file
// shows there the process is stopped, and if the file is still there when
// every thread stands, true (the process is left stopped); else it goes on
// and the next one is waited for. False when none was caught within `bound`.
bool StopInsideAWrite(pid_t pid, const fs::path& folder, Seconds bound) {
  const RealTimeWatch watch;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline && !Ended(pid)) {
    if (!TemporaryItems(folder).empty()) {
      if (kill(pid, SIGSTOP) != 0) return false;
      if (WaitFor([&] { return Stopped(pid); }, kEndBound) && !TemporaryItems(folder).empty())
        return true;
      kill(pid, SIGCONT);
    }
    // A write of the library takes milliseconds: look far more often.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The last lines of `log`, for a failure's message.
std::string Tail(const std::vector<DizLine>& log) {
  std::string tail;
  for (size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i)
    tail += "\n  " + log[i].mode + " " + log[i].component + ": " + log[i].message;
  return tail;
}

// The pipe files of the channel named on the elevated child's command line.
std::vector<std::string> ChannelPipes(const ElevatedChild& child) {
  std::vector<std::string> pipes;
  for (const std::string& argument : child.arguments) {
    if (argument.rfind("--pipename=", 0) != 0) continue;
    const std::string base = "/tmp/" + argument.substr(std::string("--pipename=").size());
    for (const char* end : {"_IN", "_OUT"}) {
      struct stat info {};
      if (lstat((base + end).c_str(), &info) == 0) pipes.push_back(base + end);
    }
  }
  return pipes;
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

  // The first run's log goes aside, so that the log holds the second run's
  // lines alone even when that run rolls it, as it does when it starts on a
  // full one.
  void setFirstRunLogAside() const {
    const fs::path log = testing_support::DizLogPath(root_.path(), KIVOUtils::ConsoleUser::Name());
    std::error_code ignored;
    fs::rename(log, fs::path(log).replace_filename("DIZ first run.txt"), ignored);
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

  std::string journal() const { return ReadFile(root_.Under("tmp/core-library.log")); }

  bool reached(const KillCase& c) const {
    if (std::string(c.performer) == kJournal) return journal().find(c.line) != std::string::npos;
    return Logged(root_.DizLog(), c.performer,
                  std::string("Performing operations for state: ") + c.state);
  }

  // The single-file downloads' folders left in the temporary folder.
  std::vector<std::string> fetchFolders() const {
    std::vector<std::string> folders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root_.Under("tmp"), error))
      if (entry.path().filename().string().rfind("oqv-fetch-", 0) == 0)
        folders.push_back(entry.path().filename().string());
    return folders;
  }
};

// The first run is killed where the row says; whatever survives ends on its
// own, promptly. The second run, started afresh, installs (or finds) and
// launches the desktop app.
TEST_P(KillAnywhereTest, SecondRunEndsInstalledAfterAKill) {
  const KillCase& c = GetParam();
  if (c.road == Road::kProduct) UseProductLaunch();
  WritePageScript(true, "first-transcript.jsonl");
  StartParent();
  // The child is started before the workflow's first state.
  std::optional<ElevatedChild> child;
  ASSERT_TRUE(
      WaitFor([&] { return (child = FindElevatedChild(installer_)).has_value(); }, kRunBound));
  const bool inWrite = std::string(c.performer) == kWriting;
  if (inWrite) {
    ASSERT_TRUE(StopInsideAWrite(child->pid, root_.Under(c.line), kRunBound))
        << "the first run wrote nothing in " << c.line << " that could be stopped";
  } else {
    ASSERT_TRUE(WaitFor([&] { return reached(c); }, kRunBound))
        << "the first run never reached " << c.state;
  }
  // Even before the channel between them is up, the survivor sees the
  // other's process end and ends at once, on its own error path.
  if (c.victim == Victim::kParent) {
    ASSERT_EQ(kill(parent_, c.signal), 0);
    ASSERT_TRUE(WaitForParent(kEndBound).has_value());
  } else {
    // The child ends by itself right after its last state: ESRCH then. A
    // stopped child is let go on, for a signal it could handle.
    ASSERT_TRUE(kill(child->pid, c.signal) == 0 || errno == ESRCH);
    if (inWrite) kill(child->pid, SIGCONT);
    EXPECT_TRUE(WaitForParent(kEndBound).has_value())
        << "the parent outlived its child:" << Tail(root_.DizLog());
  }
  EXPECT_TRUE(WaitFor([&] { return Ended(child->pid); }, kEndBound))
      << "the elevated child outlived its parent:" << Tail(root_.DizLog());
  if (HasFailure()) return;
  // Whichever side survived took the channel's pipes with it.
  EXPECT_EQ(ChannelPipes(*child), std::vector<std::string>{});
  if (inWrite) {
    EXPECT_NE(TemporaryItems(root_.Under(c.line)), std::vector<std::string>{})
        << "the killed write left nothing";
  }

  setFirstRunLogAside();
  const size_t launchesBefore = launches();
  WritePageScript(true, "second-transcript.jsonl");
  StartParent();
  const std::optional<int> status = WaitForParent(kRunBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(pageReceived("showErrorAlert"));
  const std::vector<DizLine> log = root_.DizLog();
  if (*status != 0) ADD_FAILURE() << "the second run's last lines:" << Tail(log);
  if (c.road == Road::kProduct) {
    // The desktop app is in place by then: a product's run only launches it,
    // without a window or a workflow, and the desktop app takes the
    // product's install from there.
    EXPECT_TRUE(Logged(log, "Setup", "Launching Oravo Quorvane"));
    for (const DizLine& line : log)
      EXPECT_NE(line.message.rfind("Performing operations for state: ", 0), 0u) << line.message;
  } else {
    EXPECT_TRUE(Logged(log, "Admin", "Performing operations for state: POST_OQV_INSTALL_ADMIN"));
    EXPECT_TRUE(Logged(log, "Setup", "Performing operations for state: LAUNCH_PRODUCT_AND_OQV"));
  }
  EXPECT_TRUE(Logged(log, "Setup", kWorkflowEnd));
  // The run does not wait for the app it starts: its line may come later.
  EXPECT_TRUE(WaitFor([&] { return launches() > launchesBefore; }, kEndBound))
      << "the desktop app was not launched";

  // The app in place is the package's, whole; nothing half-made is left.
  const fs::path installed = fs::path(root_.Under(kAppFolder)) / kBundle;
  const auto expected = TreeOf(fs::path(service()) / "packages/OQVX" / kBundle);
  const auto got = TreeOf(installed);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the installed app differs from the package's";
  for (const auto& entry : fs::directory_iterator(root_.Under(kAppFolder)))
    EXPECT_EQ(entry.path().filename(), kBundle) << "left beside the app";
  // The package downloads resume from their part files and leave none; the
  // killed run's one-off fetches, in folders of their own, are taken away.
  EXPECT_EQ(PartFiles(), std::set<std::string>{});
  EXPECT_EQ(fetchFolders(), std::vector<std::string>{});
  // Nothing written under a temporary name stays anywhere in the tree.
  EXPECT_EQ(TemporaryItems(root_.path(), service()), std::vector<std::string>{});
}

// The states the road passes, by the process that performs them.
struct RoadState {
  const char* state;
  const char* performer;
  bool childAlive;  // the elevated child only lives until it installed the app
  const char* line = "";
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

// What the product's road does after the desktop app that the desktop app's
// road does not: the product's install through the core library, killed
// once its Apps panel is at work (the waiting state logs nothing of its
// own), the product's launch and the end of the core library's workflow.
// Only the parent lives by then.
const RoadState kProductRoad[] = {
    {"INSTALLING_PRODUCT", kJournal, false, "panel install QSTD"},
    {"LAUNCH_PRODUCT_AND_OQV", "Setup", false},
    {"TERMINATE_REZ", "Setup", false},
};

// Inside the install phase: the files the install library writes under a
// temporary name and renames into place, by the folder that shows them.
struct Write {
  const char* name;
  const char* folder;  // below the root
  int signal;
};

const Write kWrites[] = {
    // This library, and then the suite's core library beside it.
    {"core_library_write", "Library/Application Support/Oravo/Oravo Zadudov Common/Core", SIGKILL},
    {"desktop_service_write",
     "Library/Application Support/Oravo/Oravo Zadudov Common/OVD/Oravo Zadudov Service.app/"
     "Contents/MacOS",
     SIGTERM},
};

// One case per state and side, and per write inside the install phase.
std::vector<KillCase> Cases() {
  std::vector<KillCase> cases;
  for (const RoadState& road : kRoad) {
    cases.push_back({std::string("parent_at_") + road.state, Road::kDesktopApp, road.state,
                     road.performer, road.line, Victim::kParent});
    if (road.childAlive)
      cases.push_back({std::string("child_at_") + road.state, Road::kDesktopApp, road.state,
                       road.performer, road.line, Victim::kChild});
  }
  for (const RoadState& road : kProductRoad)
    cases.push_back({std::string("product_parent_at_") + road.state, Road::kProduct, road.state,
                     road.performer, road.line, Victim::kParent});
  for (const Write& write : kWrites)
    cases.push_back({std::string("child_in_") + write.name, Road::kDesktopApp, "INSTALLING_OQV",
                     kWriting, write.folder, Victim::kChild, write.signal});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(States, KillAnywhereTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<KillCase>& row) {
                           return row.param.name;
                         });

}  // namespace
