#pragma once

#include <cstdint>
#include <string>

namespace kivo {
class AbstractLogger;
}

// What the analytics wrappers read of the run above them: the application
// context, the launch configuration, the sign-in client, the workflow and
// the view. The installer implements it (ProductAnalyticsNeighbours) and
// names its object with Use() while its application context lives; until
// then, and in tests that name none, the wrappers read empty facts.
//
// Threads: any thread that sends an event may call any operation.
class AnalyticsNeighbours {
 public:
  // The launch configuration and the run's flags, fixed once
  // pre-initialisation has run.
  struct RunFacts {
    std::string locale;
    bool silent = false;
    // The launch configuration's "environment" is "STG" or "STAGE".
    bool stageEnvironment = false;
    // The test switch "gswb8" with its en_US condition, which selects the
    // "Elevation+SSO+PII" welcome variant: its analytics name, that of the
    // early screens.
    bool ssoPiiTestSwitch = false;
    std::string sapCode;
    std::string productName;
    std::string component;
    std::string visitorGuid;
    std::string campaignId;
    std::string variationId;
    std::string contextParams;        // "context_params"
    std::string webContext;           // "contextParams"
    std::string workflowId;           // the command line's "workflowId"
    std::string installerWorkflowId;  // the command line's "rezInstallerWorkflowID"
    std::string signInClientId;       // the sign-in client's id
  };

  // What may change while the run goes on.
  struct SessionFacts {
    std::string sessionGuid;  // without braces; the parent's in the elevated child
    std::string vorWorkflow;  // "true" or "false"
    // The desktop app's version to install, as the two processes share it;
    // "" until known.
    std::string desktopAppVersion;
    // The signed-in user, as the sign-in client holds them; "" before sign-in.
    std::string userId;
    std::string serviceLevel;
    std::string serviceCode;
    std::string countryCode;
    std::string orgIds;  // comma-separated
  };

  virtual ~AnalyticsNeighbours() = default;

  // The application's logger, handed to the pipelines; null: they log nothing.
  virtual kivo::AbstractLogger* applicationLogger() = 0;
  virtual RunFacts runFacts() = 0;
  virtual SessionFacts sessionFacts() = 0;
  // The launch configuration's "context_guid", made when missing;
  // `createdByInstaller` tells whether this run made it.
  virtual std::string contextGuid(bool& createdByInstaller) = 0;
  // The ID of workflow-ID file `kind` (1 the bootstrap's, 2 the
  // installer's), made when missing.
  virtual std::string workflowIdOfFile(int kind) = 0;
  // The workflow's current screen index.
  virtual uint32_t currentScreen() = 0;
  // The welcome screen was shown with its single-sign-on information.
  virtual bool welcomeShowsSsoInfo() = 0;
  // The workflow's privileged install helper has been launched (its
  // status flag).
  virtual bool installHelperLaunched() = 0;

  // Names the process's neighbours (null: none). Called on the main thread
  // while no other thread sends events; `neighbours` must outlive its use.
  static void Use(AnalyticsNeighbours* neighbours);
  // The neighbours named last, or an object whose facts are all empty.
  static AnalyticsNeighbours& Current();
};
