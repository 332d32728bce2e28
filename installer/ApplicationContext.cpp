/*
 * Holds the installer's single process-wide context. It owns the collaborators (gateway, workflow
 * manager, view mediator, managers and their neighbour adapters), the application log, and run
 * state shared across threads. The expected order is getInstance, then preInitialize, which parses
 * the command line and loads the bundle, embedded and signed configuration and detects a
 * disk-image install. Then come initialize, which builds the view mediator and the gateway,
 * startWorkflow, and finally destroyInstance. Shared strings are guarded by sharedMutex_, and the
 * temporary folder by tempFolderMutex_.
 */
#include "installer/ApplicationContext.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "analytics/AnalyticsNeighbours.h"
#include "analytics/ETSWrapper.h"
#include "analytics/IngestWrapper.h"
#include "app/MainBundle.h"
#include "foundation/logging/ComponentLog.h"
#include "foundation/logging/KivoLogger.h"
#include "foundation/logging/LogSupport.h"
#include "foundation/logging/LogTargetDefault.h"
#include "foundation/logging/LoggingCore.h"
#include "foundation/utils/BuildVersion.h"
#include "foundation/utils/CryptUtils.h"
#include "foundation/utils/FileHelpers.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderWalk.h"
#include "foundation/utils/LocalizationUtils.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/NativeLibrary.h"
#include "foundation/utils/OSUtils.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/UtilityLog.h"
#include "foundation/utils/XMLParser.h"
#include "installer/ApplicationLog.h"
#include "installer/AsyncProductInstallManager.h"
#include "installer/CompatibilityCheck.h"
#include "installer/KPMFunctions.h"
#include "installer/ProductAnalyticsNeighbours.h"
#include "installer/ProductAsyncInstallNeighbours.h"
#include "installer/ProductGatewayNeighbours.h"
#include "installer/ProductQVIMNeighbours.h"
#include "installer/ProductServiceNeighbours.h"
#include "installer/ProductViewMediatorNeighbours.h"
#include "installer/ProductsData.h"
#include "installer/SelfDiskImage.h"
#include "installer/SignedConfigurationKey.h"
#include "installer/workflow/WorkflowManager.h"
#include "messaging/MessageGateway.h"
#include "messaging/QVIMMessageManager.h"
#include "platform/authorization/Authorization.h"
#include "platform/codesign/VerifiedFile.h"
#include "platform/facts/PlatformFacts.h"
#include "services/PersonalizedCarouselManager.h"
#include "services/SurveyManager.h"
#include "ui/ViewMediatorSilent.h"
#include "ui/ViewMediatorUI.h"

using KIVOUtils::FileUtils;

namespace {

constexpr char kComponent[] = "ApplicationContext";
// One name for both the log target and the logger, which is how the logger's lines reach this
// target.
constexpr char kLogIdentifier[] = "RARU_Logs";

// Set only by getInstance and cleared only by destroyInstance.
ApplicationContext* g_context = nullptr;
// Empty: the product's workflow neighbours.
ApplicationContext::WorkflowNeighboursFactory g_workflowNeighboursFactory;

// Every line from this file is tagged with the fixed component name.
template <typename... Args>
void Log(int level, const char* errorTag, const char* format, Args... args) {
  LogComponent(level, kComponent, errorTag, format, args...);
}

// The facts file may force the answer; otherwise root is administrator. A
// process that elevation was granted to is one whatever the facts say: the
// forced answer stands for the unelevated parent.
bool RunsAsAdministrator() {
  if (platform::Authorization::WasGrantedElevation()) return true;
  // Without a forced answer, an effective user id of 0 gives true and any other gives false; a
  // forced answer replaces that test entirely.
  return platform::PlatformFacts::ForcedAdministrator().value_or(geteuid() == 0);
}

// The install library's own check before it is loaded as root: its
// signature's chain must be read and name the maker. `file` is then what was
// checked, to be loaded.
bool SignedByMaker(const std::string& library, platform::VerifiedFile& file) {
  std::string chain;
  // A true result from the chain read is handled as the failure case here, and the function
  // returns false.
  if (KIVOUtils::CryptUtils::GetVerifiedFileDSCANameChain(library, file, chain)) {
    Log(kivo::WARN, "",
        "getInstalledApplicationVersion: could not get the CANameChain of the library %s",
        library.c_str());
    return false;
  }
  if (!KIVOUtils::CryptUtils::VerifyOravoChainCertificate(chain)) {
    Log(kivo::WARN, "",
        "getInstalledApplicationVersion: KPM Validation Failed:Process certificate didnt match to "
        "Oravo certificate! CANameChain: %s",
        chain.c_str());
    return false;
  }
  return true;
}

// Loads the library at `path` into `library` when it is the maker's, through
// the descriptor it was checked through (a sealed copy where another user
// could write to it: only the installed packages are asked, which does not
// look beside the library). False, logged, otherwise.
bool LoadSignedLibrary(const std::string& path, KIVOUtils::NativeLibrary& library) {
  platform::VerifiedFile file;
  // An empty path (the folder lookup failed) or a missing file skips both checks below and falls
  // through to the failure log.
  const bool present = !path.empty() && FileUtils::PathExists(path);
  if (present && !SignedByMaker(path, file)) return false;
  // Loading through the descriptor the signature was checked on ties what is loaded to what was
  // verified.
  if (present && library.loadLibraryFromDescriptor(file.fd(), path)) return true;
  Log(kivo::WARN, "", "getInstalledApplicationVersion: Failed to load KPM library at path: %s",
      path.c_str());
  return false;
}

// The install helpers' pipes are named by a GUID in braces.
std::string BracedGuid() {
  std::string guid;
  StringUtils::GUIDString(guid);
  return "{" + guid + "}";
}

}  // namespace

ApplicationContext* ApplicationContext::getInstance() {
  if (g_context == nullptr) {
    // The program's log function is stored before any context exists, so later lines without a
    // context have a function to go through.
    g_logMessageFn.store(&LogMessageFn);
    // The utilities (the communication bridge among them) log through their
    // own hook when their caller passes no logger. Once set it stays, as the
    // program's own function does (lines without a context are dropped), and
    // is not written again while other threads may read it.
    if (kivoUtilsLogMessageFnPtr != &UtilityLogMessageFn)
      KIVOUtils::SetUtilityLogHooks(&UtilityLogMessageFn, nullptr);
    auto* context = new ApplicationContext();
    // The application logger is attached before the context is published, so the first caller of
    // getInstance already finds it in place.
    ApplicationLog::Attach(context->applicationLogger_.get());
    g_context = context;
  }
  return g_context;
}

void ApplicationContext::SetWorkflowNeighboursFactory(WorkflowNeighboursFactory factory) {
  // The constructor reads this factory, so it only affects a context built after the call.
  g_workflowNeighboursFactory = std::move(factory);
}

void ApplicationContext::destroyInstance() {
  if (g_context == nullptr) return;
  // setTerminate runs while every owned object still exists, before the destructor starts tearing
  // them down.
  g_context->setTerminate();
  delete g_context;
  g_context = nullptr;
}

ApplicationContext::ApplicationContext() {
  // Must come before setupApplicationLog, which names the logger "Admin" or "Setup" from this
  // flag.
  administrator_ = RunsAsAdministrator();
  setupApplicationLog();
  analyticsNeighbours_ = std::make_unique<ProductAnalyticsNeighbours>(*this);
  AnalyticsNeighbours::Use(analyticsNeighbours_.get());
  serviceNeighbours_ = std::make_unique<ProductServiceNeighbours>(*this);
  ServiceNeighbours::Use(serviceNeighbours_.get());
  gatewayNeighbours_ = std::make_unique<ProductGatewayNeighbours>(*this);
  // The gateway keeps a reference to gatewayNeighbours_, which is why releaseOwnedObjects resets
  // the gateway first and the neighbours last.
  messageGateway_ = std::make_unique<MessageGateway>(*gatewayNeighbours_);
  // With no factory installed, the workflow manager is built with its default neighbours.
  workflowManager_ = g_workflowNeighboursFactory
                         ? std::make_unique<WorkflowManager>(g_workflowNeighboursFactory)
                         : std::make_unique<WorkflowManager>();
  surveyManager_ = std::make_unique<SurveyManager>(userProfile_);
  qvimMessageManager_ =
      std::make_unique<QVIMMessageManager>(std::make_unique<ProductQVIMNeighbours>(*this));
  // Needs the logger that setupApplicationLog made, so it has to follow that call.
  compatibilityCheck_ = std::make_unique<CompatibilityCheck>(
      static_cast<kivo::AbstractLogger*>(applicationLogger_.get()));
  productsData_ = std::make_unique<ProductsData>();
  productsFeaturesData_ =
      std::make_unique<ProductsFeaturesData>([this] { return productsFeaturesFacts(); });
  carouselManager_ = std::make_unique<PersonalizedCarouselManager>(userProfile_);
  asyncProductInstallManager_ = std::make_unique<AsyncProductInstallManager>(
      std::make_unique<ProductAsyncInstallNeighbours>(*this));
}

// Worker threads reach the gateway, the workflow manager, the view mediator
// and the analytics wrappers, so the threads end before any of these goes:
// the workflow threads are joined first, the gateway's destructor joins its
// worker while the workflow manager still exists, and the wrappers go only
// when no thread is left that could send them an event: the ingest wrapper,
// then the ZIR wrapper, each giving its pipeline up to 20 s to send what is
// still queued.
ApplicationContext::~ApplicationContext() {
  workflowManager_->joinThreads();
  releaseOwnedObjects();
  IngestWrapper::DestroyInstance();
  ETSWrapper::DestroyInstance();
  // Each pointer handed to Use is withdrawn before the object it points to is freed.
  AnalyticsNeighbours::Use(nullptr);
  analyticsNeighbours_.reset();
  ServiceNeighbours::Use(nullptr);
  serviceNeighbours_.reset();
  // The folder is deleted only if getTempExtractionPath ran at least once.
  if (tempFolderRequested_ &&
      !FileUtils::DeleteDirectoryAtPath(tempExtractionPath_, true, false, nullptr, false))
    Log(kivo::ERROR, "", "Failed to delete directory in temp.");
  // The log closes last, so every step above can still write to it.
  closeApplicationLog();
}

kivo::AbstractLogger* ApplicationContext::getApplicationLogger() {
  return applicationLogger_.get();
}

ProductsFeaturesData::Facts ApplicationContext::productsFeaturesFacts() {
  ProductsFeaturesData::Facts facts;
  facts.productServiceUrl = productInfo_.GetProductServiceUrl(false);
  facts.featureServiceUrl = productInfo_.GetFeatureServiceUrl();
  facts.staticCdnUrl = productInfo_.GetDezStaticCdnUrl();
  const SignedInUser user = userProfile_.signedInUser();
  facts.accessToken = user.accessToken;
  facts.userId = user.userId;
  bool remember = false;
  getProxyCredentials(facts.proxyUser, facts.proxyPassword, remember);
  // Starts at 64, which stays as the value when the bitness query fails.
  KIVOUtils::OSUtils::OSBitness bitness = 64;
  if (KIVOUtils::OSUtils::GetCurrentOSBitness(bitness)) facts.bitness = bitness;
  facts.stageEnvironment = productInfo_.IsStageEnvironment();
  facts.sapCode = productInfo_.GetSapCode();
  KIVOUtils::OSUtils::OSVersion version;
  if (KIVOUtils::OSUtils::GetCurrentOSVersion(version))
    (void)KIVOUtils::OSUtils::GetOSVersionStringFromOSVersion(version, facts.osVersion);
  // cacheFolder stays empty when the user folder lookup fails, and no suffix is added.
  if (FileUtils::GetDirectoryPath(FileUtils::KIVO_USER_FOLDER, facts.cacheFolder))
    facts.cacheFolder += "/com.oravo.oqvx.apps/products_diz";
  return facts;
}

void ApplicationContext::releaseOwnedObjects() {
  // The gateway goes before the workflow manager, as the destructor's comment requires. Each
  // mediator goes before its neighbours, and gatewayNeighbours_ goes last because the gateway
  // refers to it.
  messageGateway_.reset();
  workflowManager_.reset();
  surveyManager_.reset();
  viewMediator_.reset();
  viewMediatorNeighbours_.reset();
  qvimMessageManager_.reset();
  compatibilityCheck_.reset();
  productsData_.reset();
  productsFeaturesData_.reset();
  carouselManager_.reset();
  asyncProductInstallManager_.reset();
  gatewayNeighbours_.reset();
}

void ApplicationContext::setupApplicationLog() {
  std::string folder;
  // When the lookup fails, folder stays empty and setLogFile below is still given that empty
  // folder.
  if (FileUtils::GetDirectoryPath(FileUtils::USER_LOGS_FOLDER, folder)) {
    FileUtils::AppendPath(folder, "Quorvane");
    FileUtils::AppendPath(folder, "OQV");
    // Made for the console user, whose unelevated runs write this log too.
    (void)KIVOUtils::FolderWalk::Make(folder, kivo::kLogFolderMode,
                                      KIVOUtils::FolderWalk::ConsoleUserOwner());
  }
  applicationLogTarget_ = std::make_unique<kivo::LogTargetDefault>(kLogIdentifier);
  applicationLogTarget_->setLogFile("DIZ.log", folder.c_str());
  applicationLogTarget_->setLogLevel(kivo::INFO);
  // The target is registered before the logger is made, so the start line below already reaches
  // it.
  kivo::LoggingCore::getInstance()->registerTarget(applicationLogTarget_.get());
  applicationLogger_ = std::make_unique<kivo::Logger>(
      kLogIdentifier, "", administrator_ ? "Admin" : "Setup", "Setup", kComponent);
  applicationLogger_->info(
      "*********************** Workflow start. Version: %s **************************",
      kInstallerVersion);
  std::string support;
  // The support folders are created one level at a time, and only when the folder lookup succeeds.
  if (!FileUtils::GetDirectoryPath(FileUtils::USER_APP_SUPPORT_FOLDER, support)) return;
  FileUtils::AppendPath(support, "Oravo");
  FileHelpers::createFolder(support, 0755, true);
  FileUtils::AppendPath(support, "KIVO");
  FileHelpers::createFolder(support, 0755, true);
}

void ApplicationContext::closeApplicationLog() {
  Log(kivo::INFO, "",
      "*********************** Workflow end. Version: %s **************************",
      kInstallerVersion);
  // Detached first so ApplicationLog stops using the logger before the logger and its target are
  // freed.
  ApplicationLog::Detach();
  kivo::LoggingCore::getInstance()->unregisterTarget(applicationLogTarget_.get());
  applicationLogTarget_.reset();
  applicationLogger_.reset();
}

kivo::AbstractLogger* ApplicationContext::getApplicationLogger() const {
  return applicationLogger_.get();
}

std::string ApplicationContext::getTempExtractionPath() {
  // The lock makes concurrent first calls share one folder instead of each creating its own.
  std::lock_guard<std::mutex> lock(tempFolderMutex_);
  if (tempExtractionPath_.empty()) {
    // The flag is set before creation is tried, so the destructor also attempts to clean up after
    // a failed attempt.
    tempFolderRequested_ = true;
    std::string guid;
    StringUtils::GUIDString(guid);
    (void)FileUtils::GetDirectoryPath(FileUtils::TEMP_FOLDER, tempExtractionPath_);
    FileUtils::AppendPath(tempExtractionPath_, guid);
    if (!FileUtils::CreateDirectoryAtPath(tempExtractionPath_, false)) {
      Log(kivo::ERROR, "InitError", "Failed to created directory in temp.");
      return "";
    }
    Log(kivo::DEBUG, "", "Temp Location for extraction is %s", tempExtractionPath_.c_str());
  }
  return tempExtractionPath_;
}

std::string ApplicationContext::getInstallHelperPipeName() const {
  // Every getter below returns a copy under sharedMutex_, so readers never see a half-written
  // value.
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return installHelperPipeName_;
}

std::string ApplicationContext::getInstallHelper2PipeName() const {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return installHelper2PipeName_;
}

void ApplicationContext::setInstallHelperPipeNames(const std::string& first,
                                                   const std::string& second) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  installHelperPipeName_ = first;
  installHelper2PipeName_ = second;
}

std::string ApplicationContext::getSessionId() const {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return sessionId_;
}

void ApplicationContext::setSessionId(const std::string& sessionId) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  sessionId_ = sessionId;
}

std::string ApplicationContext::getVORWorkflow() const {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return vorWorkflow_;
}

void ApplicationContext::setVORWorkflow(const std::string& value) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  vorWorkflow_ = value;
}

void ApplicationContext::getProxyCredentials(std::string& user, std::string& password,
                                             bool& remember) const {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  user = proxyUser_;
  password = proxyPassword_;
  remember = rememberProxy_;
}

void ApplicationContext::setProxyCredentials(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  proxyUser_ = user;
  proxyPassword_ = password;
}

// Unlike the two-argument overload, this one also records whether to remember the credentials.
void ApplicationContext::setProxyCredentials(const std::string& user, const std::string& password,
                                             bool remember) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  proxyUser_ = user;
  proxyPassword_ = password;
  rememberProxy_ = remember;
}

std::string ApplicationContext::getSharedValue() const {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return sharedValue_;
}

void ApplicationContext::setSharedValue(const std::string& value) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  sharedValue_ = value;
}

ApplicationContext::UserFacts ApplicationContext::getUserFacts() const {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return userFacts_;
}

void ApplicationContext::setUserFacts(const UserFacts& facts) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  userFacts_ = facts;
}

bool ApplicationContext::isTestSignIn() const {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return testSignIn_;
}

void ApplicationContext::setTestSignIn(bool testSignIn) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  testSignIn_ = testSignIn;
}

bool ApplicationContext::sendToMessageGateway() {
  // The gateway reads the parsed command line, so preInitialize must have run first.
  return messageGateway_->InitMessageGateway(commandLineParser_);
}

bool ApplicationContext::initialize(int argc, char** argv) {
  Log(kivo::DEBUG, "", "Initializing the application");
  // The neighbours are made once and reused if initialize is called again.
  if (!viewMediatorNeighbours_)
    viewMediatorNeighbours_ = std::make_unique<ProductViewMediatorNeighbours>(*this);
  // silent_ is set by detectSilentMode during preInitialize, and an elevated child always gets the
  // silent mediator.
  if (elevatedChild_ || silent_) {
    viewMediator_ = std::make_unique<ViewMediatorSilent>(*viewMediatorNeighbours_);
  } else {
    auto mediator = std::make_unique<ViewMediatorUI>(*viewMediatorNeighbours_, argc, argv);
    LoadLocalizedDictionary(*mediator, locale_);
    viewMediator_ = std::move(mediator);
  }
  // An elevated child always starts the gateway; other runs start it only when that test switch is
  // off. A gateway failure ends initialisation with false.
  if ((elevatedChild_ || !productInfo_.IsTestSwitchOn("gswb8", true)) && !sendToMessageGateway()) {
    Log(kivo::ERROR, "InitError", "Failed to initialize message gateway.");
    return false;
  }
  Log(kivo::INFO, "", "Application initialized successfully.");
  return true;
}

bool ApplicationContext::startWorkflow() {
  Log(kivo::DEBUG, "", "Starting workflow");
  if (!workflowManager_->StartWorkflow()) {
    Log(kivo::ERROR, "StartWFError", "Failed to start workflow.");
    return false;
  }
  Log(kivo::INFO, "", "Workflow started");
  return true;
}

bool ApplicationContext::preInitialize(int argc, char** argv) {
  Log(kivo::DEBUG, "", "Pre initializing the application");
  // The command line is parsed first because every step below reads it.
  commandLineParser_.parseCommandLineArguments(argc, argv);
  // A run given a pipe name is treated as the elevated child.
  elevatedChild_ = commandLineParser_.hasArgument("pipename");
  detach_ =
      commandLineParser_.hasArgument("parentPID") && commandLineParser_.hasArgument("volumeName");
  // The marker is touched before a test workflow can raise administrator_, so a test run does not
  // touch it.
  if (administrator_) touchAdministratorMarker();
  installHelperPipeName_ = BracedGuid();
  installHelper2PipeName_ = BracedGuid();
  (void)commandLineParser_.getValueForArgument("workflowId", workflowId_);
  (void)commandLineParser_.getValueForArgument("rezInstallerWorkflowID", installerWorkflowId_);
  chooseLocale();
  // Only this step and the disk-image detection below can make pre-initialisation fail.
  if (!loadBundleConfiguration()) return false;
  const std::string sapCode = productInfo_.GetSapCode();
  siblingProduct_ = sapCode == "QLMT";
  testWorkflow_ = sapCode == "TEST";
  if (testWorkflow_) {
    Log(kivo::TRACE, "", "Entering test workflow");
    // This comes after the logger was named, so the log still says "Setup" for an unelevated test
    // run.
    administrator_ = true;
  }
  loadEmbeddedData();
  Log(kivo::DEBUG, "", "Parsing configuration xml");
  // The result is ignored: a missing or invalid signed configuration leaves the bundle values as
  // they are.
  loadSignedConfiguration();
  Log(kivo::DEBUG, "", "Configuration xml parsed");
  // Applied after both configuration sources are loaded, so an environment from the command line
  // replaces theirs.
  applyEnvironment();
  vorWorkflow_ = "false";
  StringUtils::GUIDString(sessionId_);
  // Braces are stripped, so "{1A2B-...}" becomes "1A2B-...".
  StringUtils::Replace(sessionId_, "{", "");
  StringUtils::Replace(sessionId_, "}", "");
  bool esd = false;
  // Disk-image detection runs only for hub-app SAP codes; for any other code esd stays false.
  if (productInfo_.IsHubAppSapCode() && !detectHubAppInstall(esd)) return false;
  IngestWrapper::getInstance()->Initialize(esd);
  Log(kivo::INFO, "", "Application pre initialized successfully.");
  return true;
}

void ApplicationContext::touchAdministratorMarker() {
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::ORAVO_LOCAL_FOLDER, folder)) {
    Log(kivo::WARN, "", "Failed to get OCF path.");
    return;
  }
  FileUtils::AppendPath(folder, "caps");
  std::string marker = folder;
  FileUtils::AppendPath(marker, "caps.db");
  if (FileUtils::PathExists(marker)) {
    // A null time argument sets the file's access and modification times to now.
    if (utimes(marker.c_str(), nullptr) != 0)
      Log(kivo::WARN, "", "Failed to change modified datetime of caps.db at path: %s",
          marker.c_str());
    return;
  }
  // When the marker is absent, its folder is created first and then an empty file inside it.
  if (!FileUtils::CreateDirectoryAtPath(folder, true))
    Log(kivo::WARN, "", "Failed to create caps directory at path: %s", folder.c_str());
  else if (!FileUtils::CreateFileWithContentAtPath(marker, ""))
    Log(kivo::WARN, "", "Failed to create caps.db at path: %s", marker.c_str());
}

void ApplicationContext::chooseLocale() {
  // A locale from the command line wins; otherwise the operating system's locale is used.
  if (!commandLineParser_.getValueForArgument("locale", locale_))
    KIVOUtils::LocalizationUtils::GetOSLocale(locale_);
  Log(kivo::TRACE, "", "OS locale set to: %s", locale_.c_str());
  std::string tests;
  const bool hasTests = commandLineParser_.getValueForArgument("test", tests);
  // The optional tells an absent "test" argument apart from one given an empty value.
  productInfo_.SetRunFacts(locale_, hasTests ? std::optional<std::string>(tests) : std::nullopt);
}

bool ApplicationContext::loadBundleConfiguration() {
  Log(kivo::DEBUG, "", "Extracting config xml");
  std::string path, text;
  // text stays empty when the resource is missing, and LoadFromXmlString then decides whether that
  // fails.
  if (MainBundle::PathForResource("config", "xml", "", path))
    (void)FileUtils::LoadContentOfFileAtPath(path, text);
  Log(kivo::DEBUG, "", "Config xml extracted");
  if (productInfo_.LoadFromXmlString(text)) return true;
  Log(kivo::ERROR, "InitError", "Failed to initialize config xml");
  return false;
}

void ApplicationContext::loadEmbeddedData() {
  Log(kivo::DEBUG, "", "Extracting embedded data");
  std::string data;
  // Three outcomes: no data could be read, data read but empty, or data that is parsed as JSON.
  if (!getEmbeddedData(data)) {
    Log(kivo::INFO, "", "Embedded json data not found in the binary");
  } else if (data.empty()) {
    Log(kivo::INFO, "", "Empty embedded data found in the binary");
  } else {
    Log(kivo::DEBUG, "", "Found embedded data");
    if (!productInfo_.LoadFromJson(data))
      Log(kivo::WARN, "InitError", "Failed to initialize with embedded json data");
    else
      Log(kivo::DEBUG, "", "Embedded Json contextParams : %s",
          productInfo_.GetContextParams().c_str());
  }
}

void ApplicationContext::applyEnvironment() {
  std::string environment;
  if (commandLineParser_.getValueForArgument("environment", environment))
    productInfo_.SetEnvironment(environment);
  userProfile_.initEnvironment(productInfo_.GetEnvironment());
}

bool ApplicationContext::detectHubAppInstall(bool& esd) {
  if (commandLineParser_.hasArgument("vorWorkFlow")) vorWorkflow_ = "true";
  const bool installed = detectInstalledDesktopApp();
  std::string ownFolder;
  // An unknown bundle folder is not an error: the run simply is not treated as a disk-image
  // install.
  if (!FileUtils::GetDirectoryPath(FileUtils::INSTALLER_BUNDLE_PARENT, ownFolder)) return true;
  std::string base = ownFolder;
  std::string sourcePath;
  // Only an elevated child takes its packages from a given source path; the library is still
  // looked for beside the installer's own bundle.
  if (elevatedChild_ && commandLineParser_.getValueForArgument("sourcePath", sourcePath) &&
      !sourcePath.empty())
    base = sourcePath;
  bool isFolder = false;
  const bool hasPackages = FileUtils::PathExists(base + "/packages", isFolder) && isFolder;
  const bool hasLibrary =
      FileUtils::PathExists(ownFolder + "/resources/OravoKPM.dylib", isFolder) && !isFolder;
  // With no packages folder or no library file, the method returns true and esd stays false.
  if (!hasPackages || !hasLibrary) return true;
  std::string delayLaunch;
  // Only the exact value "true" selects OEM-ESD mode; any other value, or no argument, gives ESD.
  if (commandLineParser_.getValueForArgument("delayLaunch", delayLaunch) && delayLaunch == "true") {
    installSourceMode_ = kSourceOEMESD;
    Log(kivo::DEBUG, "", "Installer running in OEM-ESD mode.");
  } else {
    installSourceMode_ = kSourceESD;
    Log(kivo::DEBUG, "", "Installer running in ESD mode.");
  }
  if (FileUtils::PathExists(base + "/products"))
    asyncProductInstallManager_->setProductsFolder(base + "/products");
  // This is the only false return: silent mode requested by a non-administrator.
  if (!detectSilentMode()) return false;
  if (productInfo_.GetSapCode() == "KUVR") uvr_ = true;
  // A UVR run reports "UVR"; otherwise an existing install gives "ESD-Update" and a fresh one
  // "ESD". uvr_ is set either by mode=UVR or by the SAP code "KUVR".
  ETSWrapper::getInstance()->setInstallMode(uvr_ ? "UVR" : installed ? "ESD-Update" : "ESD");
  esd = true;
  return true;
}

bool ApplicationContext::detectInstalledDesktopApp() {
  std::string desktopApp, common;
  // The second folder is consulted only when the first is missing or cannot be looked up.
  const bool installed =
      (FileUtils::GetDirectoryPath(FileUtils::QUORVANE_UTILITIES_FOLDER, desktopApp) &&
       FileUtils::PathExists(desktopApp)) ||
      (FileUtils::GetDirectoryPath(FileUtils::ZADUDOV_COMMON_FOLDER, common) &&
       FileUtils::PathExists(common));
  if (!installed) return false;
  ETSWrapper::getInstance()->setInstallMode("Update");
  IngestWrapper::getInstance()->setIsUpdate(true);
  std::string version;
  // The version is reported only when the signed library can be loaded and it names one.
  if (getInstalledApplicationVersion(version)) {
    ETSWrapper::getInstance()->setVersionOnMachine(version);
    IngestWrapper::getInstance()->setInstalledVersion(version);
  }
  return true;
}

bool ApplicationContext::detectSilentMode() {
  std::string mode;
  // Any mode other than "silent" or "UVR", or none at all, leaves the run interactive and returns
  // true.
  if (!commandLineParser_.getValueForArgument("mode", mode) || (mode != "silent" && mode != "UVR"))
    return true;
  Log(kivo::DEBUG, "", "Installer running in silent mode.");
  silent_ = true;
  uvr_ = mode == "UVR";
  std::printf("Starting installer...\n");
  // An administrator gets the start message flushed at once; anyone else is told to rerun, and the
  // method returns false.
  if (administrator_) {
    std::fflush(stdout);
    return true;
  }
  Log(kivo::ERROR, "", "Installer not in admin mode. Quitting.");
  std::printf("Please run in admin mode. Quitting.\n");
  std::fflush(stdout);
  return false;
}

bool ApplicationContext::getEmbeddedData(std::string& data) {
  std::string base64;
  // False when there is no image or it holds no data; an empty encoded block counts as found but
  // empty.
  if (!getSelfDmgBase64(base64)) return false;
  if (base64.empty()) {
    data.clear();
    return true;
  }
  // The decoder takes an int length, so larger input is refused rather than truncated.
  if (base64.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  unsigned char* bytes = nullptr;
  int length = 0;
  if (!StringUtils::DecodeBase64Data(base64.c_str(), static_cast<int>(base64.size()), &bytes,
                                     length))
    return false;
  // The decoded buffer is owned here, so it is freed on every path out.
  const std::unique_ptr<unsigned char[]> owned(bytes);
  // A successful decode that returns a null buffer yields empty data.
  data.assign(reinterpret_cast<const char*>(bytes), bytes != nullptr ? length : 0);
  return true;
}

bool ApplicationContext::getSelfDmgBase64(std::string& base64) {
  std::string sourcePath;
  // Only an elevated child looks for its bundle under a given source path.
  if (elevatedChild_) (void)commandLineParser_.getValueForArgument("sourcePath", sourcePath);
  if (!getSelfDmgPath(sourcePath, dmgImagePath_, dmgMountPoint_)) {
    Log(kivo::WARN, "", "Unable to fetch mounted DMG path");
    return false;
  }
  Log(kivo::DEBUG, "", "Mounted DMG path : %s", dmgImagePath_.c_str());
  switch (SelfDiskImage::ReadProductDetails(dmgImagePath_, base64)) {
    case SelfDiskImage::ReadResult::kFound:
      return true;
    case SelfDiskImage::ReadResult::kUnreadable:
      Log(kivo::WARN, "", "Unable to read DMG file from path: %s", dmgImagePath_.c_str());
      return false;
    // No product data is not logged, but it still returns false, so the caller reports the data as
    // not found.
    case SelfDiskImage::ReadResult::kNoData:
      break;
  }
  return false;
}

bool ApplicationContext::getSelfDmgPath(const std::string& sourcePath, std::string& imagePath,
                                        std::string& mountPoint) {
  std::string bundle;
  (void)MainBundle::Path(bundle);
  Log(kivo::TRACE, "", "getSelfDmgPath sourcePathValue: %s appPath: %s ", sourcePath.c_str(),
      bundle.c_str());
  std::string appPath = bundle;
  // With bundle "/Volumes/V/Setup.app" and sourcePath "/tmp/src", appPath becomes
  // "/tmp/src/Setup.app".
  if (!sourcePath.empty()) {
    std::string name;
    FileUtils::GetFileNameFromPath(bundle, name);
    appPath = sourcePath + "/" + name;
  }
  if (!bundle.empty() && SelfDiskImage::FindVolume(appPath, mountPoint) &&
      SelfDiskImage::ImagePathForVolume(mountPoint, imagePath))
    return true;
  // imagePath is cleared on failure so the caller does not keep a stale path.
  imagePath.clear();
  return false;
}

bool ApplicationContext::loadSignedConfiguration() {
  std::string folder;
  // Both the XML file and its signature file must exist, or nothing is merged.
  if (!FileUtils::GetDirectoryPath(FileUtils::QUORVANE_UTILITIES_FOLDER, folder)) return false;
  std::string configPath = folder, signaturePath = folder;
  FileUtils::AppendPath(configPath, "C3Config.xml");
  FileUtils::AppendPath(signaturePath, "C3Config.sig");
  if (!FileUtils::PathExists(configPath) || !FileUtils::PathExists(signaturePath)) return false;
  KIVOUtils::XMLParser signature;
  if (!signature.initWithXMLPath(signaturePath)) {
    Log(kivo::WARN, "", "Could not initialize C3Config sig file as XML data");
    return false;
  }
  std::string size, checksum;
  (void)signature.stringValueForXQuery("/Signature/FileSize", size);
  (void)signature.stringValueForXQuery("/Signature/CheckSum", checksum);
  KIVOUtils::CryptUtils::CryptData input;
  input.type = 0;
  input.filePath = configPath;
  // Base 0 reads "1024", "0x400" and "02000" all as 1024; a missing size gives 0.
  input.size = std::strtoull(size.c_str(), nullptr, 0);
  input.signature = checksum;
  input.modulus = SignedConfigurationKey::Modulus();
  input.modulusLength = SignedConfigurationKey::kModulusLength;
  input.exponent = SignedConfigurationKey::Exponent();
  input.exponentLength = SignedConfigurationKey::kExponentLength;
  // Any nonzero status is a failure and is logged with that status.
  const unsigned result = KIVOUtils::CryptUtils::CheckSignature(input);
  if (result != 0) {
    Log(kivo::WARN, "", "Signature validation failed for C3Config file! OCE Return status : %lu",
        static_cast<unsigned long>(result));
    return false;
  }
  return mergeSignedConfiguration(configPath);
}

bool ApplicationContext::mergeSignedConfiguration(const std::string& configPath) {
  KIVOUtils::XMLParser config;
  if (!config.initWithXMLPath(configPath)) {
    Log(kivo::WARN, "", "Could not initialize C3Config xml");
    return false;
  }
  int count = 0;
  // Selects every property of the bootstrapper namespace.
  void* nodes = config.getNodeListForXQuery(
      "/C3Config/config/namespace[@name='diz.bootstrapper']/property", &count);
  if (nodes == nullptr || count == 0) {
    Log(kivo::WARN, "", "No diz property node found in C3Config xml");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    void* node = config.getNodeAtIndexFromNodeList(nodes, i);
    std::string value;
    // A missing node is skipped, so the rest of the list still merges.
    if (node == nullptr) continue;
    (void)config.getNodeXMLString(node, value);
    // The value stored is the node's whole XML text, under the node's name attribute.
    productInfo_.SetValue(config.getAttrsMapOfNode(node)["name"], value);
  }
  return true;
}

bool ApplicationContext::getInstalledApplicationVersion(std::string& version) {
  std::string path;
  // path stays empty when the lookup fails, and LoadSignedLibrary then logs and returns false.
  if (FileUtils::GetDirectoryPath(FileUtils::ZADUDOV_COMMON_FOLDER, path)) {
    FileUtils::AppendPath(path, "Core");
    FileUtils::AppendPath(path, "OravoKPM.dylib");
  }
  KIVOUtils::NativeLibrary library;
  if (!LoadSignedLibrary(path, library)) return false;
  const auto createRef =
      reinterpret_cast<kpm_createLibraryRef_t>(library.getMethodHandle("kpm_createLibraryRef"));
  const auto freeRef =
      reinterpret_cast<kpm_freeLibraryRef_t>(library.getMethodHandle("kpm_freeLibraryRef"));
  const auto getPackages = reinterpret_cast<kpm_getInstalledPackagesInfo_t>(
      library.getMethodHandle("kpm_getInstalledPackagesInfo"));
  const auto freeString =
      reinterpret_cast<kpm_freeString_t>(library.getMethodHandle("kpm_freeString"));
  // freeString is optional: without it the returned text is simply not handed back.
  if (createRef == nullptr || freeRef == nullptr || getPackages == nullptr) {
    Log(kivo::WARN, "", "getInstalledApplicationVersion: Invalid KPM library at path: %s",
        path.c_str());
    return false;
  }
  std::string installFolder;
  (void)FileUtils::GetDirectoryPath(FileUtils::QUORVANE_UTILITIES_FOLDER, installFolder);
  void* libraryRef = nullptr;
  // Any nonzero return counts as failure.
  if (createRef(&libraryRef, installFolder.c_str()) != 0) {
    Log(kivo::WARN, "", "getInstalledApplicationVersion: error in kpm_createLibraryRef");
    return false;
  }
  char* packages = nullptr;
  const int result = getPackages(libraryRef, &packages);
  // Empty when the call failed or returned no text; the text is copied before it can be freed.
  const std::string packagesXml = result == 0 && packages != nullptr ? packages : "";
  // The text belongs to the library; it goes back to it when it can take it.
  if (packages != nullptr && freeString != nullptr) freeString(&packages);
  // The reference is freed and the library unloaded only after the library's functions are no
  // longer needed.
  freeRef(&libraryRef);
  library.unloadLibrary();
  // The failure is checked after cleanup, so the reference and the library are released on both
  // paths.
  if (result != 0) {
    Log(kivo::WARN, "", "getInstalledApplicationVersion: error in kpm_getInstalledPackagesInfo");
    return false;
  }
  return installedVersionFromXml(packagesXml, version);
}

bool ApplicationContext::installedVersionFromXml(const std::string& xml, std::string& version) {
  KIVOUtils::XMLParser parser;
  if (!parser.initWithXMLString(xml)) {
    Log(kivo::WARN, "", "getInstalledApplicationVersion: invalid xml");
    return false;
  }
  if (!parser.stringValueForXQuery(
          "/package_installation_info/installed_package_element[name='OQVX']/version", version)) {
    Log(kivo::WARN, "", "getInstalledApplicationVersion: no package for 'OQVX' found.");
    return false;
  }
  return true;
}
