#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/ProductInfo.h"
#include "foundation/utils/CommandLineParser.h"
#include "messaging/ProductsFeaturesData.h"
#include "services/VEKUserProfile.h"

class AsyncProductInstallManager;
class CompatibilityCheck;
class MessageGateway;
class PersonalizedCarouselManager;
class ProductServiceNeighbours;
class ProductAnalyticsNeighbours;
class ProductGatewayNeighbours;
class ProductsData;
class QVIMMessageManager;
class SurveyManager;
class ViewMediatorBase;
class ViewMediatorNeighbours;
class WorkflowManager;
class WorkflowNeighbours;
namespace kivo {
class AbstractLogger;
class LogTargetDefault;
class AbstractLogger;
class Logger;
}  // namespace kivo

// The process-wide owner of a run's long-lived objects and of its flags,
// created on first use and destroyed once at the end of the run.
//
// Threads: created, pre-initialised, initialised and destroyed on the main
// thread. The flags, modes, identifiers and the locale are written before any
// other thread starts and read without a lock afterwards; the terminate flag
// is atomic; what other threads write later is guarded (below), and the
// launch configuration guards itself.
class ApplicationContext {
 public:
  // Install sources.
  enum InstallSourceMode : int32_t { kSourceDownload = 0, kSourceESD = 1, kSourceOEMESD = 5 };

  // The context, created on the first call (on the main thread, before any
  // other thread exists). It is published, and the program-wide log function
  // writes to its log, only once its construction has completed.
  static ApplicationContext* getInstance();
  // Sets the terminate flag, destroys the context and forgets it.
  static void destroyInstance();

  // Makes the workflow manager's neighbours for that manager.
  using WorkflowNeighboursFactory =
      std::function<std::unique_ptr<WorkflowNeighbours>(WorkflowManager&)>;
  // The workflow manager of each context made afterwards gets the neighbours
  // `factory` makes; an empty factory restores the product's
  // (ProductWorkflowNeighbours). For test installers, whose neighbours stand
  // in for services a test does not run (the network check, the sign-in,
  // the survey); called on the main thread before getInstance.
  static void SetWorkflowNeighboursFactory(WorkflowNeighboursFactory factory);

  // Reads the command line, the bundle's "config.xml", the launch data of the
  // installer's disk image, the signed configuration, the environment and
  // the install source. False when "config.xml" does not load, or for a
  // silent run that is not administrator: the run must end.
  [[nodiscard]] bool preInitialize(int argc, char** argv);
  // Creates the view mediator and starts the message gateway; false when
  // the gateway cannot start.
  [[nodiscard]] bool initialize(int argc, char** argv);
  // Starts the workflow thread; false, logged, when it does not start.
  [[nodiscard]] bool startWorkflow();
  // InitMessageGateway on the owned gateway with this run's command line.
  [[nodiscard]] bool sendToMessageGateway();

  // The decoded launch data of the installer's own disk image.
  [[nodiscard]] bool getEmbeddedData(std::string& data);
  // The Base64 "ProductDetails" text of the own disk image; records the
  // image's path and mount point.
  [[nodiscard]] bool getSelfDmgBase64(std::string& base64);
  // The image and mount point of the disk image the installer runs from
  // (from `sourcePath`'s copy of the bundle when that is not empty). On
  // failure `imagePath` is "".
  [[nodiscard]] bool getSelfDmgPath(const std::string& sourcePath, std::string& imagePath,
                                    std::string& mountPoint);
  // Merges "C3Config.xml" of the desktop app's folder into the launch
  // configuration once "C3Config.sig" vouches for it.
  bool loadSignedConfiguration();
  // The installed desktop app's version, from the installed install library.
  [[nodiscard]] bool getInstalledApplicationVersion(std::string& version);
  // "/tmp/<GUID>", made on the first call; "" when it cannot be made. Any
  // thread may call it.
  std::string getTempExtractionPath();
  // The application's logger (null before preInitialize made it); it lives
  // as long as the context.
  kivo::AbstractLogger* getApplicationLogger() const;

  bool isTerminating() const { return terminate_.load(); }
  void setTerminate() { terminate_.store(true); }

  // Values that the page-message handler and the message gateway's worker
  // write while the workflow thread reads them; each is guarded by
  // sharedMutex_.
  std::string getInstallHelperPipeName() const;
  std::string getInstallHelper2PipeName() const;
  void setInstallHelperPipeNames(const std::string& first, const std::string& second);
  std::string getSessionId() const;
  void setSessionId(const std::string& sessionId);
  // "true" or "false".
  std::string getVORWorkflow() const;
  void setVORWorkflow(const std::string& value);
  // The proxy credentials ("" when none are known) and the remember choice.
  void getProxyCredentials(std::string& user, std::string& password, bool& remember) const;
  void setProxyCredentials(const std::string& user, const std::string& password);
  void setProxyCredentials(const std::string& user, const std::string& password, bool remember);
  // The text the other process shared last (gateway packet 9).
  std::string getSharedValue() const;
  void setSharedValue(const std::string& value);
  // The signed-in user's facts that travel to the elevated child.
  struct UserFacts {
    std::string userGuid;
    std::string serviceLevel;
    std::string serviceCode;
    std::string countryCode;
  };
  UserFacts getUserFacts() const;
  void setUserFacts(const UserFacts& facts);
  // Set when the test screen chose to sign in.
  bool isTestSignIn() const;
  void setTestSignIn(bool testSignIn);

  const std::string& getWorkflowId() const { return workflowId_; }
  const std::string& getInstallerWorkflowId() const { return installerWorkflowId_; }
  // The sibling-product (prelaunch) flag: set for the product code "QLMT"
  // at pre-initialisation, then as the features' prelaunch entry says. It
  // decides whether the core library gets the command centre, the desktop
  // service starts early and the deployment is refreshed at the launch.
  bool isSiblingProduct() const { return siblingProduct_.load(); }
  void setSiblingProduct(bool sibling) { siblingProduct_.store(sibling); }
  // A failed auto-install product ends the sibling install; any thread.
  void clearSiblingProduct() { siblingProduct_.store(false); }
  bool isTestWorkflow() const { return testWorkflow_; }
  bool isDetach() const { return detach_; }
  const std::string& getDmgMountPoint() const { return dmgMountPoint_; }
  const std::string& getDmgImagePath() const { return dmgImagePath_; }
  int32_t getInstallSourceMode() const { return installSourceMode_; }
  bool isSilent() const { return silent_; }
  bool isUVR() const { return uvr_; }
  bool isAdministrator() const { return administrator_; }
  bool isElevatedChild() const { return elevatedChild_; }
  const std::string& getLocale() const { return locale_; }

  // The application log's logger; lives as long as the context.
  kivo::AbstractLogger* getApplicationLogger();
  KIVOUtils::CommandLineParser& getCommandLineParser() { return commandLineParser_; }
  ProductInfo& getProductInfo() { return productInfo_; }
  VEKUserProfile& getUserProfile() { return userProfile_; }
  // Made with the context; null once it released its objects.
  SurveyManager* getSurveyManager() { return surveyManager_.get(); }
  PersonalizedCarouselManager* getCarouselManager() { return carouselManager_.get(); }
  MessageGateway* getMessageGateway() { return messageGateway_.get(); }
  WorkflowManager* getWorkflowManager() { return workflowManager_.get(); }
  QVIMMessageManager* getQVIMMessageManager() { return qvimMessageManager_.get(); }
  // Null until initialize.
  ViewMediatorBase* getViewMediator() { return viewMediator_.get(); }
  CompatibilityCheck* getCompatibilityCheck() { return compatibilityCheck_.get(); }
  ProductsData* getProductsData() { return productsData_.get(); }
  // The core library host's products and features documents.
  ProductsFeaturesData* getProductsFeaturesData() { return productsFeaturesData_.get(); }
  AsyncProductInstallManager* getAsyncProductInstallManager() {
    return asyncProductInstallManager_.get();
  }

 private:
  ApplicationContext();
  ~ApplicationContext();
  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;

  void setupApplicationLog();
  void releaseOwnedObjects();
  void closeApplicationLog();
  // Pre-initialisation steps, in their order.
  void touchAdministratorMarker();
  void chooseLocale();
  [[nodiscard]] bool loadBundleConfiguration();
  void loadEmbeddedData();
  void applyEnvironment();
  // What the products and features fetches are made of, read at each fetch.
  ProductsFeaturesData::Facts productsFeaturesFacts();
  // False only for a silent run that is not administrator. `esd` tells
  // whether the installer runs from a local package copy.
  [[nodiscard]] bool detectHubAppInstall(bool& esd);
  // Records an installed desktop app with the analytics wrappers; true when
  // one is installed.
  bool detectInstalledDesktopApp();
  [[nodiscard]] bool detectSilentMode();
  // The diz.bootstrapper properties of the vouched-for configuration file.
  bool mergeSignedConfiguration(const std::string& configPath);
  // The "OQVX" package's version in the install library's packages XML.
  bool installedVersionFromXml(const std::string& xml, std::string& version);

  std::atomic<bool> terminate_{false};
  mutable std::mutex sharedMutex_;
  std::string installHelperPipeName_;   // guarded by sharedMutex_
  std::string installHelper2PipeName_;  // guarded by sharedMutex_
  std::string sessionId_;               // guarded by sharedMutex_
  std::string vorWorkflow_;             // guarded by sharedMutex_
  std::string proxyUser_;               // guarded by sharedMutex_
  std::string proxyPassword_;           // guarded by sharedMutex_
  bool rememberProxy_ = false;          // guarded by sharedMutex_
  std::string sharedValue_;             // guarded by sharedMutex_
  UserFacts userFacts_;                 // guarded by sharedMutex_
  bool testSignIn_ = false;             // guarded by sharedMutex_
  std::string workflowId_;
  std::string installerWorkflowId_;
  std::atomic<bool> siblingProduct_{false};
  bool testWorkflow_ = false;
  bool detach_ = false;
  std::string dmgMountPoint_;
  std::string dmgImagePath_;
  int32_t installSourceMode_ = kSourceDownload;
  bool silent_ = false;
  bool uvr_ = false;
  bool administrator_ = false;
  bool elevatedChild_ = false;
  // Made by whichever thread asks first (the gateway's worker or the
  // workflow); read without the lock only at destruction, after those ended.
  std::mutex tempFolderMutex_;
  std::string tempExtractionPath_;    // guarded by tempFolderMutex_
  bool tempFolderRequested_ = false;  // guarded by tempFolderMutex_
  std::string locale_;
  std::unique_ptr<kivo::LogTargetDefault> applicationLogTarget_;
  std::unique_ptr<kivo::Logger> applicationLogger_;
  // Named to the analytics wrappers from construction until they are gone.
  std::unique_ptr<ProductAnalyticsNeighbours> analyticsNeighbours_;
  std::unique_ptr<ProductServiceNeighbours> serviceNeighbours_;
  KIVOUtils::CommandLineParser commandLineParser_;
  ProductInfo productInfo_;
  VEKUserProfile userProfile_;
  // Made before the gateway and released after it.
  std::unique_ptr<ProductGatewayNeighbours> gatewayNeighbours_;
  std::unique_ptr<MessageGateway> messageGateway_;
  std::unique_ptr<WorkflowManager> workflowManager_;
  std::unique_ptr<SurveyManager> surveyManager_;
  // Declared before the mediator, which holds it: it must outlive it.
  std::unique_ptr<ViewMediatorNeighbours> viewMediatorNeighbours_;
  std::unique_ptr<ViewMediatorBase> viewMediator_;
  std::unique_ptr<QVIMMessageManager> qvimMessageManager_;
  std::unique_ptr<CompatibilityCheck> compatibilityCheck_;
  std::unique_ptr<ProductsData> productsData_;
  std::unique_ptr<ProductsFeaturesData> productsFeaturesData_;
  std::unique_ptr<PersonalizedCarouselManager> carouselManager_;
  std::unique_ptr<AsyncProductInstallManager> asyncProductInstallManager_;
};
