#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/workflow/PIINoticeRecord.h"
#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/LoggingCore.h"
#include "foundation/utils/WorkflowID.h"
#include "prefs/opm.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TestFiles.h"
#include "tests/hostile/HostileRoot.h"
#include "tests/hostile/RootSetUpSteps.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

// Appends a line to `name` in the default log folder through a log target of
// its own; true when the line is in the file afterwards.
bool AppendsToLog(const char* name, const std::string& line) {
  kivo::LogTargetDefault target(name);
  if (!target.setLogFile(name, nullptr) ||
      !kivo::LoggingCore::getInstance()->registerTarget(&target))
    return false;
  kivo::Logger(name).info("%s", line.c_str());
  kivo::LoggingCore::getInstance()->unregisterTarget(&target);
  return testing_support::ReadFile(target.getLogFilePath()).find(line) != std::string::npos;
}

// The value stored under the key the root steps use; "" when it cannot be read.
std::string StoredUser(OPMLibStruct* store) {
  char value[256] = "";
  char* buffer = value;
  int size = sizeof value;
  return opm_getValueForKey(store, "KIVO", "ProxyCredentials", "ProxyUsername", &buffer, &size,
                            true) == 0
             ? value
             : "";
}

// The console user's next run, without privileges, after a run as root: the
// user's own steps read and write everything root made. Answers 0, or the
// number of the first step that failed.
int UsersOwnRun(const std::string& rootsWorkflowId) {
  if (!AppendsToLog("DIZ.log", "the user's own run")) return 1;
  OPMLibStruct* store = opm_createLibRef(nullptr);
  if (store == nullptr) return 3;
  const bool storeServes =
      StoredUser(store) == kStoredUser &&
      opm_setValueForKey(store, "KIVO", "ProxyCredentials", "ProxyUsername", "the user") == 0 &&
      StoredUser(store) == "the user";
  if (opm_freeLibRef(&store) != 0 || !storeServes) return 4;
  if (!PIINoticeRecord::IsAccepted() ||
      !PIINoticeRecord::Save({"user@example.com", "GUID@example", "de_DE", "Weiter"}))
    return 5;
  const std::string idFile = WorkflowID::GetFilePath(WorkflowID::kBootstrapWorkflow);
  if (WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow) != rootsWorkflowId) return 6;
  const int fd = open(idFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 7;
  close(fd);
  return 0;
}

}  // namespace

// What a run as root makes in the console user's home is that user's, with
// the modes its parts give, and serves the user's next, unelevated run.
TEST(UserRunAfterRoot, ReadsAndWritesWhatRootMade) {
  std::string why;
  if (!HostileRoot::CanStage(why)) SKIP_OUTSIDE_CI() << why;
  HostileRoot root;
  RunRootSetUpSteps();
  const std::string workflowId = WorkflowID::GetOrCreate(nullptr, WorkflowID::kBootstrapWorkflow);

  const TreeSnapshot home = Snapshot(root.Home());
  EXPECT_EQ(Joined(NotOwnedBy(home, root.user().uid, root.user().gid)), "");
  struct Case {
    const char* path;  // below the home
    mode_t mode;
  };
  const Case cases[] = {
      {"Library", 0700},
      {"Library/Logs", 0700},
      {"Library/Logs/Quorvane", 0755},
      {"Library/Logs/Quorvane/OQV", 0755},
      {"Library/Logs/Quorvane/OQV/DIZ.log", 0644},
      {"Library/Application Support/Oravo", 0755},
      {"Library/Application Support/Oravo/KIVO", 0755},
      {"Library/Application Support/Oravo/KIVO/temp_rez_wid", 0644},
      {"Library/Application Support/Oravo/KIVO/temp_ins_rez_wid", 0644},
      {"Library/Application Support/Oravo/KIVO/opm.db", 0644},
      {"Library/Application Support/Oravo/PII", 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto item = home.find(c.path);
    ASSERT_NE(item, home.end());
    EXPECT_EQ(item->second.mode & 07777, c.mode);
  }

  EXPECT_EQ(testing_support::RunAs(root.user(), [&] { return UsersOwnRun(workflowId); }), 0);
}

}  // namespace hostile
