/*
 * Tests ProductSetup by calling Run directly and by running the built tool. The fixture writes a
 * driver description and a payload under a temporary root's "copy/products/QSKT". The payload
 * holds a script carrying set-id bits and others' write bit, and a group-writable text file.
 * Results are checked in the root's "Applications" folder: the permission bits, replacement of an
 * earlier copy, and, for each failure, its exit code and an empty applications folder.
 */
#include "peers/setup-tool/ProductSetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/utils/ChildProcess.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using setup_tool::ProductSetup;
using testing_support::FileMode;
using testing_support::FolderNames;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;

// Fields go in unescaped, so a case can place raw markup or an entity reference in them.
std::string DriverXml(const std::string& code, const std::string& version,
                      const std::string& installDir, const std::string& payload) {
  return "<DriverInfo><ProductInfo><SAPCode>" + code + "</SAPCode><Version>" + version +
         "</Version><InstallDir>" + installDir + "</InstallDir></ProductInfo><Payload>" + payload +
         "</Payload></DriverInfo>";
}

class ProductSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(Products("QSKT/Driver.xml"),
              DriverXml("QSKT", "2.1.0", "Quorvane Sketch", "payload"));
    // Mode 06777 has set-id bits and others' write bit, which the install must drop; it is
    // expected to end as 0755.
    WriteFile(Products("QSKT/payload/Sketch.app/Contents/MacOS/Sketch"), "#!/bin/sh\n", 06777);
    WriteFile(Products("QSKT/payload/Read Me.txt"), "hello", 0664);
  }
  std::string Products(const std::string& relative) const {
    return root_.Under("copy/products/" + relative);
  }
  std::string Installed(const std::string& relative) const {
    return root_.Under("Applications/Quorvane Sketch/" + relative);
  }
  // Clearing the message first means each check sees only this run's text.
  int Run(const std::vector<std::string>& arguments) {
    message_.clear();
    return ProductSetup::Run(arguments, message_);
  }
  int RunDriver(const std::string& driver) {
    return Run({"--install=1", "--driverXML=" + Products(driver)});
  }

  TempRoot root_;
  std::string message_;
};

TEST_F(ProductSetupTest, InstallsThePayloadWithoutSetIdOrOthersWriteBits) {
  ASSERT_EQ(RunDriver("QSKT/Driver.xml"), setup_tool::kInstalled) << message_;
  EXPECT_EQ(ReadFile(Installed("Read Me.txt")), "hello");
  EXPECT_EQ(FileMode(Installed("Read Me.txt")), 0644u);
  EXPECT_EQ(FileMode(Installed("Sketch.app/Contents/MacOS/Sketch")), 0755u);
  EXPECT_EQ(FolderNames(root_.Under("Applications")), std::vector<std::string>{"Quorvane Sketch"});

  // A second run replaces the first copy whole.
  fs::remove(Products("QSKT/payload/Read Me.txt"));
  WriteFile(Products("QSKT/payload/New.txt"), "new");
  ASSERT_EQ(RunDriver("QSKT/Driver.xml"), setup_tool::kInstalled) << message_;
  // Only the second payload's names remain, so the old "Read Me.txt" went with the earlier copy.
  EXPECT_EQ(FolderNames(Installed("")), (std::vector<std::string>{"New.txt", "Sketch.app"}));
  // No staging or moved-aside folder remains beside the install.
  EXPECT_EQ(FolderNames(root_.Under("Applications")), std::vector<std::string>{"Quorvane Sketch"});
}

TEST_F(ProductSetupTest, ArgumentsOtherThanTheInstallersAreRefused) {
  const std::string driver = "--driverXML=" + Products("QSKT/Driver.xml");
  // The cases are no arguments, one argument, the right ones in reverse order, "--install=0", an
  // empty path, a relative path, and an extra third argument.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--install=1"},
      {driver, "--install=1"},
      {"--install=0", driver},
      {"--install=1", "--driverXML="},
      {"--install=1", "--driverXML=copy/products/QSKT/Driver.xml"},
      {"--install=1", driver, "--extra"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(Run(arguments), setup_tool::kBadArguments);
  }
  // Argument checks run before Install, so not even the applications folder is made.
  EXPECT_FALSE(fs::exists(root_.Under("Applications")));
}

// Each failure has its code and leaves nothing in the applications folder.
TEST_F(ProductSetupTest, FailuresGiveTheirCodeAndInstallNothing) {
  const struct Case {
    const char* name;
    std::function<void()> arrange;
    int code;
  } cases[] = {
      {"no driver description", [this] { fs::remove(Products("QSKT/Driver.xml")); },
       setup_tool::kBadDriver},
      {"not XML", [this] { WriteFile(Products("QSKT/Driver.xml"), "<Driver"); },
       setup_tool::kBadDriver},
      {"an entity declaration",
       [this] {
         // The product code, version and payload are all valid here, so only the entity can make
         // this description fail.
         WriteFile(Products("QSKT/Driver.xml"),
                   "<!DOCTYPE d [<!ENTITY e \"x\">]>" + DriverXml("QSKT", "1", "&e;", "payload"));
       },
       setup_tool::kBadDriver},
      {"an install folder that climbs out",
       [this] {
         WriteFile(Products("QSKT/Driver.xml"), DriverXml("QSKT", "2.1", "../etc", "payload"));
       },
       setup_tool::kBadDriver},
      {"a payload path that climbs out",
       [this] { WriteFile(Products("QSKT/Driver.xml"), DriverXml("QSKT", "2.1", "Sketch", "..")); },
       setup_tool::kBadDriver},
      {"no product code",
       [this] {
         WriteFile(Products("QSKT/Driver.xml"), DriverXml("", "2.1", "Sketch", "payload"));
       },
       setup_tool::kBadDriver},
      {"a driver description that is a link",
       [this] {
         fs::rename(Products("QSKT/Driver.xml"), Products("QSKT/Real.xml"));
         // The description becomes a link to a real, valid file, so only the refusal of a final
         // link fails it.
         fs::create_symlink(Products("QSKT/Real.xml"), Products("QSKT/Driver.xml"));
       },
       setup_tool::kBadDriver},
      {"no payload", [this] { fs::remove_all(Products("QSKT/payload")); }, setup_tool::kBadPayload},
      {"a link in the payload",
       [this] { fs::create_symlink("/etc/passwd", Products("QSKT/payload/Sketch.app/passwd")); },
       setup_tool::kBadPayload},
      {"a hard link in the payload",
       [this] {
         WriteFile(root_.Under("secret"), "secret");
         // "z-secret" sorts after "Read Me.txt" and "Sketch.app", so this failure comes after part
         // of the payload is already copied. The staging folder must still be removed.
         fs::create_hard_link(root_.Under("secret"), Products("QSKT/payload/z-secret"));
       },
       setup_tool::kBadPayload},
      {"a named pipe in the payload",
       [this] { ASSERT_EQ(mkfifo(Products("QSKT/payload/pipe").c_str(), 0600), 0); },
       setup_tool::kBadPayload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh payload and no applications folder, because earlier cases
    // removed or replaced parts of the payload.
    fs::remove_all(root_.Under("copy"));
    fs::remove_all(root_.Under("Applications"));
    SetUp();
    c.arrange();
    EXPECT_EQ(RunDriver("QSKT/Driver.xml"), c.code) << message_;
    EXPECT_FALSE(message_.empty());
    // Nothing is left even for failures that come after copying began.
    EXPECT_EQ(FolderNames(root_.Under("Applications")), std::vector<std::string>{});
  }
}

// The built tool, as the installer runs it: its exit code and its message.
TEST_F(ProductSetupTest, ToolExitsWithItsCode) {
  // The built tool's exit codes 0, 1 and 2 match kInstalled, kBadArguments and kBadDriver.
  const struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
  } cases[] = {
      {"installs", {"--install=1", "--driverXML=" + Products("QSKT/Driver.xml")}, 0},
      {"bad arguments", {"--install=1"}, 1},
      {"no driver", {"--install=1", "--driverXML=" + Products("none.xml")}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = 0;
    ASSERT_TRUE(KIVOUtils::ChildProcess::Start(QUORVANE_SETUP_TOOL, c.arguments,
                                               KIVOUtils::ChildProcess::Output::kDiscard, pid));
    int status = -1;
    ASSERT_TRUE(KIVOUtils::ChildProcess::Wait(pid, status));
    EXPECT_EQ(status, c.exitCode);
  }
  // Only the first case installs; this shows the two later failing runs left that install in
  // place.
  EXPECT_EQ(ReadFile(Installed("Read Me.txt")), "hello");
}

}  // namespace
