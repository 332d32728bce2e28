/*
 * Tests the application context singleton against a fresh TempRoot per test or per table case.
 * Each run gets the instance through getInstance, drives one behaviour through it, then calls
 * EndRun, which destroys the instance and parses the DIZ log written for the console user. Only
 * one instance lives at a time, so table-driven tests create and end a context inside every loop
 * iteration. Assertions check the effect on disk and the tags each log line carries: level,
 * sub-domain, component, error tag and mode.
 */
#include "installer/ApplicationContext.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "foundation/utils/ChildProcess.h"
#include "foundation/utils/ConsoleUser.h"
#include "installer/testing/DizLog.h"
#include "installer/workflow/WorkflowManager.h"
#include "installer/workflow/testing/FakeWorkflowNeighbours.h"
#include "messaging/CommBridgeImpl.h"
#include "platform/codesign/testing/TestSigners.h"
#include "prefs/RezOpmWrapper.h"
#include "testing/ScopedEnv.h"
#include "testing/TempRoot.h"
#include "testing/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DizLine;
using testing_support::ScopedEnv;
using testing_support::SignWith;
using testing_support::TempRoot;

constexpr char kSuiteFolder[] = "Applications/Utilities/Oravo Quorvane";

// Parent folders are made first, so nested paths like tmp/keep/file can be seeded in one call. The
// temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line reads it.
void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file in binary. A file that cannot be opened reads as an empty string, so a new,
// empty marker and an absent one both compare equal to "".
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Destroys the context, so that its log is complete, and answers the log.
std::vector<DizLine> EndRun(const TempRoot& root) {
  // The log's path depends on the console user's name, matching the place the context writes under
  // the root.
  ApplicationContext::destroyInstance();
  return testing_support::ReadDizLog(
      testing_support::DizLogPath(root.path(), KIVOUtils::ConsoleUser::Name()));
}

// Runs the external signing tool with the test key. It counts as success only when the process ran
// and exited 0; status starts at -1 so a failed launch is never read as a zero exit.
bool Signs(const std::string& config) {
  int status = -1;
  return KIVOUtils::ChildProcess::Run(QUORVANE_MAKE_SIGNED_CONFIG,
                                      {"--key", QUORVANE_CONFIG_SIGNING_KEY, config}, status) &&
         status == 0;
}

// The folder is made lazily under root/tmp. A second call answers the cached path. Destruction
// removes the folder even when it is not empty.
TEST(ApplicationContext, TempExtractionFolderIsMadeOnceAndDeletedAtTheEnd) {
  TempRoot root;
  ApplicationContext* context = ApplicationContext::getInstance();
  const std::string folder = context->getTempExtractionPath();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(root.Under("tmp")));
  EXPECT_TRUE(fs::is_directory(folder));
  // Gives the folder content, so removal at the end has to be recursive.
  Write(folder + "/extracted", "x");
  EXPECT_EQ(context->getTempExtractionPath(), folder);
  const auto lines = EndRun(root);
  EXPECT_FALSE(fs::exists(folder));
  // A DEBUG line: below the log's level.
  EXPECT_EQ(testing_support::FindDizLine(lines, "Temp Location for extraction is " + folder),
            nullptr);
}

// The gateway's worker and the workflow thread may ask first at the same
// time: one folder is made and both get it.
TEST(ApplicationContext, TempExtractionFolderAskedByThreadsAtOnceIsOne) {
  // Four threads ask at once; exactly one folder may appear under tmp.
  TempRoot root;
  ApplicationContext* context = ApplicationContext::getInstance();
  std::vector<std::string> folders(4);
  std::vector<std::thread> threads;
  for (std::string& folder : folders)
    threads.emplace_back([&] { folder = context->getTempExtractionPath(); });
  for (std::thread& thread : threads) thread.join();
  ASSERT_FALSE(folders.front().empty());
  for (const std::string& folder : folders) EXPECT_EQ(folder, folders.front());
  // Lists every directory under tmp: a racing second creation would show up here as a second
  // entry.
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(root.Under("tmp")))
    if (entry.is_directory()) made.push_back(entry.path());
  EXPECT_EQ(made, std::vector<fs::path>{folders.front()});
  (void)EndRun(root);
  EXPECT_FALSE(fs::exists(folders.front()));
}

// Without any request for the temp folder, destruction must leave existing content under tmp
// alone.
TEST(ApplicationContext, WithoutTempRequestNothingInTmpIsTouched) {
  TempRoot root;
  Write(root.Under("tmp/keep/file"), "x");
  ApplicationContext::getInstance();
  const auto lines = EndRun(root);
  EXPECT_TRUE(fs::exists(root.Under("tmp/keep/file")));
  // Checked first because back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message,
            "*********************** Workflow end. Version: 5.0.1.381 **************************");
}

// The context may go while its workflow thread still steps (here blocked
// behind an error, sending its state block each step): destruction stops the
// thread without a hang, and the log closes last.
TEST(ApplicationContext, DestroyedWhileTheWorkflowRunsStopsItAndClosesTheLogLast) {
  TempRoot root;
  WorkflowManager* manager = ApplicationContext::getInstance()->getWorkflowManager();
  // Starts the workflow thread. The wait below gives it up to 60 s to reach the blocked UI action.
  ASSERT_TRUE(manager->StartWorkflow());
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return manager->getCurrentUIAction() == UI_ACTION_BLOCKED; }, std::chrono::seconds(60),
      "the workflow to block behind its error"));
  // Lets the blocked thread take further steps, so destruction lands while it is still looping.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const auto lines = EndRun(root);
  ASSERT_FALSE(lines.empty());
  // Shows the workflow actually stepped. The banner check below shows the log's last line came
  // after the thread stopped.
  EXPECT_NE(testing_support::FindDizLine(lines, "Performing operations for state: ACQUIRE_LOCKS"),
            nullptr);
  EXPECT_EQ(lines.back().message,
            "*********************** Workflow end. Version: 5.0.1.381 **************************");
}

// A program standing in for later subsystems sets the factory before the
// context exists; once it is cleared, later contexts get the product's.
TEST(ApplicationContext, WorkflowNeighboursComeFromTheFactorySetBeforehand) {
  TempRoot root;
  int made = 0;
  WorkflowManager* madeFor = nullptr;
  testing_support::FakeWorkflowNeighbours* fake = nullptr;
  // The lambda captures the locals by reference, counts its calls and records which manager it
  // served. It hands ownership of the fake to the caller while keeping a raw pointer for the
  // checks.
  ApplicationContext::SetWorkflowNeighboursFactory([&](WorkflowManager& manager) {
    ++made;
    madeFor = &manager;
    auto neighbours = std::make_unique<testing_support::FakeWorkflowNeighbours>();
    fake = neighbours.get();
    return neighbours;
  });
  WorkflowManager* manager = ApplicationContext::getInstance()->getWorkflowManager();
  // Cleared right after the first instance exists: the factory is consulted only while a context
  // is built.
  ApplicationContext::SetWorkflowNeighboursFactory(nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(madeFor, manager);
  ASSERT_NE(fake, nullptr);
  // One state sync must produce exactly one packet through the fake neighbours.
  manager->setState(SHOW_MAIN_SCREEN);
  manager->syncStateToOtherProcess();
  EXPECT_EQ(fake->packets.size(), 1u);
  ApplicationContext::destroyInstance();

  // Built with no factory set, so the product's neighbours are used and the count stays at 1.
  ApplicationContext::getInstance();
  EXPECT_EQ(made, 1);
  ApplicationContext::destroyInstance();
}

TEST(ApplicationContext, AdministratorFlagAndLogModeFollowTheFacts) {
  struct Case {
    const char* name;
    const char* facts;
    const char* pkexecUid;  // as the elevation sets it; nullptr: not set
    bool administrator;
    const char* mode;
  };
  // The facts file decides the flag unless PKEXEC_UID is set. In that case the run counts as
  // administrator even when the facts say false.
  const Case cases[] = {
      {"forced user", R"({"administrator": false})", nullptr, false, "Setup"},
      {"forced administrator", R"({"administrator": true})", nullptr, true, "Admin"},
      {"root started through elevation", R"({"administrator": false})", "1000", true, "Admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // Set or unset for this iteration only, and restored when the case ends.
    ScopedEnv elevatedFor("PKEXEC_UID", c.pkexecUid);
    Write(root.Under(".platform-facts.json"), c.facts);
    EXPECT_EQ(ApplicationContext::getInstance()->isAdministrator(), c.administrator);
    const auto lines = EndRun(root);
    ASSERT_FALSE(lines.empty());
    // Every line of the run carries the same mode, including lines written before the flag was
    // asked for.
    for (const DizLine& line : lines) EXPECT_EQ(line.mode, c.mode);
  }
}

TEST(ApplicationContext, BundleWithoutConfigFailsPreInitialization) {
  TempRoot root;
  // argv holds only the program name, and the root holds no bundle configuration, so
  // pre-initialisation must fail with one tagged error line.
  char program[] = "Install";
  char* argv[] = {program};
  EXPECT_FALSE(ApplicationContext::getInstance()->preInitialize(1, argv));
  const auto lines = EndRun(root);
  const DizLine* line = testing_support::FindDizLine(lines, "Failed to initialize config xml");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->level, "[ERROR]");
  EXPECT_EQ(line->errorTag, "InitError");
  EXPECT_EQ(line->subDomain, "RARU");
  EXPECT_EQ(line->component, "ApplicationContext");
}

// The administrator's marker is touched early in pre-initialisation, so even a
// run whose bundle has no configuration leaves it.
TEST(ApplicationContext, AdministratorMarkerIsCreatedOrTouched) {
  constexpr char kOravo[] = "Library/Application Support/Oravo";
  enum class Before { kNothing, kOldMarker, kCapsIsAFile, kCapsIsALink };
  struct Case {
    const char* name;
    bool administrator;
    Before before;
    bool marker;       // caps.db is a file afterwards
    const char* line;  // the WARN line, a prefix of it; null: none
  };
  // Each case seeds the caps path differently. A user run must create nothing; a blocked path must
  // yield one WARN line and no marker.
  const Case cases[] = {
      {"made for an administrator", true, Before::kNothing, true, nullptr},
      {"touched when there", true, Before::kOldMarker, true, nullptr},
      {"nothing for a user", false, Before::kNothing, false, nullptr},
      {"caps is a file", true, Before::kCapsIsAFile, false,
       "Failed to create caps directory at path: "},
      {"caps is a link", true, Before::kCapsIsALink, false,
       "Failed to create caps directory at path: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    Write(root.Under(".platform-facts.json"),
          c.administrator ? R"({"administrator": true})" : R"({"administrator": false})");
    const std::string caps = root.Under(kOravo) + "/caps";
    const std::string marker = caps + "/caps.db";
    if (c.before == Before::kOldMarker) {
      Write(marker, "kept");
      // Sets both access and write times to a fixed past value, so the touch check below can tell
      // that the marker was refreshed.
      const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(utimes(marker.c_str(), old), 0);
    } else if (c.before == Before::kCapsIsAFile) {
      Write(caps, "file");
    } else if (c.before == Before::kCapsIsALink) {
      // Put where anyone may change the folder: a link only root could have
      // put would be followed.
      fs::create_directories(root.Under("elsewhere"));
      fs::create_directories(root.Under(kOravo));
      // Makes the parent world-writable, the situation in which the link must not be followed.
      fs::permissions(root.Under(kOravo), fs::perms::all);
      fs::create_directory_symlink(root.Under("elsewhere"), caps);
    }
    // Taken 5 s early, so coarse file-time resolution cannot fail the "touched" check.
    const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(5);
    char program[] = "Install";
    char* argv[] = {program};
    (void)ApplicationContext::getInstance()->preInitialize(1, argv);
    const auto lines = EndRun(root);

    // symlink_status keeps a link from counting as the marker and is never followed.
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(marker)), c.marker);
    if (c.marker) {
      EXPECT_GE(fs::last_write_time(marker), started);
      // Touching keeps existing content; a freshly made marker is empty.
      EXPECT_EQ(Read(marker), c.before == Before::kOldMarker ? "kept" : "");
    }
    if (!c.administrator) {
      EXPECT_FALSE(fs::exists(caps));
    }
    if (c.before == Before::kCapsIsALink) {
      EXPECT_TRUE(fs::is_empty(root.Under("elsewhere"))) << "nothing written through the link";
    }
    // The context's own lines; the utilities it called report under theirs.
    size_t warnings = 0;
    for (const DizLine& line : lines) {
      // Only lines from the context that mention caps. The utilities it calls log under their own
      // component and are not counted.
      if (line.component != "ApplicationContext" || line.message.find("caps") == std::string::npos)
        continue;
      ++warnings;
      EXPECT_EQ(line.level, "[WARN]");
      // Fails on any such line when the case expects none.
      EXPECT_TRUE(c.line != nullptr && line.message.rfind(c.line, 0) == 0) << line.message;
    }
    EXPECT_EQ(warnings, c.line != nullptr ? 1u : 0u);
  }
}

TEST(ApplicationContext, SignedConfigurationIsMergedOnlyWhenItsSignatureHolds) {
  // manifestUrl appears twice and the expected value is the later one. The property in the other
  // namespace must be ignored.
  const std::string properties =
      "<C3Config><config><namespace name='diz.bootstrapper'>"
      "<property name='manifestUrl'>https://first.example</property>"
      "<property name='manifestUrl'>https://later.example</property>"
      "<property name='showSurvey'>true</property>"
      "</namespace><namespace name='other'><property name='x'>y</property></namespace>"
      "</config></C3Config>";
  enum class Damage {
    kNone,
    kNoConfig,
    kSigNotXml,
    kConfigChanged,
    kWrongSize,
    kConfigNotXml,
    kNoProperties,
    kNoSignature
  };
  struct Case {
    const char* name;
    Damage damage;
    bool expected;
    const char* line;  // the WARN line expected, "" for none
  };
  const Case cases[] = {
      {"valid", Damage::kNone, true, ""},
      {"signature without configuration", Damage::kNoConfig, false, ""},
      {"configuration without signature", Damage::kNoSignature, false, ""},
      {"signature not XML", Damage::kSigNotXml, false,
       "Could not initialize C3Config sig file as XML data"},
      {"configuration changed", Damage::kConfigChanged, false,
       "Signature validation failed for C3Config file! OCE Return status : 6"},
      {"wrong size", Damage::kWrongSize, false,
       "Signature validation failed for C3Config file! OCE Return status : 5"},
      {"signed text that is no XML", Damage::kConfigNotXml, false,
       "Could not initialize C3Config xml"},
      {"no property of ours", Damage::kNoProperties, false,
       "No diz property node found in C3Config xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string config = root.Under(kSuiteFolder) + "/C3Config.xml";
    const std::string signature = root.Under(kSuiteFolder) + "/C3Config.sig";
    // Both broken texts are chosen before signing, so they carry a valid signature and fail only
    // at parsing or lookup.
    Write(config, c.damage == Damage::kConfigNotXml   ? "not <xml"
                  : c.damage == Damage::kNoProperties ? "<C3Config><config/></C3Config>"
                                                      : properties);
    ASSERT_TRUE(Signs(config));
    if (c.damage == Damage::kNoConfig) fs::remove(config);
    if (c.damage == Damage::kNoSignature) fs::remove(signature);
    if (c.damage == Damage::kSigNotXml) Write(signature, "<Signature>");
    if (c.damage == Damage::kConfigChanged) {
      std::string text = Read(config);
      // Replaces five letters with five, so the file size recorded in the signature still matches
      // and only the content check fails.
      text.replace(text.find("first"), 5, "FIRST");
      Write(config, text);
    }
    if (c.damage == Damage::kWrongSize) {
      std::string text = Read(signature);
      // The offset 10 is the length of "<FileSize>". Inserting "1" there changes the recorded
      // size, e.g. 412 becomes 1412, while the content stays intact.
      const size_t at = text.find("<FileSize>") + 10;
      text.insert(at, "1");
      Write(signature, text);
    }
    ApplicationContext* context = ApplicationContext::getInstance();
    EXPECT_EQ(context->loadSignedConfiguration(), c.expected);
    // On any failure nothing is merged: the manifest URL stays empty and the survey flag stays
    // false.
    EXPECT_EQ(context->getProductInfo().GetManifestUrl(),
              c.expected ? "https://later.example" : "");
    EXPECT_EQ(context->getProductInfo().ShowSurvey(), c.expected);
    const auto lines = EndRun(root);
    // The context's own lines; the XML parser reports under its own.
    size_t warnings = 0;
    // A bool adds as 0 or 1. Only the context's own WARN lines are counted, not the XML parser's.
    for (const DizLine& line : lines)
      warnings += line.level == "[WARN]" && line.component == "ApplicationContext";
    // An empty expected line means the failure must be silent.
    EXPECT_EQ(warnings, *c.line == '\0' ? 0u : 1u);
    if (*c.line != '\0') {
      EXPECT_NE(testing_support::FindDizLine(lines, c.line), nullptr);
    }
  }
}

TEST(ApplicationContext, InstalledVersionComesFromTheInstalledLibrary) {
  // Lookup is by the package name OQVX, so the OTHER entry must be skipped.
  const std::string installed =
      "<package_installation_info>"
      "<installed_package_element><name>OTHER</name><version>1.0</version>"
      "</installed_package_element>"
      "<installed_package_element><name>OQVX</name><version>5.1.0.100</version>"
      "</installed_package_element></package_installation_info>";
  enum class Library { kNone, kMaker, kUnsigned, kOtherRoot, kPartner };
  struct Case {
    const char* name;
    Library library;
    const char* packages;  // nullptr: none handed out
    const char* fail;      // nullptr: nothing fails
    const char* expected;  // nullptr: no version
    const char* line;
  };
  const char kNoChain[] =
      "getInstalledApplicationVersion: could not get the CANameChain of the library ";
  // The packages text and the failing step reach the fake library through environment variables.
  // nullptr leaves a variable unset.
  const Case cases[] = {
      {"installed", Library::kMaker, installed.c_str(), nullptr, "5.1.0.100", nullptr},
      {"no library", Library::kNone, nullptr, nullptr, nullptr,
       "getInstalledApplicationVersion: Failed to load KPM library at path: "},
      {"no reference", Library::kMaker, installed.c_str(), "create", nullptr,
       "getInstalledApplicationVersion: error in kpm_createLibraryRef"},
      {"no packages", Library::kMaker, installed.c_str(), "packages", nullptr,
       "getInstalledApplicationVersion: error in kpm_getInstalledPackagesInfo"},
      {"not XML", Library::kMaker, "<package_installation_info>", nullptr, nullptr,
       "getInstalledApplicationVersion: invalid xml"},
      {"no text at all", Library::kMaker, nullptr, nullptr, nullptr,
       "getInstalledApplicationVersion: invalid xml"},
      {"other packages only", Library::kMaker, "<package_installation_info/>", nullptr, nullptr,
       "getInstalledApplicationVersion: no package for 'OQVX' found."},
      // A library that would answer is still never loaded unverified.
      {"unsigned", Library::kUnsigned, installed.c_str(), nullptr, nullptr, kNoChain},
      {"signed under another root", Library::kOtherRoot, installed.c_str(), nullptr, nullptr,
       kNoChain},
      {"signed by another company", Library::kPartner, installed.c_str(), nullptr, nullptr,
       "getInstalledApplicationVersion: KPM Validation Failed:Process certificate didnt match "
       "to Oravo certificate! CANameChain: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    root.InstallMacOSTools();
    const std::string library =
        root.Under("Library/Application Support/Oravo/Oravo Zadudov Common/Core/OravoKPM.dylib");
    if (c.library != Library::kNone) {
      fs::create_directories(fs::path(library).parent_path());
      // Each case that has a library copies the same fake and then signs it, or leaves it
      // unsigned, according to the case.
      fs::copy_file(QUORVANE_FAKE_KPM, library);
    }
    if (c.library == Library::kMaker) SignWith(library, testing_support::MakerSigner());
    if (c.library == Library::kOtherRoot) SignWith(library, testing_support::OtherSigner());
    if (c.library == Library::kPartner) SignWith(library, testing_support::PartnerSigner());
    ScopedEnv packages("QUORVANE_FAKE_KPM_PACKAGES", c.packages);
    ScopedEnv fail("QUORVANE_FAKE_KPM_FAIL", c.fail);
    // The sentinel proves the out-parameter is left untouched on every failure.
    std::string version = "unchanged";
    const bool found = ApplicationContext::getInstance()->getInstalledApplicationVersion(version);
    EXPECT_EQ(found, c.expected != nullptr);
    EXPECT_EQ(version, c.expected != nullptr ? c.expected : "unchanged");
    const auto lines = EndRun(root);
    // The continue comes after EndRun, so the instance is destroyed in every case.
    if (c.line == nullptr) continue;
    bool logged = false;
    // rfind(prefix, 0) matches only at the start, so any line beginning with the expected prefix
    // counts.
    for (const DizLine& line : lines) logged = logged || line.message.rfind(c.line, 0) == 0;
    EXPECT_TRUE(logged);
  }
}

// The preferences store's wrapper logs through the program-wide log function,
// which the context points at the application log.
TEST(ApplicationContext, ProxyCredentialsWrapperLinesReachTheApplicationLog) {
  TempRoot root;
  ApplicationContext::getInstance();
  // The wrapper is built without a store reference, so its read is refused and logged.
  RezOpmWrapper wrapper;  // no store reference: the read is refused and logged
  std::string user = "unchanged";
  EXPECT_FALSE(wrapper.OPMGetValueForKey("KIVO", "ProxyCredentials", "ProxyUsername", user));
  EXPECT_EQ(user, "unchanged");
  const auto lines = EndRun(root);
  const DizLine* line = testing_support::FindDizLine(
      lines, "The OPM lib ref is not initialized in OPMGetValueForKey");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->level, "[WARN]");
  // The line keeps the wrapper's own sub-domain and component, not the context's.
  EXPECT_EQ(line->subDomain, "RARU");
  EXPECT_EQ(line->component, "LBSOPMWRAPPER");
}

// The communication bridge logs through the utilities' hook, which the
// context points at the application log: its lines land there once each,
// under their own sub-domain and component.
TEST(ApplicationContext, CommunicationBridgeLinesReachTheApplicationLog) {
  TempRoot root;
  ApplicationContext::getInstance();
  CommBridgeImpl bridge;
  // PipeContext 0 is rejected with -7. The write on the uninitialized pipe below is rejected with
  // -4; each rejection logs one WARN line.
  EXPECT_EQ(bridge.initCommBridge(static_cast<CommunicationBridge::PipeContext>(0),
                                  "quorvane-context-log-test", false, 0, nullptr, nullptr),
            -7);
  CommunicationBridge::CBPacket packet;
  EXPECT_EQ(bridge.CBWritePacket(packet), -4);
  const auto lines = EndRun(root);
  struct Case {
    const char* message;
    const char* level;
  };
  const Case cases[] = {
      {"Pipe context is invalid with value 0", "[WARN]"},
      {"Pipe -1 not initialized, aborting write.", "[WARN]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const DizLine* line = testing_support::FindDizLine(lines, c.message);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->level, c.level);
    EXPECT_EQ(line->subDomain, "KIVOUtils");
    EXPECT_EQ(line->component, "CommBridge");
    // Exactly one copy: a line written through both hooks would show up twice.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&c](const DizLine& other) { return other.message == c.message; }),
              1);
  }
  // TRACE lines stay below the log's level.
  EXPECT_EQ(testing_support::FindDizLine(lines,
                                         "Inside initCommBridge, creating pipe "
                                         "quorvane-context-log-test"),
            nullptr);
}

}  // namespace
