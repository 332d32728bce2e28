// The core library peer, "Core.dylib": the three exports the installer's
// host calls (initialize, processMessage, finalize), hosting the applets
// "TMB_Native" and "AppsPanel_BL". Every call is checked against the forms
// the host must send and written to the journal (CoreJournal) as
// "<message> <target> ok" or "<message> <target> bad: <why>"; a message that
// fails its check is answered "".
//
// QUORVANE_CORE_FAULT plays a faulty library: "crash-in-initialize" throws
// out of initialize, "initialize-fails" answers 0, "callback-after-finalize"
// calls the host from a thread of its own after finalize returned (the
// thread is joined when the library is unloaded, or at the process's end
// where the library stays loaded); the "panel-" faults are the Apps panel's
// (AppsPanelApplet).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/utils/XMLParser.h"
#include "messaging/AppletMessageOutput.h"
#include "messaging/ExternalGateway.h"
#include "messaging/MessageObject.h"
#include "messaging/MessageStruct.h"
#include "peers/core-library/AppsPanelApplet.h"
#include "peers/core-library/CoreJournal.h"
#include "peers/core-library/MessageCheck.h"
#include "peers/core-library/ProvisioningApplet.h"

#define CORE_EXPORT extern "C" __attribute__((visibility("default")))
// The build for the host's fault tests keeps processMessage to itself.
#ifdef QUORVANE_CORE_WITHOUT_PROCESS_MESSAGE
#define PROCESS_MESSAGE_EXPORT extern "C" __attribute__((visibility("hidden")))
#else
#define PROCESS_MESSAGE_EXPORT CORE_EXPORT
#endif

namespace {

// The desktop app version this library reports.
constexpr char kDesktopAppVersion[] = "5.2.0.36";

struct Core {
  // Whichever comes first, the unload or the process's end, waits for what
  // finalize left running.
  ~Core() {
    if (lateCaller.joinable()) lateCaller.join();
  }

  std::mutex lock;
  VaskSDK::ExternalGateway host;
  std::atomic<bool> initialized{false};
  std::string provisioningInstance;
  std::string panelInstance;
  std::unique_ptr<ProvisioningApplet> provisioning;
  std::unique_ptr<AppsPanelApplet> panel;
  int nextInstance = 1;
  std::thread lateCaller;
};

Core& TheCore() {
  static Core core;
  return core;
}

std::string Fault() {
  const char* fault = std::getenv("QUORVANE_CORE_FAULT");
  return fault != nullptr ? fault : "";
}

std::string Value(const std::string& xml, const char* query) {
  KIVOUtils::XMLParser document;
  std::string value;
  return document.initWithXMLString(xml) && document.stringValueForXQuery(query, value) ? value
                                                                                        : "";
}

// Answers a message to the core itself. Called under the core's lock; an
// unloaded panel goes to `unloaded`, to be destroyed after the lock is
// let go, since its thread may be waiting on a host call that comes back
// into this library.
std::string HandleCore(Core& core, const std::string& name, const std::string& payload,
                       std::unique_ptr<AppsPanelApplet>& unloaded) {
  const std::string applet = Value(payload, "/applet/@appletID");
  if (name == "LoadApplet") {
    const std::string instance = "instance-" + std::to_string(core.nextInstance++);
    if (applet == "TMB_Native" && !core.provisioning) {
      core.provisioning = std::make_unique<ProvisioningApplet>();
      core.provisioningInstance = instance;
    } else if (applet == "AppsPanel_BL" && !core.panel) {
      core.panel = std::make_unique<AppsPanelApplet>(core.host, instance);
      core.panelInstance = instance;
    } else {
      return "<result><error>cannot load " + applet + "</error></result>";
    }
    return "<result><instanceID>" + instance + "</instanceID></result>";
  }
  if (name == "UnloadApplet") {
    const std::string instance = Value(payload, "/applet/@instanceID");
    if (applet == "TMB_Native" && core.provisioning && instance == core.provisioningInstance) {
      core.provisioning.reset();
      return "true";
    }
    if (applet == "AppsPanel_BL" && core.panel && instance == core.panelInstance) {
      unloaded = std::move(core.panel);
      return "true";
    }
    return "false";
  }
  if (name == "GetCurrentApplicationVersion") return kDesktopAppVersion;
  return "";
}

const char* Answer(const std::string& text, VaskSDK::ReleaseFunction* release) {
  VaskSDK::AppletMessageOutput output;
  output.text = text;
  return output.GetOutput(release);
}

}  // namespace

CORE_EXPORT int initialize(const char* applicationXml, VaskSDK::InitializationStructure* init) {
  Core& core = TheCore();
  const std::string fault = Fault();
  if (fault == "crash-in-initialize") throw std::runtime_error("initialize crashed");
  std::lock_guard<std::mutex> hold(core.lock);
  const std::string xml = applicationXml != nullptr ? applicationXml : "";
  std::string problem;
  if (init == nullptr || init->hostCallback == nullptr)
    problem = "no host callback";
  else if (Value(xml, "/Application/@ApplicationID") != "REZ" ||
           Value(xml, "/Application/CorePath").empty())
    problem = "application XML";
  CoreJournal::Write(problem.empty() ? "initialize ok" : "initialize bad: " + problem);
  if (!problem.empty() || fault == "initialize-fails") return 0;
  (void)core.host.registerHost(init);
  core.initialized = true;
  return 1;
}

PROCESS_MESSAGE_EXPORT const char* processMessage(const VaskSDK::MessageStruct* record,
                                                  VaskSDK::ReleaseFunction* release) {
  Core& core = TheCore();
  std::string problem = MessageCheck::Record(record);
  if (!problem.empty()) {
    CoreJournal::Write("? ? bad: " + problem);
    return Answer("", release);
  }
  const VaskSDK::MessageObject message(*record);
  const std::string target = message.targetType == "Applet" || message.targetType == "CmdCtr"
                                 ? message.targetAppletID
                                 : message.targetType;
  problem = MessageCheck::Payload(target, message.messageName, message.payload, message.isAsync);
  // The command centre's extension is reached as one, and only it is.
  if (problem.empty() && (message.targetType == "CmdCtr") != (target == "ODCS"))
    problem = "target type " + message.targetType;
  if (problem.empty() && !core.initialized) problem = "not initialized";
  CoreJournal::Write(message.messageName + " " + target +
                     (problem.empty() ? " ok" : " bad: " + problem));
  if (!problem.empty()) return Answer("", release);
  // The panel's thread calls the host, never this library, so no call here
  // waits for it while holding the lock.
  std::unique_ptr<AppsPanelApplet> unloaded;
  std::unique_lock<std::mutex> hold(core.lock);
  if (target == "Core") {
    const std::string answer = HandleCore(core, message.messageName, message.payload, unloaded);
    hold.unlock();
    unloaded.reset();
    return Answer(answer, release);
  }
  if (target == "TMB_Native" && core.provisioning)
    return Answer(core.provisioning->handle(message.messageName, message.payload), release);
  if (target == "AppsPanel_BL" && core.panel)
    return Answer(core.panel->handle(message.messageName, message.payload), release);
  return Answer("", release);
}

CORE_EXPORT int finalize(const char*) {
  Core& core = TheCore();
  std::unique_ptr<AppsPanelApplet> panel;
  {
    std::lock_guard<std::mutex> hold(core.lock);
    panel = std::move(core.panel);
  }
  panel.reset();
  std::lock_guard<std::mutex> hold(core.lock);
  core.provisioning.reset();
  core.initialized = false;
  CoreJournal::Write("finalize");
  if (Fault() == "callback-after-finalize")
    core.lateCaller = std::thread([&core] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      VaskSDK::MessageObject late;
      late.senderAppletID = "AppsPanel_BL";
      late.messageName = "getVEKClientID";
      CoreJournal::Write("host late getVEKClientID -> " + core.host.sendMessage(late));
    });
  return 1;
}

// Unloading joins what finalize left running.
__attribute__((destructor)) static void JoinLateCaller() {
  if (TheCore().lateCaller.joinable()) TheCore().lateCaller.join();
}
