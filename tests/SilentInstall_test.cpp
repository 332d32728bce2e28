// An administrator's silent run beside a local package copy, for real: the
// built installer verifies and loads the copy's install library, which
// installs the desktop app into the test's root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/StringUtils.h"
#include "platform/codesign/testing/TestSigners.h"
#include "platform/imageseal/testing/ImageSealing.h"
#include "testing/AccessList.h"
#include "testing/LocalUsers.h"
#include "testing/SkipOutsideCI.h"
#include "tests/InstallerRoot.h"

namespace {

using startup_testing::InstallerRoot;
using startup_testing::ReadFile;
using startup_testing::RunResult;
using startup_testing::WriteFile;
namespace fs = std::filesystem;

constexpr char kCopy[] = "Volumes/Quorvane Installer";
constexpr char kAppFolder[] = "Applications/Utilities/Oravo Quorvane/OQV";
constexpr char kCommon[] = "Library/Application Support/Oravo/Oravo Zadudov Common";
constexpr char kCore[] = "Library/Application Support/Oravo/Oravo Zadudov Common/Core";

class SilentInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.WriteFacts(R"({"administrator": true})");
    fs::create_directories(fs::path(root.Under(kCopy)).parent_path());
    fs::copy(QUORVANE_LOCAL_PACKAGES, root.Under(kCopy), fs::copy_options::recursive);
  }

  RunResult Install(std::vector<std::string> arguments = {"--mode=silent"}) {
    return root.Run(root.Under(std::string(kCopy) + "/Install.app/Contents/MacOS/Install"),
                    arguments);
  }

  std::string Copy(const std::string& relative) const {
    return root.Under(std::string(kCopy) + "/" + relative);
  }

  // What the app folder holds: the app, and nothing half-made beside it.
  std::vector<std::string> AppFolderEntries() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root.Under(kAppFolder), ignored))
      names.push_back(entry.path().filename().string());
    return names;
  }

  InstallerRoot root;
};

TEST_F(SilentInstallTest, InstallsTheDesktopAppFromTheLocalCopy) {
  const struct Case {
    const char* name;
    bool withSourcePath;
  } cases[] = {{"found beside the library", false}, {"named by sourcePath", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.Under("Applications"));
    std::vector<std::string> arguments = {"--mode=silent"};
    if (c.withSourcePath) arguments.push_back("--sourcePath=" + root.Under(kCopy));
    const RunResult run = Install(arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.output, "Starting installer...\nInstallation successful.\n");
    const std::string executable = "Quorvane.app/Contents/MacOS/Quorvane";
    EXPECT_EQ(ReadFile(root.Under(std::string(kAppFolder) + "/" + executable)),
              ReadFile(Copy("packages/OQVX/" + executable)));
    EXPECT_EQ(AppFolderEntries(), std::vector<std::string>{"Quorvane.app"});
    EXPECT_NE(root.FindLine("KPM validation successful"), nullptr);
    EXPECT_NE(root.FindLine("OQV installation is completed successfully"), nullptr);
    EXPECT_EQ(c.withSourcePath, root.FindLine("Passing sourcePath information to KPM") != nullptr);
  }
}

TEST_F(SilentInstallTest, LibraryThatIsNotTheMakersIsNeverLoaded) {
  const testing_support::Signer partner = testing_support::PartnerSigner();
  const testing_support::Signer other = testing_support::OtherSigner();
  const struct Case {
    const char* name;
    const testing_support::Signer* signer;
    bool tampered;
    int code;
    std::string line;
  } cases[] = {
      {"signed by another company", &partner, false, 72,
       "KPM Validation Failed:Process certificate didnt match to Oravo certificate! CANameChain: "
       "Code Signing: Nimbal Software (NMB42)"},
      {"signed under another root", &other, false, 42, "could not get the CANameChain"},
      {"changed after signing", nullptr, true, 42, "could not get the CANameChain"},
  };
  const std::string library = Copy("resources/OravoKPM.dylib");
  const std::string original = ReadFile(library);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(library, original);
    if (c.signer != nullptr) testing_support::SignWith(library, *c.signer);
    if (c.tampered) WriteFile(library, original + "changed");
    const RunResult run = Install();
    EXPECT_EQ(run.exitStatus, c.code);
    EXPECT_EQ(run.output, "Starting installer...\nInstallation failed with error code: " +
                              std::to_string(c.code) + "\n");
    const auto lines = root.DizLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const auto& line) { return line.message.rfind(c.line, 0) == 0; }));
    EXPECT_EQ(root.FindLine("KPM validation successful"), nullptr);
    EXPECT_FALSE(fs::exists(root.Under(kAppFolder)));
  }
}

TEST_F(SilentInstallTest, LibraryFailureGivesOneLineItsCodeAndNoHalfInstalledApp) {
  // A code the exit status cannot carry still fails the run: its low byte
  // when that is not 0, else 1.
  const struct Case {
    const char* name;
    std::string failAt;
    const char* shown;
    int exitStatus;
  } cases[] = {
      {"final error", "fail-at=40:103", "103", 103},
      {"resumable error, cancelled", "fail-at=60:77:resumable", "77", 77},
      {"low byte zero", "fail-at=40:256", "256", 1},
      {"minus one", "fail-at=40:4294967295", "-1", 255},
      {"most negative", "fail-at=40:2147483648", "-2147483648", 1},
  };
  const std::string manifest = Copy("packages/OQVX/package.manifest");
  const std::string original = ReadFile(manifest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(manifest, original + c.failAt + "\n");
    const RunResult run = Install();
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.output,
              std::string("Starting installer...\nInstallation failed with error code: ") +
                  c.shown + "\n");
    EXPECT_TRUE(AppFolderEntries().empty());
    // The library's words for the failure are in the log, once (the log
    // holds the earlier cases' runs too, each with a code of its own).
    const std::string reason = std::string("Failed to install OQV (error code ") + c.shown +
                               "): result=" + c.shown + "; injected failure";
    std::vector<std::string> reasons;
    for (const auto& line : root.DizLog())
      if (line.message.find("injected failure") != std::string::npos &&
          line.message.find(std::string("(error code ") + c.shown + ")") != std::string::npos)
        reasons.push_back(line.level + " " + line.message);
    EXPECT_EQ(reasons, std::vector<std::string>{"[WARN] " + reason});
  }
}

// The desktop app's package brings the suite's setup tool along with the
// core library and the desktop service; the silent run installs none of the
// copy's further products with it (the windowed run's elevated process does).
TEST_F(SilentInstallTest, InstallsNoFurtherProductBesideTheDesktopApp) {
  const RunResult run = Install();
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.output, "Starting installer...\nInstallation successful.\n");
  const std::string service = "OVD/Oravo Zadudov Service.app/Contents/MacOS/Oravo Zadudov Service";
  for (const std::string& file :
       {std::string("DAZed/Setup"), std::string("DAZed/Setup.sig"), std::string("Core/Core.dylib"),
        std::string("Core/Core.dylib.sig"), service, service + ".sig"}) {
    SCOPED_TRACE(file);
    const std::string carried = ReadFile(Copy("packages/OQVX/" + file));
    EXPECT_FALSE(carried.empty());
    EXPECT_EQ(ReadFile(root.Under(std::string(kCommon) + "/" + file)), carried);
  }
  ASSERT_TRUE(fs::exists(Copy("products/products.xml")));
  EXPECT_NE(root.FindLine("Performing operations for state: POST_OQV_INSTALL_ADMIN"), nullptr);
  for (const char* product : {"Quorvane Sketch", "Quorvane Notes"}) {
    SCOPED_TRACE(product);
    EXPECT_FALSE(fs::exists(root.Under("Applications/" + std::string(product))));
  }
  const auto lines = root.DizLog();
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
    return line.message.find("async product") != std::string::npos ||
           line.message.find("products.xml") != std::string::npos;
  }));
}

// The local copy's library is verified and loaded where it lies, whatever is
// installed; the installation then puts it, signed, over an older release
// in the shared folder, where later runs look for an installed copy.
TEST_F(SilentInstallTest, OlderInstalledLibraryIsReplacedByTheCopysOwn) {
  const std::string installed = root.Under(std::string(kCore) + "/OravoKPM.dylib");
  const std::string copied = Copy("resources/OravoKPM.dylib");
  WriteFile(installed, ReadFile(QUORVANE_KPM_PREVIOUS_LIBRARY));
  WriteFile(installed + ".sig", ReadFile(std::string(QUORVANE_KPM_PREVIOUS_LIBRARY) + ".sig"));
  StringUtils::PackageVersion older, current, after;
  ASSERT_TRUE(KIVOUtils::FileUtils::GetDynamicLibraryVersion(installed, older));
  ASSERT_TRUE(KIVOUtils::FileUtils::GetDynamicLibraryVersion(copied, current));
  ASSERT_LT(StringUtils::ComparePackageVersion(older, current), 0);
  std::string chain;
  ASSERT_FALSE(KIVOUtils::CryptUtils::GetFileDSCANameChain(installed, chain));

  const RunResult run = Install();
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(root.FindLine("KPM validation successful"), nullptr);
  EXPECT_EQ(root.FindLine("KPM dll is latest on machine"), nullptr);
  EXPECT_EQ(ReadFile(installed), ReadFile(copied));
  EXPECT_EQ(ReadFile(installed + ".sig"), ReadFile(copied + ".sig"));
  ASSERT_TRUE(KIVOUtils::FileUtils::GetDynamicLibraryVersion(installed, after));
  EXPECT_EQ(StringUtils::ComparePackageVersion(after, current), 0);
  EXPECT_FALSE(KIVOUtils::CryptUtils::GetFileDSCANameChain(installed, chain));
  EXPECT_TRUE(KIVOUtils::CryptUtils::VerifyOravoChainCertificate(chain));
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(root.Under(kCore)))
    entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  // Beside the core library the desktop app's package brought, nothing half-written.
  EXPECT_EQ(entries, (std::vector<std::string>{"Core.dylib", "Core.dylib.sig", "OravoKPM.dylib",
                                               "OravoKPM.dylib.sig"}));
}

// An administrator installs from a copy of the image another user owns (in
// their home): the run goes on from a private copy it checked against the
// maker's seal, a "sourcePath" naming the image names that copy, and the copy
// goes with the run. A copy that is not the maker's sealed image installs
// nothing and ends with the install library's verification error.
TEST_F(SilentInstallTest, FromAFolderAnotherUserOwnsItInstallsOnlyFromACheckedCopy) {
  testing_support::LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  const std::string image = root.Under("Users/nobody/Quorvane Installer");
  const struct Case {
    const char* name;
    std::function<void()> change;
    bool withSourcePath;
    int code;
    std::string line;  // <image> stands for the image
  } cases[] = {
      {"as the maker sealed it", [] {}, false, 0, ""},
      {"named by sourcePath", [] {}, true, 0, ""},
      {"a package's file changed",
       [&] { WriteFile(image + "/packages/OQVX/package.manifest", "changed\n"); }, false, 42,
       "The installer image cannot be used: packages/OQVX/package.manifest in <image> differs "
       "from the seal"},
      {"not sealed", [&] { fs::remove(image + "/Install.app/Contents/ImageSeal"); }, false, 42,
       "The installer image cannot be used: <image> has no seal"},
      {"sealed by another company",
       [&] {
         testing_support::SealImageWith(image + "/Install.app", testing_support::PartnerSigner());
       },
       false, 72, "The installer image cannot be used: the seal of <image> is not the maker's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.Under("Applications"));
    fs::remove_all(root.Under("Users"));
    fs::create_directories(fs::path(image).parent_path());
    fs::copy(QUORVANE_LOCAL_PACKAGES, image, fs::copy_options::recursive);
    c.change();
    for (const auto& entry : fs::recursive_directory_iterator(image))
      ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(lchown(image.c_str(), user.uid, user.gid), 0);
    std::vector<std::string> arguments = {"--mode=silent"};
    if (c.withSourcePath) arguments.push_back("--sourcePath=" + image + "/");
    const RunResult run = root.Run(image + "/Install.app/Contents/MacOS/Install", arguments);
    EXPECT_EQ(run.exitStatus, c.code) << run.output;
    const std::string executable = "/Quorvane.app/Contents/MacOS/Quorvane";
    if (c.code == 0) {
      EXPECT_EQ(run.output, "Starting installer...\nInstallation successful.\n");
      EXPECT_TRUE(ReadFile(root.Under(kAppFolder + executable)) ==
                  ReadFile(image + "/packages/OQVX" + executable))
          << "the desktop app installed is not the image's";
      EXPECT_EQ(c.withSourcePath,
                root.FindLine("Passing sourcePath information to KPM") != nullptr);
    } else {
      EXPECT_EQ(run.output, "Starting installer...\nInstallation failed with error code: " +
                                std::to_string(c.code) + "\n");
      EXPECT_FALSE(fs::exists(root.Under(kAppFolder)));
      std::string line = c.line;
      line.replace(line.find("<image>"), 7, image);
      EXPECT_NE(root.FindLine(line), nullptr) << line;
    }
    EXPECT_TRUE(
        testing_support::FolderNames(root.Under("Library/Application Support/Oravo/ImageCopies"))
            .empty());
  }
}

// The local copy the install library was handed in the last run's data XML
// ("<data><sourcePath>"); "" when it was handed none.
std::string SourcePathHandedOn(const std::string& log) {
  const std::string text = ReadFile(log);
  const std::string open = "<sourcePath>", close = "</sourcePath>";
  const size_t start = text.rfind(open);
  const size_t end = start == std::string::npos ? start : text.find(close, start);
  if (end == std::string::npos) return "";
  return text.substr(start + open.size(), end - start - open.size());
}

// An administrator's silent run from an image of each mode it may be found
// with: only root may change it (0755), or another user may, by its group's
// write, whatever the group (0775 as root makes it under the umask 002, or
// in another group), by an ACL's grant, or as its owner. Each installs the
// maker's desktop app; the exposed ones do so from a copy checked against
// the maker's seal, where the install library finds its package beside it
// and which a "sourcePath" naming the image names too.
TEST_F(SilentInstallTest, EveryImageModeInstallsTheExposedOnesFromACheckedCopy) {
  testing_support::LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  const std::string image = root.Under(kCopy);
  const std::string copies = root.Under("Library/Application Support/Oravo/ImageCopies");
  const std::string log = testing_support::DizLogPath(root.path(), KIVOUtils::ConsoleUser::Name());
  // Every folder and file of the image in `group`, which may write it.
  const auto groupWritable = [&image](gid_t group) {
    return [&image, group] {
      std::vector<fs::path> entries = {image};
      for (const auto& entry : fs::recursive_directory_iterator(image))
        if (!entry.is_symlink()) entries.push_back(entry.path());
      for (const fs::path& entry : entries) {
        ASSERT_EQ(chown(entry.c_str(), 0, group), 0);
        fs::permissions(entry, fs::perms::group_write, fs::perm_options::add);
      }
    };
  };
  const struct Case {
    const char* name;
    std::function<void()> arrange;
    bool exposed;
  } cases[] = {
      {"0755, root's", [] {}, false},
      {"0775, root's and its group's", groupWritable(0), true},
      {"0775, root's and another group's", groupWritable(user.gid), true},
      {"an ACL grants a user write",
       [&] {
         ASSERT_TRUE(testing_support::GrantUserByAcl(image, user.uid, 7))
             << "the file system takes no ACL";
       },
       true},
      {"owned by a user",
       [&] {
         for (const auto& entry : fs::recursive_directory_iterator(image))
           ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0);
         ASSERT_EQ(lchown(image.c_str(), user.uid, user.gid), 0);
       },
       true},
  };
  const std::string executable = "/Quorvane.app/Contents/MacOS/Quorvane";
  const std::string makers =
      ReadFile(std::string(QUORVANE_LOCAL_PACKAGES) + "/packages/OQVX" + executable);
  for (const Case& c : cases) {
    for (const bool withSourcePath : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withSourcePath ? ", named by sourcePath" : ""));
      fs::remove_all(root.Under("Applications"));
      fs::remove(log);
      fs::remove_all(image);
      fs::copy(QUORVANE_LOCAL_PACKAGES, image, fs::copy_options::recursive);
      c.arrange();
      std::vector<std::string> arguments = {"--mode=silent"};
      if (withSourcePath) arguments.push_back("--sourcePath=" + image);
      const RunResult run = Install(arguments);
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_EQ(run.output, "Starting installer...\nInstallation successful.\n");
      EXPECT_TRUE(ReadFile(root.Under(kAppFolder + executable)) == makers)
          << "the desktop app installed is not the maker's";
      if (withSourcePath) {
        const std::string handed = SourcePathHandedOn(log);
        if (c.exposed) {
          EXPECT_EQ(handed.rfind(copies + "/", 0), 0u) << handed;
          EXPECT_EQ(fs::path(handed).filename(), "image") << handed;
        } else {
          EXPECT_EQ(handed, image);
        }
      }
      EXPECT_TRUE(testing_support::FolderNames(copies).empty()) << "a copy outlived its run";
    }
  }
}

// An administrator's silent run from an image only root may change, whose
// "sourcePath" is spelled otherwise than the image's real path: through a
// link of root's, through a link in a folder of another user's (who may
// turn it elsewhere at any moment), or leading nowhere. The install library
// is handed the real path the source led to when root looked, or the run
// stops with the install library's verification error.
TEST_F(SilentInstallTest, ASourcePathIsHandedOnAsTheRealPathItLeadsTo) {
  testing_support::LocalUser user;
  if (geteuid() != 0 || !testing_support::FindLocalUser("nobody", user))
    SKIP_OUTSIDE_CI() << "needs root and the local account nobody";
  const std::string image = root.Under(kCopy);
  const std::string log = testing_support::DizLogPath(root.path(), KIVOUtils::ConsoleUser::Name());
  fs::create_directories(root.Under("Users/nobody"));
  ASSERT_EQ(chown(root.Under("Users/nobody").c_str(), user.uid, user.gid), 0);
  fs::create_symlink(image, root.Under("Volumes/installer"));
  fs::create_symlink(image, root.Under("Users/nobody/installer"));
  ASSERT_EQ(lchown(root.Under("Users/nobody/installer").c_str(), user.uid, user.gid), 0);
  const struct Case {
    const char* name;
    std::string sourcePath;
    int code;
  } cases[] = {
      {"through a link of root's", root.Under("Volumes/installer"), 0},
      {"through a link of another user's", root.Under("Users/nobody/installer/"), 0},
      {"with a trailing slash", image + "/", 0},
      {"leading nowhere", root.Under("Volumes/missing"), 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.Under("Applications"));
    fs::remove(log);
    const RunResult run = Install({"--mode=silent", "--sourcePath=" + c.sourcePath});
    EXPECT_EQ(run.exitStatus, c.code) << run.output;
    if (c.code == 0) {
      EXPECT_EQ(run.output, "Starting installer...\nInstallation successful.\n");
      EXPECT_EQ(SourcePathHandedOn(log), image);
    } else {
      EXPECT_EQ(run.output, "Starting installer...\nInstallation failed with error code: 42\n");
      EXPECT_NE(
          root.FindLine("The installer image cannot be used: " + c.sourcePath + " has no seal"),
          nullptr);
      EXPECT_FALSE(fs::exists(root.Under(kAppFolder)));
    }
  }
}

}  // namespace
