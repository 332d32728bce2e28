/*
 * Turns an ETS event into its "HostedServicesEvent" XML. The element texts are taken from a fixed
 * ordered table and written only when they are not empty. The parameters follow the event's own
 * list, with the GUID, end time and user parameters derived from its fields appended at the end.
 */
#include "analytics/ETSEvent.h"

#include <utility>
#include <vector>

#include "foundation/utils/XMLParser.h"

namespace AnalyticsFramework {

namespace {

// A null text becomes an empty string, so the later empty-checks also cover arguments that were
// not given.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

ETSEvent::ETSEvent(const char* eventCode, const char* eventSubCode, const char* userGuid,
                   const char* eventReqActionCode, const char* userTID, const char* blob)
    : eventCode_(Text(eventCode)),
      eventSubCode_(Text(eventSubCode)),
      userGuid_(Text(userGuid)),
      eventReqActionCode_(Text(eventReqActionCode)),
      userTID_(Text(userTID)),
      blob_(Text(blob)) {}

bool ETSEvent::toXMLString(std::string& out) {
  KIVOUtils::XMLParser document;
  void* root = nullptr;
  if (!document.initWithXMLString("<HostedServicesEvent/>") || !document.getRootNode(root) ||
      root == nullptr)
    return false;
  // The table holds pointers to the members, and its order is the element order.
  const std::pair<const char*, const std::string*> children[] = {
      {"eventGuid", &guid()},
      {"eventDts", &eventDts_},
      {"eventCode", &eventCode_},
      {"eventSubCode", &eventSubCode_},
      {"eventSource", &eventSource_},
      {"userGuid", &userGuid_},
      {"eventReqActionCode", &eventReqActionCode_},
      {"userTID", &userTID_},
      {"blob", &blob_},
  };
  for (const auto& [name, text] : children)
    if (!text->empty() && !document.addChildToNode(name, *text, root)) return false;
  void* data = nullptr;
  // "eventParamData" is always added, even when it ends up with no parameters.
  if (!document.addChildToNode("eventParamData", "", root, data)) return false;
  std::vector<Parameter> params = parameters();
  // These are appended after the event's own parameters, so they come last. Example: with a GUID
  // and an end time set but no user, the list ends "event.guid", "event.dts_end".
  if (!guid().empty()) params.emplace_back("event.guid", guid());
  if (!eventDts_.empty()) params.emplace_back("event.dts_end", eventDts_);
  if (!userGuid_.empty()) params.emplace_back("event.user_guid", userGuid_);
  for (const auto& [name, value] : params) {
    void* param = nullptr;
    if (!document.addChildToNode("eventParam", value, data, param) ||
        !document.addAttributeToNode(param, "name", name))
      return false;
  }
  // The result goes into a local first, so `out` keeps its old value when writing fails.
  std::string text;
  if (!document.getXMLString(text)) return false;
  out = std::move(text);
  return true;
}

}  // namespace AnalyticsFramework
