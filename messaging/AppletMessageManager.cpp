/*
 * Keeps a process-wide map from instance id to AppletMessageManager and implements each manager's
 * life cycle, dispatch and sending. initialize registers the host with the gateway, reads the
 * identity from the CommandLineArguments XML and enters the map under the instance id; finalize
 * removes that entry only while it still points at this manager. processMessage routes an incoming
 * record by name to a payload handler, else to a whole-message handler. The send helpers fill a
 * MessageObject's target fields and pass it to sendMessage, which supplies missing sender fields
 * before the gateway call. Core::LoadApplet and UnloadApplet ask the core through the first
 * manager in the map.
 */
#include "messaging/AppletMessageManager.h"

#include <mutex>

#include "foundation/logging/ComponentLog.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/XMLParser.h"

namespace VaskSDK {

namespace {

constexpr char kComponent[] = "AppletMessageManager";

// The registry, byte order of the instance ids. Registering and removing
// happen before and after messaging; the lock only keeps a late lookup safe.
std::mutex& RegistryLock() {
  // Function-local statics are built on first use, so the lock and map exist before any manager
  // registers, whatever the order of static initialisation across files.
  static std::mutex lock;
  return lock;
}
std::map<std::string, AppletMessageManager*>& Registry() {
  // Allocated once and never deleted, so the map is not destroyed at exit and a lookup made during
  // static destruction still reaches a live object.
  static auto* instances = new std::map<std::string, AppletMessageManager*>();
  return *instances;
}

// Whether the query matched is ignored; callers take whatever text comes back.
std::string Query(KIVOUtils::XMLParser& document, const char* query) {
  std::string value;
  (void)document.stringValueForXQuery(query, value);
  return value;
}

// The applet XML of LoadApplet and UnloadApplet.
bool AppletXml(const std::string& appletID, const std::string& appletVersion,
               const std::string& instanceID, std::string& xml) {
  KIVOUtils::XMLParser document;
  void* root = nullptr;
  // Each step short-circuits, so the first failing call makes the result false; on success the
  // attributes appear in the order added: appletID, appletVersion, instanceID.
  return document.initWithXMLString("<applet></applet>") && document.getRootNode(root) &&
         root != nullptr && document.addAttributeToNode(root, "appletID", appletID) &&
         document.addAttributeToNode(root, "appletVersion", appletVersion) &&
         document.addAttributeToNode(root, "instanceID", instanceID) && document.getXMLString(xml);
}

// Sets every addressing field and returns the same object, so a caller can build and send in one
// expression; sender fields are left for sendMessage.
MessageObject& Addressed(MessageObject& message, const char* targetType,
                         const std::string& appletID, const std::string& appletVersion,
                         const std::string& messageName, const std::string& payload, bool async) {
  message.targetType = targetType;
  message.targetAppletID = appletID;
  message.targetAppletVersion = appletVersion;
  message.messageName = messageName;
  message.payload = payload;
  message.isAsync = async;
  return message;
}

}  // namespace

// The host is registered before the identity is read, and the manager is registered even when
// `xml` is null or unparsable, then under an empty instance id; the result is always true.
bool AppletMessageManager::initialize(const char* xml, InitializationStructure* init) {
  (void)gateway.registerHost(init);
  KIVOUtils::XMLParser document;
  if (xml != nullptr && document.initWithXMLString(xml)) {
    appletID = Query(document, "//CommandLineArguments/appletID");
    appletVersion = Query(document, "//CommandLineArguments/appletVersion");
    appletInstanceID = Query(document, "//CommandLineArguments/appletInstanceID");
    appletDIR = Query(document, "//CommandLineArguments/appletDIR");
    // Only the exact text "1" turns high-DPI on; "true" or " 1" leave it false.
    isHighDPI = Query(document, "//CommandLineArguments/isHighDPI") == "1";
  }
  registerInstance();
  return true;
}

// The parameter is unused: the entry is found by this manager's own instance id.
bool AppletMessageManager::finalize(const char*) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto entry = Registry().find(appletInstanceID);
  // A second finalize, or one after another manager took over the same id, returns false and
  // leaves the map alone, so a manager never removes an entry that is not its own.
  if (entry == Registry().end() || entry->second != this) return false;
  Registry().erase(entry);
  return true;
}

void AppletMessageManager::registerInstance() {
  std::lock_guard<std::mutex> hold(RegistryLock());
  // operator[] inserts or overwrites, so of two managers with one instance id only the later is
  // reachable, and the earlier one's finalize then returns false.
  Registry()[appletInstanceID] = this;
}

bool AppletMessageManager::HasRequiredTexts(const MessageStruct& record, const char* component) {
  const char* const texts[] = {
      record.targetType,       record.targetAppletID, record.targetAppletVersion,
      record.targetInstanceID, record.senderAppletID, record.senderAppletVersion,
      record.senderInstanceID, record.messageName,    record.payload};
  // All nine pointers are checked before any is read, so a record is either refused whole or every
  // text in it can be copied.
  for (const char* text : texts)
    if (text == nullptr) {
      LogComponent(kivo::ERROR, component, "InvalidMessage", "%s",
                   "Refusing a message record with a null text field");
      return false;
    }
  return true;
}

bool AppletMessageManager::processMessage(const MessageStruct* record,
                                          AppletMessageOutput& output) {
  // A null record is refused without a log line; a record with a null text is logged by
  // HasRequiredTexts.
  if (record == nullptr || !HasRequiredTexts(*record, kComponent)) return false;
  const std::string name = record->messageName;
  // The payload map is searched first, so a name with both kinds of handler only ever reaches its
  // payload handler.
  if (auto handler = payloadHandlers_.find(name); handler != payloadHandlers_.end()) {
    output = handler->second(record->payload);
    return true;
  }
  if (auto handler = messageHandlers_.find(name); handler != messageHandlers_.end()) {
    // The handler gets a MessageObject built from the record, not the raw record.
    output = handler->second(MessageObject(*record));
    return true;
  }
  LogComponent(kivo::DEBUG, kComponent, "MethodNotFound", "WARN: %s message is not defined",
               name.c_str());
  return false;
}

std::string AppletMessageManager::sendMessage(MessageObject& message) {
  // Each sender field is filled on its own: a message with senderAppletID "Other" and no instance
  // id goes out as Other with this manager's instance id.
  if (message.senderAppletID.empty()) message.senderAppletID = appletID;
  if (message.senderAppletVersion.empty()) message.senderAppletVersion = appletVersion;
  if (message.senderInstanceID.empty()) message.senderInstanceID = appletInstanceID;
  return gateway.sendMessage(message);
}

std::string AppletMessageManager::sendSyncMessageToCore(const std::string& messageName,
                                                        const std::string& payload) {
  MessageObject message;
  // Core messages carry an empty target applet id and version.
  return sendMessage(Addressed(message, "Core", "", "", messageName, payload, false));
}

std::string AppletMessageManager::sendSyncMessageToApplet(const std::string& id,
                                                          const std::string& version,
                                                          const std::string& messageName,
                                                          const std::string& payload) {
  MessageObject message;
  return sendMessage(Addressed(message, "Applet", id, version, messageName, payload, false));
}

std::string AppletMessageManager::sendAsyncMessageToApplet(const std::string& id,
                                                           const std::string& version,
                                                           const std::string& messageName,
                                                           const std::string& payload) {
  MessageObject message;
  return sendMessage(Addressed(message, "Applet", id, version, messageName, payload, true));
}

void AppletMessageManager::addPayloadHandler(const std::string& messageName,
                                             PayloadHandler handler) {
  payloadHandlers_[messageName] = std::move(handler);
}

void AppletMessageManager::addMessageHandler(const std::string& messageName,
                                             MessageHandler handler) {
  messageHandlers_[messageName] = std::move(handler);
}

AppletMessageManager* AppletMessageManager::GetInstance(const char* instanceID) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto& registry = Registry();
  // With a null or empty id the map's first entry is returned; ids compare by bytes, so "B" comes
  // before "b".
  if (instanceID == nullptr || *instanceID == '\0')
    return registry.empty() ? nullptr : registry.begin()->second;
  auto entry = registry.find(instanceID);
  return entry == registry.end() ? nullptr : entry->second;
}

AppletMessageManager* AppletMessageManager::GetInstance(const std::string& instanceID) {
  return GetInstance(instanceID.c_str());
}

namespace Core {

bool LoadApplet(const std::string& appletID, const std::string& appletVersion,
                std::string& instanceID) {
  // Uses whichever manager comes first in the map; with none registered both Core calls return
  // false without sending.
  AppletMessageManager* host = AppletMessageManager::GetInstance(nullptr);
  std::string request;
  // The caller's current `instanceID` goes into the request as an attribute and is replaced only
  // from the answer's instanceID node.
  if (host == nullptr || !AppletXml(appletID, appletVersion, instanceID, request)) return false;
  KIVOUtils::XMLParser answer;
  if (!answer.initWithXMLString(host->sendSyncMessageToCore("LoadApplet", request))) return false;
  // The result is the query's success for an instanceID node anywhere in the answer.
  return answer.stringValueForXQuery("//instanceID", instanceID);
}

bool UnloadApplet(const std::string& appletID, const std::string& appletVersion,
                  const std::string& instanceID) {
  AppletMessageManager* host = AppletMessageManager::GetInstance(nullptr);
  std::string request;
  if (host == nullptr || !AppletXml(appletID, appletVersion, instanceID, request)) return false;
  // Compared byte for byte: "TRUE" or "true " both count as failure.
  return host->sendSyncMessageToCore("UnloadApplet", request) == "true";
}

}  // namespace Core

}  // namespace VaskSDK
