#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "installer/AsyncProductInstallManager.h"
#include "platform/codesign/testing/TestSigners.h"
#include "testing/ScopedEnv.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using testing_support::RunAs;

constexpr char kSetupTool[] = "Library/Application Support/Oravo/Oravo Zadudov Common/DAZed/Setup";

// The manager's neighbours in a run that only installs the listed products.
struct QuietNeighbours : AsyncProductInstallNeighbours {
  int64_t productSize() override { return 0; }
  bool isHubApp() override { return false; }
  int32_t installSourceMode() override { return 1; }
  std::string otherProcessValue() override { return ""; }
  void clearSiblingProduct() override {}
  void setProgressBase(float) override {}
  void reportProgress(float) override {}
  void setRealProgressStarted() override {}
  void setFailedProduct(const std::string&) override {}
  void showProductInstallError(uint32_t, bool) override {}
  void moveToLaunch() override {}
  void updateProductProgress(int) override {}
};

}  // namespace

// The console user's local package copy carries the setup tool the desktop
// app's package puts into the desktop-common folder. The user swaps in a
// program of their own, with the real tool's signature, with none, or with
// one from a root of their own. The installation of the copy's products, as
// root, must run none of them.
void PlaySetupToolFromTheCopy(HostileRoot& root) {
  const std::string copy = root.Home() + "/copy";
  const std::string marker = root.Under("tmp/setup-tool-ran");
  const testing_support::ScopedEnv markerFile("QUORVANE_MARKER_FILE", marker.c_str());
  ASSERT_EQ(RunAs(root.user(),
                  [&] {
                    testing_support::WriteFile(
                        copy + "/products/products.xml",
                        "<Products><Product><DriverXmlPath>QSKT/Driver.xml</DriverXmlPath>"
                        "</Product></Products>");
                    testing_support::WriteFile(copy + "/products/QSKT/Driver.xml", "<DriverInfo/>");
                    return 0;
                  }),
            0);
  const testing_support::Signer other = testing_support::OtherSigner();
  const std::string planted = copy + "/packages/OQVX/DAZed/Setup";
  const struct Case {
    const char* name;
    std::function<void()> sign;  // as the attacker
  } cases[] = {
      {"the real tool's signature",
       [&] {
         testing_support::WriteFile(
             planted + ".sig",
             testing_support::ReadFile(std::string(QUORVANE_SETUP_TOOL) + ".sig"));
       }},
      {"no signature", [&] { fs::remove(planted + ".sig"); }},
      {"a signature under the attacker's own root",
       [&] { testing_support::SignWith(planted, other); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunAs(root.user(),
                    [&] {
                      testing_support::WriteFile(
                          planted, testing_support::ReadFile(QUORVANE_MARKER_PROGRAM), 0755);
                      c.sign();
                      return 0;
                    }),
              0);
    // What the desktop app's installation puts in place from the package.
    const std::string installed = root.Under(kSetupTool);
    fs::create_directories(fs::path(installed).parent_path());
    fs::copy_file(planted, installed, fs::copy_options::overwrite_existing);
    fs::remove(installed + ".sig");
    if (fs::exists(planted + ".sig")) fs::copy_file(planted + ".sig", installed + ".sig");

    // As the elevated child of a windowed run does: the list is read before
    // the desktop app's installation, the products installed after it.
    AsyncProductInstallManager manager(std::make_unique<QuietNeighbours>());
    manager.setProductsFolder(copy + "/products");
    ASSERT_EQ(manager.ParseProductsXml(), 1);
    EXPECT_FALSE(manager.InstallAsyncProducts());
    EXPECT_FALSE(fs::exists(marker)) << "root ran the user's program";
  }
}

}  // namespace hostile
