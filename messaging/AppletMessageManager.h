#pragma once

#include <functional>
#include <map>
#include <string>

#include "messaging/AppletMessageOutput.h"
#include "messaging/ExternalGateway.h"
#include "messaging/MessageObject.h"
#include "messaging/MessageStruct.h"

namespace VaskSDK {

// The base of every party that sends and receives applet messages: its
// identity (applet id, version, instance id), its gateway to the host, its
// handlers by message name, and the process-wide registry of managers by
// instance id. Sends and receives run on the calling thread.
class AppletMessageManager {
 public:
  // A handler of the payload, and one of the whole message.
  using PayloadHandler = std::function<AppletMessageOutput(const std::string& payload)>;
  using MessageHandler = std::function<AppletMessageOutput(const MessageObject& message)>;

  AppletMessageManager() = default;
  // Does not leave the registry: the owner calls finalize first.
  virtual ~AppletMessageManager() = default;
  AppletMessageManager(const AppletMessageManager&) = delete;
  AppletMessageManager& operator=(const AppletMessageManager&) = delete;

  // Registers the host, reads the identity from `xml` (a CommandLineArguments
  // document: appletID, appletVersion, appletInstanceID, appletDIR,
  // isHighDPI "1") and enters the registry. A document that does not parse
  // leaves the identity empty; still true.
  virtual bool initialize(const char* xml, InitializationStructure* init);
  // Leaves the registry; true when this manager's instance id was there.
  virtual bool finalize(const char* name);
  // Runs the handler for the record's name; false, logged, with `output`
  // untouched, when there is none. A record with a null text where one is
  // required is refused the same way, logged as such.
  virtual bool processMessage(const MessageStruct* record, AppletMessageOutput& output);
  // Fills the empty sender fields from the identity and sends through the
  // gateway; the answer text.
  virtual std::string sendMessage(MessageObject& message);

  std::string sendSyncMessageToCore(const std::string& messageName, const std::string& payload);
  std::string sendSyncMessageToApplet(const std::string& appletID, const std::string& appletVersion,
                                      const std::string& messageName, const std::string& payload);
  std::string sendAsyncMessageToApplet(const std::string& appletID,
                                       const std::string& appletVersion,
                                       const std::string& messageName, const std::string& payload);

  // Handlers for incoming messages, by name (a later one replaces an
  // earlier one of the same name). Payload handlers are tried first.
  void addPayloadHandler(const std::string& messageName, PayloadHandler handler);
  void addMessageHandler(const std::string& messageName, MessageHandler handler);

  // The registered manager for `instanceID`; for a null or empty id the one
  // with the smallest id in byte order. Null when there is none.
  static AppletMessageManager* GetInstance(const char* instanceID);
  static AppletMessageManager* GetInstance(const std::string& instanceID);

  const std::string& getAppletID() const { return appletID; }
  const std::string& getAppletVersion() const { return appletVersion; }
  const std::string& getAppletInstanceID() const { return appletInstanceID; }
  bool highDPI() const { return isHighDPI; }

 protected:
  // Enters this manager under appletInstanceID, replacing an earlier entry.
  void registerInstance();
  // A record's required texts are all there; logs the refusal otherwise.
  static bool HasRequiredTexts(const MessageStruct& record, const char* component);

  std::string appletID;
  std::string appletVersion;
  std::string appletInstanceID;
  std::string appletDIR;
  ExternalGateway gateway;
  bool isHighDPI = false;

 private:
  std::map<std::string, PayloadHandler> payloadHandlers_;
  std::map<std::string, MessageHandler> messageHandlers_;
};

// Asks the core library, through the first registered manager (the host's),
// to load or unload an applet.
namespace Core {
// True with `instanceID` set to the id the core library gave the applet;
// false (`instanceID` unchanged) when no manager is registered or the
// answer is not XML naming an instanceID.
bool LoadApplet(const std::string& appletID, const std::string& appletVersion,
                std::string& instanceID);
// True exactly when the core library answered "true".
bool UnloadApplet(const std::string& appletID, const std::string& appletVersion,
                  const std::string& instanceID);
}  // namespace Core

}  // namespace VaskSDK
