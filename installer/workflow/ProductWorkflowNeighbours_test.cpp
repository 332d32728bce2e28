/*
 * Runs ProductWorkflowNeighbours against a real WorkflowManager that holds fake neighbours, inside
 * a temporary root, to check four behaviours. These are the credential store round trip and its
 * failures, the install-location folder check, parsing of the applications description, and the
 * prelaunch feature decision. The application context is a process-wide instance, so every test
 * destroys it on the way out. The feature test serves its documents from a local HTTPS server.
 */
#include "installer/workflow/ProductWorkflowNeighbours.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/utils/ConsoleUser.h"
#include "foundation/utils/XMLParser.h"
#include "installer/ApplicationContext.h"
#include "installer/ProductQVIMNeighbours.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"
#include "messaging/QVIMMessageManager.h"
#include "peers/services/testing/LocalServiceServer.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRoot;

// The product's neighbours of a manager that the test owns. They reach the
// application context, which goes with the test.
class ProductNeighboursTest : public ::testing::Test {
 protected:
  // The context is a single shared instance, so destroying it keeps one test's product info from
  // leaking into the next.
  void TearDown() override { ApplicationContext::destroyInstance(); }

  // Builds the store's location under the temporary root, using the console user's name, so the
  // tests can inspect or block the file directly.
  std::string StorePath() const {
    return root.Under("Users/" + KIVOUtils::ConsoleUser::Name() +
                      "/Library/Application Support/Oravo/KIVO/opm.db");
  }

  TempRoot root;
  // The manager has to be declared before `neighbours`, because members are built in declaration
  // order and the neighbours bind a reference to it.
  WorkflowManager manager{std::make_unique<testing_support::FakeWorkflowNeighbours>()};
  ProductWorkflowNeighbours neighbours{manager};
};

TEST_F(ProductNeighboursTest, RememberedProxyCredentialsRoundTripThroughTheStore) {
  ASSERT_TRUE(neighbours.rememberProxyCredentials("proxy-jane", "pa'ss word"));
  // Checks that the store file has content but holds neither the user name nor the password as
  // plain text, including the quote and the space.
  const std::string bytes = testing_support::ReadFile(StorePath());
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("proxy-jane"), std::string::npos);
  EXPECT_EQ(bytes.find("pa'ss word"), std::string::npos);

  // Read back by another use of the store, as the next run does.
  ProductWorkflowNeighbours later(manager);
  std::string user, password;
  // A fresh object over the same manager must find the values, so they come from the store file
  // and not from the first object's memory.
  ASSERT_TRUE(later.readRememberedProxyCredentials(user, password));
  EXPECT_EQ(user, "proxy-jane");
  EXPECT_EQ(password, "pa'ss word");
}

TEST_F(ProductNeighboursTest, NoRememberedCredentialsAnswerFalse) {
  struct Case {
    const char* name;
    bool storeBlocked;  // a folder where the store file should be
  };
  // The first case has no store file at all; the second makes the store path unopenable.
  const Case cases[] = {{"nothing remembered", false}, {"no store can be opened", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the whole store folder so that each case starts with nothing remembered.
    fs::remove_all(fs::path(StorePath()).parent_path());
    // A directory at the store file's own path means the store cannot be opened as a file.
    if (c.storeBlocked) fs::create_directories(StorePath());
    std::string user = "old user", password = "old password";
    EXPECT_FALSE(neighbours.readRememberedProxyCredentials(user, password));
    // A failed read must not overwrite the caller's previous values.
    EXPECT_EQ(user, "old user");
    EXPECT_EQ(password, "old password");
    if (c.storeBlocked) {
      EXPECT_FALSE(neighbours.rememberProxyCredentials("u", "p"));
      // A failed write leaves the blocking folder as it was.
      EXPECT_TRUE(fs::is_directory(StorePath()));
    }
  }
}

// The location retry's test of a folder answers the folder check's number.
TEST_F(ProductNeighboursTest, InstallLocationIsTestedByTheFolderCheck) {
  fs::create_directories(root.Under("Apps/Products"));
  // This bundle folder exists on disk, yet the check still rejects it with the same number as a
  // missing path.
  fs::create_directories(root.Under("Apps/Tool.app"));
  const struct Case {
    const char* name;
    std::string location;
    int errorNumber;
  } cases[] = {
      {"a plain folder", root.Under("Apps/Products"), 0},
      {"no such folder", root.Under("Apps/Missing"), 7},
      {"an application bundle", root.Under("Apps/Tool.app"), 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0 passes; 7 is the number the check gives both for a missing folder and for a bundle.
    EXPECT_EQ(neighbours.isInstallableFile(c.location), c.errorNumber);
  }
}

// The other process reads what the applications description hands it as
// the desktop app's version: the version, not the application's text.
TEST_F(ProductNeighboursTest, ApplicationsDescriptionHandsOnTheDesktopAppsVersion) {
  const std::string path = root.Under("tmp/applications.xml");
  testing_support::WriteFile(
      path,
      "<applications><application><name>QVLBS</name><version>2.0</version><packageSets>"
      "<packageSet><packages><package><version>2.0</version><manifestUrl>https://cdn/kpm.xml"
      "</manifestUrl><assetSize>10</assetSize></package></packages></packageSet></packageSets>"
      "</application><application><name>Quorvane</name><version>6.0.0.1</version><packageSets>"
      "<packageSet><packages><package><version>6.0.0.1</version><manifestUrl>https://cdn/oqv.xml"
      "</manifestUrl><assetSize>32</assetSize></package></packages></packageSet></packageSets>"
      "</application></applications>");
  std::string version, packageSize;
  ASSERT_TRUE(neighbours.parseApplicationsXml(path, version, packageSize));
  EXPECT_EQ(version, "6.0.0.1");
  // The Quorvane version is chosen over QVLBS's 2.0, and the size adds both packages' assets: 10 +
  // 32 = 42.
  EXPECT_EQ(packageSize, "42");
  // The install thread still has the application's text.
  EXPECT_NE(neighbours.applicationsDescription().desktopAppApplicationXml.find("<name>Quorvane"),
            std::string::npos);
}

// The features' prelaunch entry decides, in place of the product code,
// whether the core library is started with the command centre and whether
// the launch refreshes the deployment; a features document without the
// entry leaves the decision as it was.
TEST_F(ProductNeighboursTest, FeaturesPrelaunchEntryDecidesTheCommandCentreAndTheRefresh) {
  // Points at the local server's root certificate so the features request over HTTPS to that
  // server is accepted.
  const testing_support::ScopedEnv ca("QUORVANE_CA_FILE", QUORVANE_SERVICES_ROOT_CERTIFICATE);
  // Both spellings of the proxy variable are unset so the request goes straight to the local
  // server.
  const testing_support::ScopedEnv proxy("https_proxy", nullptr);
  const testing_support::ScopedEnv proxyUpper("HTTPS_PROXY", nullptr);
  const std::string documents = root.Under("features");
  fs::create_directories(documents);
  fs::create_directories(root.Under("server"));
  testing_support::LocalServiceServer::Options options;
  options.downloads = documents;
  // The server serves the documents folder under "/downloads", which the feature URL on each pass
  // points into.
  testing_support::LocalServiceServer server(root.Under("server"), options);
  ApplicationContext& context = *ApplicationContext::getInstance();
  context.getProductInfo().SetValue("sapCode", "QSTD");
  const struct Case {
    const char* name;
    const char* state;  // the prelaunch entry's; null: no entry
    bool prelaunch;
  } cases[] = {
      {"enabled", "ENABLED", true},
      {"no entry keeps it", nullptr, true},
      {"lower case clears it", "enabled", false},
      {"no entry keeps it cleared", nullptr, false},
  };
  // Each case writes a new file name, so a case never reads the document of the case before it.
  int fetch = 0;
  // The cases depend on their order: each "no entry" case checks that the decision left by the
  // previous case survives.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "features-" + std::to_string(++fetch) + ".xml";
    testing_support::WriteFile(
        documents + "/" + name,
        std::string("<feature-response>") +
            (c.state == nullptr ? ""
                                : std::string("<feature-entry id=\"com.oravo.kivo.diz.v1."
                                              "prelaunchADS\" state=\"") +
                                      c.state + "\"><data/></feature-entry>") +
            "</feature-response>");
    context.getProductInfo().SetValue("featureServiceUrl", server.BaseUrl() + "/downloads/" + name);
    neighbours.fetchFeaturesData();
    // Whatever runFacts reports must match what the core library's application XML below is built
    // from.
    EXPECT_EQ(neighbours.runFacts().siblingProduct, c.prelaunch);
    ProductQVIMNeighbours qvim(context);
    KIVOUtils::XMLParser application;
    ASSERT_TRUE(application.initWithXMLString(
        QVIMMessageManager::ApplicationXml("/Core/Core.dylib", qvim.facts().prelaunch)));
    std::vector<std::string> extensions;
    ASSERT_TRUE(application.stringValueListForXQuery(
        "/Application/coreExtensions/coreExtension/name", extensions));
    // When prelaunch is on, the first core extension is the command centre; otherwise it is
    // something else.
    EXPECT_EQ(extensions.front() == "CmdCntr", c.prelaunch);
  }
  // Ends the context while the local server and environment overrides are still in scope; TearDown
  // destroys it again afterwards.
  ApplicationContext::destroyInstance();
}

}  // namespace
