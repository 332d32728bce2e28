// The install-library step: finding the library, checking its signing chain
// and loading it, with a package download that the test fills.
#include "installer/workflow/InstallLibraryLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/StringUtils.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"
#include "platform/codesign/testing/TestSigners.h"
#include "testing/TempRoot.h"

namespace {

using testing_support::FakeWorkflowNeighbours;
using testing_support::TempRoot;

// The fake records each neighbour call as a string. rfind at position 0 matches only calls that
// begin with the prefix, so it can match a call without its later arguments.
bool Called(const FakeWorkflowNeighbours& fake, const std::string& prefix) {
  return std::any_of(fake.calls.begin(), fake.calls.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using testing_support::Signer;

// What the fake download does: nothing at all, one marker with its library in a subfolder, an
// extra marker plus a top-level library, or a failed download.
enum class Package { kNone, kOneMarker, kTwoMarkers, kFails };

// The install-library step on its own: a root with the codesign stand-in,
// maybe an installed library, and a package download that the test fills.
class LibraryStepTest : public ::testing::Test {
 protected:
  // The built library's version is the base from which each case derives its required version.
  void SetUp() override {
    root.InstallMacOSTools();
    ASSERT_TRUE(KIVOUtils::FileUtils::GetDynamicLibraryVersion(QUORVANE_KPM_LIBRARY, built));
  }

  // Resetting the old manager first destroys it and the fake it owns. The new fake is handed to
  // the manager, and the raw pointer kept here stays valid only as long as that manager lives.
  void MakeManager() {
    manager.reset();
    fake = new FakeWorkflowNeighbours();
    manager = std::make_unique<WorkflowManager>(std::unique_ptr<WorkflowNeighbours>(fake));
    fake->manager = manager.get();
    fake->tempFolder = root.Under("tmp/extract");
    fs::create_directories(fake->tempFolder);
    fake->application.installLibraryManifestUrl = "https://packages.test/QVLBS/manifest.xml";
  }

  // For example, Working("stale.kpmx") yields tempFolder + "/QVLBS/stale.kpmx", and Working()
  // yields the folder itself.
  std::string Working(const std::string& relative = "") const {
    return fake->tempFolder + "/QVLBS" + (relative.empty() ? "" : "/" + relative);
  }

  static std::string VersionText(const StringUtils::PackageVersion& v, int64_t lastDelta) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.revision) + "." + std::to_string(v.build + lastDelta);
  }

  // A copy of the built install library at `path`, signed by `signer` (none:
  // unsigned), changed after signing when `tampered`.
  static void PlaceLibrary(const std::string& path, const Signer* signer, bool tampered = false) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(QUORVANE_KPM_LIBRARY, path, fs::copy_options::overwrite_existing);
    if (signer != nullptr) testing_support::SignWith(path, *signer);
    // Appending bytes after signing makes the file differ from what was signed.
    if (tampered) std::ofstream(path, std::ios::app) << "changed";
  }

  TempRoot root;
  FakeWorkflowNeighbours* fake = nullptr;
  std::unique_ptr<WorkflowManager> manager;
  StringUtils::PackageVersion built;
};

TEST_F(LibraryStepTest, FindsChecksAndLoadsTheLibrary) {
  const Signer maker = testing_support::MakerSigner();
  const Signer partner = testing_support::PartnerSigner();
  const Signer other = testing_support::OtherSigner();
  // Each case sets what is installed, how the required version relates to it, what the package
  // holds and how it is signed, then gives the expected result, whether a download happened and
  // the error text.
  const struct Case {
    const char* name;
    const Signer* installed;  // null: nothing installed
    // Positive means the required version is newer than the installed one, so the package is
    // needed.
    int64_t requiredDelta;    // the required version against the installed one
    Package package;
    const Signer* packaged;
    bool tampered;
    bool loaded;
    bool downloaded;
    std::string errorText;
  } cases[] = {
      {"installed equals required: a verified copy, no download", &maker, 0, Package::kNone,
       nullptr, false, true, false, ""},
      {"installed newer than required", &maker, -1, Package::kNone, nullptr, false, true, false,
       ""},
      {"installed older: the package's library", &maker, 1, Package::kOneMarker, &maker, false,
       true, true, ""},
      {"nothing installed: the package's library", nullptr, 0, Package::kOneMarker, &maker, false,
       true, true, ""},
      {"two markers: the library at the top of the working folder", nullptr, 0,
       Package::kTwoMarkers, &maker, false, true, true, ""},
      {"download fails: its own report", nullptr, 0, Package::kFails, nullptr, false, false, true,
       "P201"},
      {"installed copy by another company", &partner, 0, Package::kNone, nullptr, false, false,
       false, "P72"},
      {"package by another company", nullptr, 0, Package::kOneMarker, &partner, false, false, true,
       "P72"},
      {"package under another root", nullptr, 0, Package::kOneMarker, &other, false, false, true,
       "P42"},
      {"package changed after signing", nullptr, 0, Package::kOneMarker, &maker, true, false, true,
       "P42"},
      {"unsigned package", nullptr, 0, Package::kOneMarker, nullptr, false, false, true, "P42"},
  };
  // Where the loader reads the installed library within this root.
  const std::string installed =
      root.Under("Library/Application Support/Oravo/Oravo Zadudov Common/Core/OravoKPM.dylib");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeManager();
    // Cleared in every case, so that an installed copy from a previous case does not carry over.
    fs::remove_all(fs::path(installed).parent_path());
    if (c.installed != nullptr) PlaceLibrary(installed, c.installed);
    fake->application.installLibraryVersion = VersionText(built, c.requiredDelta);
    // The lambda captures the case by reference and stands in for the package download into the
    // working folder.
    fake->kpmPackage = [&](const std::string&, const std::string& folder) {
      switch (c.package) {
        case Package::kTwoMarkers:
          PlaceLibrary(folder + "/OravoKPM.dylib", c.packaged, c.tampered);
          fs::create_directories(folder + "/other");
          std::ofstream(folder + "/other/second.kpmx") << "marker";
          // Two markers also build the one-marker subfolder, but with an unsigned library there. A
          // successful load therefore shows that the top-level library was chosen.
          [[fallthrough]];
        case Package::kOneMarker:
          fs::create_directories(folder + "/QVLBS-4.1");
          std::ofstream(folder + "/QVLBS-4.1/QVLBS.kpmx") << "marker";
          // With two markers this copy must not be the one loaded.
          PlaceLibrary(folder + "/QVLBS-4.1/OravoKPM.dylib",
                       c.package == Package::kTwoMarkers ? nullptr : c.packaged, c.tampered);
          return true;
        // kNone and kFails report a failed download. With kNone the download is never expected to
        // be asked for.
        default:
          return false;
      }
    };
    // A leftover of an earlier attempt is cleared.
    fs::create_directories(Working());
    std::ofstream(Working("stale.kpmx")) << "old";

    EXPECT_EQ(manager->downloadAndLoadKPM(), c.loaded);
    EXPECT_EQ(Called(*fake, "downloadKPMPackage(https://packages.test/QVLBS/manifest.xml)"),
              c.downloaded);
    // The text is "P" followed by the reported code, for example 72 for the wrong certificate or
    // 42 for a missing or broken chain.
    EXPECT_EQ(manager->getErrorText(), c.errorText);
    EXPECT_FALSE(fs::exists(Working("stale.kpmx")));
    // When the installed library was used, its copy lies at the top of the working folder.
    if (c.installed != nullptr && !c.downloaded) {
      EXPECT_TRUE(fs::exists(Working("OravoKPM.dylib")));
    }
  }
}

std::string InstalledLibrary(const TempRoot& root) {
  return root.Under("Library/Application Support/Oravo/Oravo Zadudov Common/Core/OravoKPM.dylib");
}

// Failures after the library was found: reported once, without retry, and
// nothing is loaded.
TEST_F(LibraryStepTest, CopyAndLoadFailuresAreReportedWithoutRetry) {
  const Signer maker = testing_support::MakerSigner();
  const struct Case {
    const char* name;
    // True: a signed installed library whose signature is a FIFO. False: nothing installed, so the
    // package path is taken.
    bool installedSignatureIsAPipe;  // else nothing installed, and the package is used
    bool downloaded;
    std::string errorText;
    std::string detailText;
    std::string line;  // expected at level 30
  } cases[] = {
      {"the installed copy cannot be copied", true, false, "P43", "",
       "failed to copy kpm library from machine to "},
      {"the package's library does not load", false, true, "P1", "KPMLoadFailure",
       "KPM validation successful"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeManager();
    testing_support::ComponentLogCapture log;
    const std::string installed = InstalledLibrary(root);
    fs::remove_all(fs::path(installed).parent_path());
    if (c.installedSignatureIsAPipe) {
      PlaceLibrary(installed, &maker);
      // The real signature is removed first so that mkfifo can create the path.
      fs::remove(installed + ".sig");
      ASSERT_EQ(mkfifo((installed + ".sig").c_str(), 0644), 0);
    }
    fake->application.installLibraryVersion = VersionText(built, 0);
    fake->kpmPackage = [&](const std::string&, const std::string& folder) {
      // Signed by the maker, but not a library at all.
      testing_support::WriteFile(folder + "/OravoKPM.dylib", "not a library");
      testing_support::SignWith(folder + "/OravoKPM.dylib", maker);
      return true;
    };
    EXPECT_FALSE(manager->downloadAndLoadKPM());
    EXPECT_EQ(Called(*fake, "downloadKPMPackage("), c.downloaded);
    EXPECT_EQ(manager->getErrorText(), c.errorText);
    EXPECT_EQ(manager->getDetailText(), c.detailText);
    EXPECT_FALSE(manager->getErrorRetry());
    const std::string line =
        c.installedSignatureIsAPipe ? c.line + Working("OravoKPM.dylib") : c.line;
    // 30 is the captured level of the INFO lines; the ERROR line in the last test is captured at
    // 50.
    EXPECT_EQ(log.levelOf(line), 30) << line;
  }
}

// An installed library whose version cannot be read counts as version
// 0.0.0.0: the line names it, and the package is downloaded.
TEST_F(LibraryStepTest, UnreadableInstalledVersionIsLoggedAndThePackageDownloaded) {
  const Signer maker = testing_support::MakerSigner();
  // A missing file and a file that is not a library both leave the version unreadable, and in both
  // the download follows.
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "not a library" : "nothing installed");
    MakeManager();
    testing_support::ComponentLogCapture log;
    const std::string installed = InstalledLibrary(root);
    fs::remove_all(fs::path(installed).parent_path());
    if (present) testing_support::WriteFile(installed, "not a library");
    fake->application.installLibraryVersion = VersionText(built, 0);
    fake->kpmPackage = [&](const std::string&, const std::string& folder) {
      PlaceLibrary(folder + "/OravoKPM.dylib", &maker);
      return true;
    };
    EXPECT_TRUE(manager->downloadAndLoadKPM());
    EXPECT_TRUE(Called(*fake, "downloadKPMPackage("));
    EXPECT_EQ(log.levelOf("Failed to get the KPM version from location: " + installed), 30);
  }
}

// A local package copy's library is checked where it lies beside the
// installer: the working folder is neither cleared nor used, nothing is
// downloaded. (No library lies beside the test program, so the check fails.)
TEST_F(LibraryStepTest, LocalCopyLeavesTheWorkingFolderAlone) {
  // The local source's library path. It is asserted absent, so the chain check must fail with P42.
  std::string beside;
  ASSERT_TRUE(KIVOUtils::FileUtils::GetDirectoryPath(KIVOUtils::FileUtils::INSTALLER_BUNDLE_PARENT,
                                                     beside));
  const std::string library = beside + "/resources/OravoKPM.dylib";
  ASSERT_FALSE(fs::exists(library));
  // Both local install sources, 1 and 5, take the same path.
  for (const int32_t source : {1, 5}) {
    SCOPED_TRACE(source);
    MakeManager();
    testing_support::ComponentLogCapture log;
    fake->facts.installSource = source;
    fs::create_directories(Working());
    std::ofstream(Working("stale.kpmx")) << "old";
    EXPECT_FALSE(manager->downloadAndLoadKPM());
    EXPECT_FALSE(Called(*fake, "downloadKPMPackage("));
    EXPECT_EQ(manager->getErrorText(), "P42");
    EXPECT_EQ(log.levelOf("could not get the CANameChain of the library " + library), 50);
    // The working folder is never recreated for a local source, so the stale marker survives. A
    // level of -1 means the version line was never logged, because the installed version was never
    // read.
    EXPECT_TRUE(fs::exists(Working("stale.kpmx")));
    EXPECT_EQ(log.levelOf("Failed to get the KPM version from location: " + InstalledLibrary(root)),
              -1);
  }
}

}  // namespace
