// Two users and root install on one machine, one after the other: each
// user's windowed run (its unprivileged parent takes the bootstrapper lock)
// and an administrator's silent run for that user at the console, then
// root's own two. The runs share the machine's lock sets (one root folder,
// one IPC namespace), so each meets the sets the runs before it made. A lock
// nobody holds is free for every run, whoever made its set; while another
// program holds its deployment mark, every run stops with the mark's error,
// and the mark stays as that program keeps it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/workflow/DeploymentLocks.h"
#include "foundation/utils/JsonUtils.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TestFiles.h"
#include "tests/InstallerRoot.h"
#include "tests/testing/ScriptedWindowedRun.h"
#include "tests/testing/SignedInWorkflowNeighbours.h"

namespace {

namespace fs = std::filesystem;
using startup_testing::InstallerRoot;
using testing_support::DizLine;
using testing_support::LocalUser;

// Far above what one run takes; a run still going then has hung.
constexpr std::chrono::seconds kRunBound{60};

constexpr char kCopy[] = "Volumes/Quorvane Installer";
constexpr char kAppFolder[] = "Applications/Utilities/Oravo Quorvane/OQV";

// What a run gave back.
struct Ran {
  bool ended = false;  // false: it was killed at kRunBound
  int exitStatus = -1;
  std::string output;  // standard output and error together
};

// Runs `program` with `arguments` as `user` (as root when null) with the
// variables in `environment` set (or, without a value, unset), and waits for
// it at most kRunBound.
Ran RunAs(const LocalUser* user, const std::string& program,
          const std::vector<std::string>& arguments,
          const std::vector<std::pair<const char*, std::optional<std::string>>>& environment) {
  Ran ran;
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return ran;
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(output[1], STDOUT_FILENO) == -1 || dup2(output[1], STDERR_FILENO) == -1) _exit(125);
    for (const auto& [name, value] : environment) {
      if (value ? setenv(name, value->c_str(), 1) != 0 : unsetenv(name) != 0) _exit(125);
    }
    if (user != nullptr && !testing_support::BecomeUser(*user)) _exit(125);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(126);
  }
  close(output[1]);
  const auto deadline = std::chrono::steady_clock::now() + kRunBound;
  for (bool open = pid > 0; open;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{output[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) break;
    char buffer[4096];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got > 0) ran.output.append(buffer, static_cast<size_t>(got));
    open = got > 0 || (got == -1 && errno == EINTR);
  }
  close(output[0]);
  if (pid <= 0) return ran;
  int status = 0;
  // The output ends when the run and everything it started let go of it.
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    poll(nullptr, 0, 20);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return ran;
  }
  ran.ended = true;
  ran.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// Another program of the suite with a deployment workflow of its own, using
// its mark as that workflow does, as root: it makes the set (mode 0666) when
// there is none and sets the lock free, registers as a user of a count lock,
// and, `holding`, keeps the lock taken while its workflow runs: from
// construction to destruction.
class OtherProgram {
 public:
  OtherProgram(key_t key, int size, int count, bool holding) {
    int ready[2];
    int quit[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(quit, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(quit[1]);
      _exit(Run(key, size, count, holding, ready[1], quit[0]));
    }
    close(ready[1]);
    close(quit[0]);
    quit_ = quit[1];
    char byte = 0;
    ready_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    setId_ = semget(key, 0, 0);
  }
  // Its workflow ends: SEM_UNDO gives back what it holds.
  ~OtherProgram() {
    if (quit_ != -1) close(quit_);
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  bool ready() const { return ready_; }
  int setId() const { return setId_; }

 private:
  static int Run(key_t key, int size, int count, bool holding, int ready, int quit) {
    int setId = semget(key, size, IPC_CREAT | IPC_EXCL | 0666);
    if (setId != -1) {
      union {
        int value;
      } argument{count};
      if (semctl(setId, 0, SETVAL, argument) != 0) return 1;
    } else {
      setId = semget(key, 0, 0);
    }
    sembuf user{1, 1, SEM_UNDO};
    sembuf take{0, -1, SEM_UNDO | IPC_NOWAIT};
    if (setId == -1 || (size == 2 && semop(setId, &user, 1) != 0) ||
        (holding && semop(setId, &take, 1) != 0) || write(ready, "r", 1) != 1)
      return 1;
    char byte = 0;
    while (read(quit, &byte, 1) == -1 && errno == EINTR) {
    }
    return 0;
  }

  int quit_ = -1;
  pid_t pid_ = -1;
  bool ready_ = false;
  int setId_ = -1;
};

// Another program's deployment mark, and what a run answers while it is held.
struct Mark {
  int32_t id;
  int size;
  int count;              // the lock's value when free
  int code;               // the run's error while it is held
  const char* errorType;  // the error screen's identifier
  const char* logLine;
};
const Mark kKnar{DeploymentLocks::kKnarMarkId, 1, 1, 81, "InitErrorAnotherInstallerRunning",
                 "Dep workflow is going on"};
const Mark kTxp{DeploymentLocks::kTxpMarkId, 2, 255, 82, "OQVInstallWaitOrCloseOtherInstances",
                "TXP workflow is going on"};

struct Condition {
  const char* name;  // letters, digits and '_' only: it names the test
  const Mark* mark;  // of another program at work; null: none
  bool held;
};

void PrintTo(const Condition& condition, std::ostream* out) { *out << condition.name; }

const Condition kConditions[] = {
    {"nothing_else_runs", nullptr, false},        {"another_programs_free_knar", &kKnar, false},
    {"another_program_holds_knar", &kKnar, true}, {"another_programs_free_txp", &kTxp, false},
    {"another_program_holds_txp", &kTxp, true},
};

class TwoUserRunsTest : public ::testing::TestWithParam<Condition> {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", first_) ||
        !testing_support::FindLocalUser("daemon", second_))
      SKIP_OUTSIDE_CI() << "needs root and the accounts nobody and daemon";
    // The users reach the root, its temporary folder and their homes as they
    // reach "/", "/tmp" and theirs.
    chmod(root_.path().c_str(), 0755);
    chmod(root_.Under("tmp").c_str(), 01777);
    fs::create_directories(root_.Under("Users"));
    for (const LocalUser* user : {&first_, &second_}) {
      const std::string home = root_.Under("Users/" + user->name);
      fs::create_directory(home);
      ASSERT_EQ(chown(home.c_str(), user->uid, user->gid), 0);
    }
    fs::create_directory(root_.Under("pages"));
    chmod(root_.Under("pages").c_str(), 01777);
    // The desktop app's own installer, which runs its workflow whatever is
    // installed.
    windowed_ = root_.PlaceBundle(QUORVANE_SIGNED_IN_INSTALLER, "Downloads");
    fs::create_directories(fs::path(root_.Under(kCopy)).parent_path());
    fs::copy(QUORVANE_LOCAL_PACKAGES, root_.Under(kCopy), fs::copy_options::recursive);
    // The desktop app alone: the products listed to follow it add nothing
    // the locks decide, only time.
    fs::remove_all(root_.Under(std::string(kCopy) + "/products"));
  }

  // The application log of `user`'s runs (root's own for null).
  std::vector<DizLine> Log(const LocalUser* user) const {
    return testing_support::ReadDizLog(
        testing_support::DizLogPath(root_.path(), user != nullptr ? user->name : "root"));
  }

  // The lines of `lines` from `from` on, of the process running as `uid`,
  // with `message`.
  static size_t Count(const std::vector<DizLine>& lines, size_t from, uid_t uid,
                      const std::string& message) {
    size_t count = 0;
    for (size_t i = from; i < lines.size(); ++i)
      count += lines[i].effectiveUser == std::to_string(uid) && lines[i].message == message;
    return count;
  }

  // `user`'s windowed run (root's for null) in the user's own session, with a
  // page that cancels at the first error and confirms the quit; the messages
  // the page received, "name data" each.
  std::vector<std::string> RunWindowed(const LocalUser* user, const std::string& name) {
    const std::string transcript = root_.Under("pages/" + name + ".jsonl");
    Json::Value script;
    script["transcript"] = transcript;
    Json::Value cancel;
    cancel["name"] = "cancelButtonClicked";
    Json::Value quit;
    quit["name"] = "quitConfirmationYesClicked";
    script["answers"]["showErrorAlert"].append(cancel);
    script["answers"]["showQuitConfirmation"].append(quit);
    const std::string scriptPath = root_.Under("pages/" + name + ".json");
    testing_support::WriteFile(scriptPath, KIVOUtils::JsonUtils::WriteCompact(script), 0644);
    // The switch "gswb8" defers the elevation to the main screen: the run
    // takes its locks unelevated. Without a service to reach, the network
    // check then stops it.
    const Ran ran = RunAs(user, windowed_, {"--test=gswb8", "--locale=en_US"},
                          {{testing_support::kPageScriptVariable, scriptPath},
                           {testing_support::kServicesVariable, std::string("1")},
                           {"SUDO_USER", std::nullopt},
                           {"PKEXEC_UID", std::nullopt}});
    EXPECT_TRUE(ran.ended) << "the windowed run did not end within " << kRunBound.count()
                           << " s: " << ran.output;
    std::vector<std::string> received;
    for (const std::string& text : testing_support::readLines(transcript)) {
      Json::Value line;
      if (KIVOUtils::JsonUtils::Parse(text, line) && line.isMember("received"))
        received.push_back(line["received"].asString() + " " + line["data"].asString());
    }
    return received;
  }

  // An administrator's silent run for `user` at the console (root's own for
  // null), from the local package copy, installing afresh.
  Ran RunSilent(const LocalUser* user) {
    fs::remove_all(root_.Under("Applications"));
    return RunAs(
        nullptr, root_.Under(std::string(kCopy) + "/Install.app/Contents/MacOS/Install"),
        {"--mode=silent"},
        {{"SUDO_USER", user != nullptr ? std::optional<std::string>(user->name) : std::nullopt},
         {"PKEXEC_UID", std::nullopt}});
  }

  bool Installed() const {
    const std::string executable = "Quorvane.app/Contents/MacOS/Quorvane";
    const std::string installed =
        testing_support::ReadFile(root_.Under(std::string(kAppFolder) + "/" + executable));
    return !installed.empty() &&
           installed == testing_support::ReadFile(
                            root_.Under(std::string(kCopy) + "/packages/OQVX/" + executable));
  }

  InstallerRoot root_;
  LocalUser first_, second_;
  std::string windowed_;
};

bool Received(const std::vector<std::string>& page, const std::string& name,
              const std::string& part) {
  for (const std::string& message : page)
    if (message.rfind(name + " ", 0) == 0 && message.find(part) != std::string::npos) return true;
  return false;
}

TEST_P(TwoUserRunsTest, EveryRunTakesTheLockOrMeetsTheOtherProgram) {
  const Condition& c = GetParam();
  std::optional<OtherProgram> other;
  if (c.mark != nullptr) {
    other.emplace(ftok(root_.Under("tmp").c_str(), c.mark->id), c.mark->size, c.mark->count,
                  c.held);
    ASSERT_TRUE(other->ready());
  }
  const LocalUser root{"root", 0, 0};
  const bool stopped = c.held;
  const LocalUser* const runners[] = {&first_, &second_, nullptr};
  for (const LocalUser* user : runners) {
    const LocalUser& runner = user != nullptr ? *user : root;
    const std::string who = user != nullptr ? user->name : "root";

    SCOPED_TRACE(who + ", windowed");
    size_t from = Log(user).size();
    const std::vector<std::string> page = RunWindowed(user, who + "-windowed");
    std::vector<DizLine> lines = Log(user);
    EXPECT_EQ(Count(lines, from, runner.uid, "Bootstrapper Lock acquired"), 1u)
        << "the run did not take the bootstrapper lock";
    if (stopped) {
      EXPECT_TRUE(Received(page, "showErrorAlert", c.mark->errorType));
      EXPECT_TRUE(Received(page, "showErrorAlert", "P" + std::to_string(c.mark->code)));
      EXPECT_EQ(Count(lines, from, runner.uid, c.mark->logLine), 1u);
    } else {
      // It went on to the network check.
      EXPECT_TRUE(Received(page, "showErrorAlert", "P206"));
    }

    SCOPED_TRACE(who + ", silent");
    from = Log(user).size();
    const Ran silent = RunSilent(user);
    lines = Log(user);
    ASSERT_TRUE(silent.ended) << "the silent run did not end within " << kRunBound.count()
                              << " s: " << silent.output;
    EXPECT_EQ(Count(lines, from, 0, "Bootstrapper Lock acquired"), 1u);
    if (stopped) {
      EXPECT_EQ(silent.exitStatus, c.mark->code) << silent.output;
      EXPECT_EQ(silent.output, "Starting installer...\nInstallation failed with error code: " +
                                   std::to_string(c.mark->code) + "\n");
      EXPECT_EQ(Count(lines, from, 0, c.mark->logLine), 1u);
      EXPECT_FALSE(Installed());
    } else {
      EXPECT_EQ(silent.exitStatus, 0) << silent.output;
      EXPECT_EQ(silent.output, "Starting installer...\nInstallation successful.\n");
      EXPECT_EQ(Count(lines, from, 0, "Install lock acquired"), 1u);
      EXPECT_TRUE(Installed());
    }
  }
  if (c.mark == nullptr) return;
  const key_t key = ftok(root_.Under("tmp").c_str(), c.mark->id);
  EXPECT_EQ(semget(key, 0, 0), other->setId()) << "the other program's set is still there";
  EXPECT_EQ(semctl(other->setId(), 0, GETVAL), c.mark->count - (c.held ? 1 : 0))
      << "as the other program keeps it";
}

INSTANTIATE_TEST_SUITE_P(Conditions, TwoUserRunsTest, ::testing::ValuesIn(kConditions),
                         [](const ::testing::TestParamInfo<Condition>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
