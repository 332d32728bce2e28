// The desktop service stand-in records every start and refuses those the
// installer never makes, so a wrong start fails the tests that look.
#include <gtest/gtest.h>
#include <json/value.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logging/testing/LogFiles.h"
#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/JsonUtils.h"
#include "testing/SkipOutsideCI.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

// Each row starts the service binary in a fresh root and checks its exit status and its single log
// line.
TEST(DesktopServiceStandIn, AcceptsOnlyTheInstallersStart) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* consoleUser;  // in the platform facts; "" for none
    int exitStatus;
    const char* refused;  // "" when accepted
  };
  const std::string workflow = "--rezWorkflowID={A}";
  const std::string installer = "--rezInstallerWorkflowID={B}";
  const Case cases[] = {
      {"the installer's start", {workflow, installer}, "", 0, ""},
      {"options in the other order", {installer, workflow}, "", 0, ""},
      {"an unknown option",
       {workflow, installer, "--showwindow=false"},
       "",
       2,
       "unknown option --showwindow=false"},
      {"a missing option", {workflow}, "", 2, "missing option --rezInstallerWorkflowID="},
      {"an empty value", {"--rezWorkflowID=", installer}, "", 2, "empty option --rezWorkflowID="},
      {"a repeated option",
       {workflow, workflow, installer},
       "",
       2,
       "repeated option --rezWorkflowID={A}"},
      {"someone else's session", {workflow, installer}, "daemon", 3, "not the console user"},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that set a console user need the test to run as root; without root, those rows are
    // gathered into skipped instead of failing.
    if (*c.consoleUser != '\0' && geteuid() != 0) {
      skipped += std::string(" \"") + c.name + "\"";
      continue;
    }
    testing_support::TempRoot root;
    std::filesystem::create_directories(root.Under("tmp"));
    if (*c.consoleUser != '\0')
      testing_support::WriteFacts(root,
                                  std::string(R"({"consoleUser": ")") + c.consoleUser + "\"}");
    int status = -1;
    ASSERT_TRUE(KIVOUtils::ChildProcess::Run(QUORVANE_DESKTOP_SERVICE_PEER, c.arguments, status));
    EXPECT_EQ(status, c.exitStatus);
    const std::vector<std::string> lines =
        testing_support::readLines(root.Under("tmp/desktop-service-launches.log"));
    // A fresh root for every row means exactly one line, the one from this start.
    ASSERT_EQ(lines.size(), 1u);
    Json::Value record;
    ASSERT_TRUE(KIVOUtils::JsonUtils::Parse(lines[0], record));
    EXPECT_EQ(record["refused"].asString(), c.refused);
    EXPECT_EQ(record["euid"].asLargestInt(), static_cast<Json::LargestInt>(geteuid()));
    EXPECT_EQ(record["arguments"].size(), c.arguments.size());
  }
  // Skipped rows are reported together after every other row has run.
  if (!skipped.empty()) SKIP_OUTSIDE_CI() << "the rows" << skipped << " need root";
}

}  // namespace
