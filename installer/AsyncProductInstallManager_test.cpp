/*
 * Tests the manager against a fake neighbours object that records each call as a text line,
 * covering how the bar is split, how deployment events move the mean, when the async install is
 * allowed, and how the products folder is read and installed. The fake reads its facts through a
 * reference, so a test can change them after the manager owns it. The products tests copy the
 * built setup tool and its signature into a temporary root and check the installed files and the
 * captured log levels (10 trace, 30 info, 40 warning, 50 error, -1 not logged).
 */
#include "installer/AsyncProductInstallManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logging/testing/ComponentLogCapture.h"
#include "platform/codesign/testing/TestSigners.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

using testing_support::ComponentLogCapture;
using testing_support::ReadFile;
using testing_support::TempRoot;
using testing_support::WriteFile;
using Lines = std::vector<std::string>;

// Keeps five characters so floats compare as text: 32.5 becomes "32.50" and 100 becomes "100.0".
std::string Text(float value) { return std::to_string(value).substr(0, 5); }

// Records what the manager reports, in order, and answers the run's facts.
struct FakeNeighbours : AsyncProductInstallNeighbours {
  // Answers returned by the fake's query methods; installSource 1 is the ESD mode that
  // IsAsyncInstallSupported refuses.
  struct Facts {
    int64_t productSize = 0;
    bool hubApp = false;
    int32_t installSource = 0;
    std::string otherProcessValue;
  };
  // Holds references rather than copies, so the calls it records and the facts it answers stay
  // visible to the test.
  explicit FakeNeighbours(Facts& facts, Lines& calls) : facts_(facts), calls_(calls) {}

  int64_t productSize() override { return facts_.productSize; }
  bool isHubApp() override { return facts_.hubApp; }
  int32_t installSourceMode() override { return facts_.installSource; }
  std::string otherProcessValue() override { return facts_.otherProcessValue; }
  void clearSiblingProduct() override { calls_.push_back("clearSiblingProduct"); }
  void setProgressBase(float base) override { calls_.push_back("base " + Text(base)); }
  void reportProgress(float progress) override { calls_.push_back("report " + Text(progress)); }
  void setRealProgressStarted() override { calls_.push_back("realProgressStarted"); }
  void setFailedProduct(const std::string& product) override {
    calls_.push_back("failedProduct " + product);
  }
  void showProductInstallError(uint32_t code, bool resumable) override {
    calls_.push_back("error " + std::to_string(code) + (resumable ? " resumable" : ""));
  }
  void moveToLaunch() override { calls_.push_back("launch"); }
  void updateProductProgress(int progress) override {
    calls_.push_back("product " + std::to_string(progress));
  }

  Facts& facts_;
  Lines& calls_;
};

// Builds a status message with one sapcode per listed code; an empty list gives no contributors.
std::string Status(const Lines& codes) {
  std::string xml = "<AutoInstalls>";
  for (const std::string& code : codes)
    xml += "<AutoInstall><sapcode>" + code + "</sapcode></AutoInstall>";
  return xml + "</AutoInstalls>";
}

// The extra text is raw XML appended inside the message, used for progress, version and error code
// elements.
std::string Event(const std::string& code, const std::string& type, const std::string& extra) {
  return "<message><productCode>" + code + "</productCode><eventType>" + type + "</eventType>" +
         extra + "</message>";
}

std::string Progress(int value) { return "<progress>" + std::to_string(value) + "</progress>"; }

class AsyncProductInstallManagerTest : public ::testing::Test {
 protected:
  FakeNeighbours::Facts facts_;
  Lines calls_;
  // Declared after facts_ and calls_, so those exist before the fake stores references to them.
  AsyncProductInstallManager manager_{std::make_unique<FakeNeighbours>(facts_, calls_)};
};

// Each case checks the base sent to the bar and the resulting weight; the unparsable case sends
// nothing and leaves weight at 0.
TEST_F(AsyncProductInstallManagerTest, StatusSplitsTheProductBar) {
  const struct Case {
    const char* name;
    std::string status;
    int64_t productSize;
    bool hubApp;
    float weight;
    Lines calls;
  } cases[] = {
      {"two products, no product size", Status({"AAA", "BBB"}), 0, false, 90, {"base 100.0"}},
      {"two products beside a product of 100 MiB",
       Status({"AAA", "BBB"}),
       104857600,
       false,
       45,
       {"base 55.00"}},
      {"nothing to install, no product size, hub app",
       "<AutoInstalls/>",
       0,
       true,
       90,
       {"base 100.0", "realProgressStarted", "report 100.0", "launch"}},
      {"nothing to install beside a product", "<AutoInstalls/>", 5000, true, 0, {"base 10.00"}},
      {"not XML", "AutoInstalls", 0, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines calls;
    FakeNeighbours::Facts facts{c.productSize, c.hubApp, 0, ""};
    // A fresh manager per case, because contributors from one status would stay registered for the
    // next.
    AsyncProductInstallManager manager(std::make_unique<FakeNeighbours>(facts, calls));
    manager.OnAutoInstallAppsStatus(c.status);
    EXPECT_EQ(calls, c.calls);
    EXPECT_FLOAT_EQ(manager.weight(), c.weight);
  }
}

// Two contributors share 10 to 100 of the bar: a component's percent moves
// the mean, which only rises.
TEST_F(AsyncProductInstallManagerTest, DeploymentEventsMoveTheMeanOfTheContributors) {
  // The steps share one manager and run in order, so each expected value depends on the steps
  // before it.
  const struct Case {
    const char* name;
    std::string event;
    Lines calls;
    float overall;
  } steps[] = {
      {"half of the first",
       Event("AAA", "Install-Progress", Progress(50)),
       {"realProgressStarted", "report 32.50"},
       25},
      {"lower progress changes nothing", Event("AAA", "Install-Progress", Progress(40)), {}, 25},
      {"a start changes nothing", Event("AAA", "Install-Start", ""), {}, 25},
      {"another product's event is dropped", Event("ZZZ", "Install", ""), {}, 25},
      {"unknown event type", Event("BBB", "Install-Paused", Progress(90)), {}, 25},
      {"a cancel counts as done",
       Event("BBB", "Install-Cancel", Progress(30)),
       {"realProgressStarted", "report 77.50"},
       75},
      {"not XML", "<message>", {}, 75},
      {"the first finishes",
       Event("AAA", "Install", ""),
       {"realProgressStarted", "report 100.0"},
       100},
  };
  // Product size is 0, so weight is 90: AAA at 50 gives a mean of 25 and reports 25*0.9+10 = 32.5.
  manager_.OnAutoInstallAppsStatus(Status({"AAA", "BBB"}));
  ComponentLogCapture log;
  for (const Case& c : steps) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    manager_.OnProductDeploymentEvent(c.event);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_FLOAT_EQ(manager_.overallProgress(), c.overall);
  }
  // "%sed" turns Install-Cancel into Install-Canceled; the error code is empty because the event
  // has none, and the progress read is 30.
  EXPECT_EQ(log.levelOf("Install-Canceled for product BBB with error code  and progress 30"), 30);
  EXPECT_EQ(log.levelOf("Progress of component BBB is 100"), 30);
}

TEST_F(AsyncProductInstallManagerTest, ErrorEventShowsTheProductErrorAsResumable) {
  manager_.OnAutoInstallAppsStatus(Status({"XYZ", "AAA"}));
  calls_.clear();
  // With weight 90, XYZ at 20 and AAA at 0 give a mean of 10, reported as 19, after the failed
  // product is recorded and before the error is shown.
  manager_.OnProductDeploymentEvent(
      Event("XYZ", "Install-Error",
            "<productVersion>21.0</productVersion><errorCode>185</errorCode>" + Progress(20)));
  EXPECT_EQ(calls_, (Lines{"clearSiblingProduct", "failedProduct XYZ_21.0", "realProgressStarted",
                           "report 19.00", "error 185 resumable"}));
  EXPECT_TRUE(manager_.IsContributor("XYZ"));
  EXPECT_FALSE(manager_.IsContributor("QSTD"));
}

// A later status resets the known contributors and adds new ones; the
// overall value keeps what it reached and rises again only with the mean.
TEST_F(AsyncProductInstallManagerTest, LaterStatusNeverTakesTheOverallProgressPastTheMean) {
  manager_.OnAutoInstallAppsStatus(Status({"AAA"}));
  manager_.OnProductDeploymentEvent(Event("AAA", "Install-Progress", Progress(60)));
  // Resets AAA to 0 and adds BBB, while the overall value stays at the 60 it reached.
  manager_.OnAutoInstallAppsStatus(Status({"AAA", "BBB"}));
  const struct Case {
    const char* name;
    std::string event;
    float overall;
  } steps[] = {
      {"the reset component back at 60", Event("AAA", "Install-Progress", Progress(60)), 60},
      {"the new one done", Event("BBB", "Install", ""), 80},
      {"both done", Event("AAA", "Install", ""), 100},
  };
  for (const Case& c : steps) {
    SCOPED_TRACE(c.name);
    manager_.OnProductDeploymentEvent(c.event);
    EXPECT_FLOAT_EQ(manager_.overallProgress(), c.overall);
  }
  EXPECT_EQ(calls_.back(), "report 100.0");
}

TEST_F(AsyncProductInstallManagerTest, AsyncInstallDependsOnTheHubAppAndTheDesktopAppVersion) {
  const struct Case {
    const char* name;
    FakeNeighbours::Facts facts;
    bool supported;
  } cases[] = {
      {"not a hub app", {0, false, 1, ""}, true},
      {"hub app, desktop app 4.9", {0, true, 0, "4.9.0.1"}, false},
      {"hub app, desktop app 5.0, download", {0, true, 0, "5.0.1.381"}, true},
      {"hub app, desktop app 5.0, OEM-ESD", {0, true, 5, "5.0.1.381"}, true},
      {"hub app, desktop app 5.0, ESD", {0, true, 1, "5.0.1.381"}, false},
      {"hub app, no desktop app version", {0, true, 0, ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning facts_ changes what the fake answers, because it holds a reference to this member.
    facts_ = c.facts;
    EXPECT_EQ(manager_.IsAsyncInstallSupported(), c.supported);
  }
}

// A products folder under a test root, with the built setup tool, signed as
// the maker's, in the desktop-common folder.
class FurtherProductsTest : public AsyncProductInstallManagerTest {
 protected:
  // Also called again by a test to restore the tool after a case has deleted or re-signed it.
  void SetUp() override {
    WriteFile(setupTool_, ReadFile(QUORVANE_SETUP_TOOL), 0755);
    WriteFile(setupTool_ + ".sig", ReadFile(std::string(QUORVANE_SETUP_TOOL) + ".sig"));
    manager_.setProductsFolder(root_.Under("copy/products"));
  }

  // For each code, lists a driver path in products.xml, writes a driver description whose install
  // directory is "Product <code>", and writes a payload file that holds the code.
  void WriteProducts(const Lines& codes) {
    std::string xml = "<Products>";
    for (const std::string& code : codes) {
      xml += "<Product><DriverXmlPath>" + code + "/Driver.xml</DriverXmlPath></Product>";
      WriteFile(root_.Under("copy/products/" + code + "/Driver.xml"),
                "<DriverInfo><ProductInfo><SAPCode>" + code +
                    "</SAPCode><Version>1.0</Version><InstallDir>Product " + code +
                    "</InstallDir></ProductInfo><Payload>payload</Payload></DriverInfo>");
      WriteFile(root_.Under("copy/products/" + code + "/payload/" + code + ".txt"), code);
    }
    WriteFile(root_.Under("copy/products/products.xml"), xml + "</Products>");
  }
  bool Installed(const std::string& code) {
    // A product counts as installed when the setup tool copied its payload file, still holding its
    // code, under the root's Applications folder.
    return ReadFile(root_.Under("Applications/Product " + code + "/" + code + ".txt")) == code;
  }
  std::string Driver(const std::string& code) {
    return root_.Under("copy/products/" + code + "/Driver.xml");
  }

  TempRoot root_;
  // Declared after root_, so the root exists when this path is built.
  const std::string setupTool_ =
      root_.Under("Library/Application Support/Oravo/Oravo Zadudov Common/DAZed/Setup");
};

TEST_F(FurtherProductsTest, ProductsListIsReadFromTheProductsFolder) {
  const struct Case {
    const char* name;
    const char* text;  // null: no file
    int count;
    const char* line;
    int level;
  } cases[] = {
      {"three products",
       "<Products><Product><DriverXmlPath>A/Driver.xml</DriverXmlPath></Product>"
       "<Product><DriverXmlPath>B/Driver.xml</DriverXmlPath></Product>"
       "<Product><DriverXmlPath>C/Driver.xml</DriverXmlPath></Product></Products>",
       3, "Successfully parsed products.xml at ", 30},
      {"no file", nullptr, 0, "Couldn't find any product.xml at ", 30},
      {"not XML", "<Products>", 0, "Invalid product.xml at ", 40},
      {"no product listed", "<Products/>", 0, "Invalid product.xml at ", 40},
  };
  const std::string path = root_.Under("copy/products/products.xml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first so each case starts from a folder without products.xml.
    std::filesystem::remove(path);
    if (c.text != nullptr) WriteFile(path, c.text);
    ComponentLogCapture log;
    EXPECT_EQ(manager_.ParseProductsXml(), c.count);
    EXPECT_EQ(log.levelOf(c.line + path), c.level);
  }
  // An empty products folder is refused before any path is built, so the message ends with an
  // empty path.
  manager_.setProductsFolder("");
  ComponentLogCapture log;
  EXPECT_EQ(manager_.ParseProductsXml(), 0);
  EXPECT_EQ(log.levelOf("Couldn't find any product.xml at "), 30);
}

TEST_F(FurtherProductsTest, EachListedProductIsInstalledWithTheSetupTool) {
  WriteProducts({"QAAA", "QBBB", "QCCC"});
  ASSERT_EQ(manager_.ParseProductsXml(), 3);
  ComponentLogCapture log;
  // Three products: each reports one point below its third of 100 and then the third, rounded
  // down.
  EXPECT_TRUE(manager_.InstallAsyncProducts());
  EXPECT_EQ(calls_, (Lines{"product 32", "product 33", "product 65", "product 66", "product 99",
                           "product 100"}));
  for (const char* code : {"QAAA", "QBBB", "QCCC"}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(Installed(code));
    EXPECT_EQ(log.levelOf("Successfully installed async product from " + Driver(code)), 30);
  }
}

// A product whose setup cannot start is logged with its codes and skipped;
// the next still runs. A setup tool that started counts, whatever status it
// ended with (the status is logged).
TEST_F(FurtherProductsTest, FailingProductIsLoggedAndTheNextStillRuns) {
  const testing_support::Signer partner = testing_support::PartnerSigner();
  const std::string failed =
      "Error occured while trying to install async product from <A> with return code : ";
  const std::string unsigned_ = "The setup tool " + setupTool_ +
                                " is not signed by the maker; it "
                                "is not run";
  const std::string installed = "Successfully installed async product from <A>";
  const struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::pair<std::string, int>> lines;
    bool answer;
    bool secondInstalled;
  } cases[] = {
      {"driver description missing",
       [&] { std::filesystem::remove(Driver("QAAA")); },
       {{"Found async product entry <A> but path doesn't exist", 40}},
       false,
       true},
      {"the setup tool fails (bad driver description, exit 2)",
       [&] { WriteFile(Driver("QAAA"), "<DriverInfo"); },
       {{installed, 30}, {"The setup tool ended with status 2 for <A>", 40}},
       true,
       true},
      {"the setup tool fails (no payload, exit 3)",
       [&] { std::filesystem::remove_all(root_.Under("copy/products/QAAA/payload")); },
       {{installed, 30}, {"The setup tool ended with status 3 for <A>", 40}},
       true,
       true},
      {"no setup tool",
       [&] { std::filesystem::remove(setupTool_); },
       {{failed + "-1 and error code : 0", 50}},
       false,
       false},
      {"a setup tool signed by another company",
       [&] { testing_support::SignWith(setupTool_, partner); },
       {{unsigned_, 50}, {failed + "-1 and error code : 0", 50}},
       false,
       false},
      {"a setup tool changed after signing",
       [&] { WriteFile(setupTool_, ReadFile(setupTool_) + "changed", 0755); },
       {{unsigned_, 50}, {failed + "-1 and error code : 0", 50}},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rebuilds the copy and the install folder from scratch, so one case's changes
    // never reach the next.
    std::filesystem::remove_all(root_.Under("copy"));
    std::filesystem::remove_all(root_.Under("Applications"));
    SetUp();
    WriteProducts({"QAAA", "QBBB"});
    c.arrange();
    calls_.clear();
    ComponentLogCapture log;
    // A fresh manager per case so its driver list and progress start empty.
    AsyncProductInstallManager manager(std::make_unique<FakeNeighbours>(facts_, calls_));
    manager.setProductsFolder(root_.Under("copy/products"));
    ASSERT_EQ(manager.ParseProductsXml(), 2);
    EXPECT_EQ(manager.InstallAsyncProducts(), c.answer);
    for (const auto& [text, level] : c.lines) {
      std::string line = text;
      const size_t mark = line.find("<A>");
      // Replaces the "<A>" mark with QAAA's driver path, since the path depends on the temporary
      // root.
      if (mark != std::string::npos) line.replace(mark, 3, Driver("QAAA"));
      EXPECT_EQ(log.levelOf(line), level) << line;
    }
    // The progress calls are the same whether products fail or not, because the loop always
    // reports both points per product.
    EXPECT_EQ(calls_, (Lines{"product 49", "product 50", "product 99", "product 100"}));
    // QAAA fails in every case; QBBB installs only when the setup tool is present and verified.
    EXPECT_FALSE(Installed("QAAA"));
    EXPECT_EQ(Installed("QBBB"), c.secondInstalled);
  }
}

// A run that never read the list (a silent run skips the step that does)
// installs nothing further, whatever the products folder holds.
TEST_F(FurtherProductsTest, ListThatWasNeverReadInstallsNothing) {
  WriteProducts({"QAAA", "QBBB"});
  ComponentLogCapture log;
  // ParseProductsXml was never called, so the driver list is empty: the answer is true and no
  // progress is reported.
  EXPECT_TRUE(manager_.InstallAsyncProducts());
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(Installed("QAAA"));
  EXPECT_FALSE(Installed("QBBB"));
  EXPECT_EQ(log.levelOf("Start installing async products..."), 10);
  // The parse line is absent (-1), showing the files were never read.
  EXPECT_EQ(log.levelOf("Successfully parsed products.xml at " +
                        root_.Under("copy/products/products.xml")),
            -1);
}

}  // namespace
