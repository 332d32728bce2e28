/*
 * Checks the request bodies of two analytics services field by field and turns each accepted one
 * into a JSON object. Each check that fails sets its reason through Refuse and returns false, so
 * the first failing check names the reason, and `event` may already hold part of the result.
 * ParseIngestBody first requires one compact line, then parses it with duplicate keys rejected and
 * compares member names against exact sets. ParseZirBody walks the event's XML children against a
 * fixed order and copies their texts. It collects the parameters as [name, value] pairs, then
 * requires the last pairs to repeat the event's GUID, time and, when present, user GUID.
 */
#include "peers/services/AnalyticsBodies.h"

#include <json/reader.h>

#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/utils/XMLParser.h"

namespace services_peer {

namespace {

bool IsGuid(const std::string& text) {
  // regex_match must cover the whole text, and only lower-case hex digits match. The static regex
  // is built once, on the first call.
  static const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_match(text, guid);
}

bool IsTimeText(const std::string& text) {
  // Milliseconds and a numeric offset are required: "2026-12-08T07:27:53.123+01:00" matches, while
  // a text ending in "Z" or without milliseconds doesn't.
  static const std::regex time(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}");
  return std::regex_match(text, time);
}

// No blank or line break outside strings: the compact writer's text.
bool IsCompact(const std::string& text) {
  // Tracks whether the scan is inside a string. A backslash skips the next character, so an
  // escaped quote doesn't end the string and blanks within strings are allowed.
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      return false;
    }
  }
  return true;
}

// Returns false so that a check can end with `return Refuse(...)`.
bool Refuse(std::string& why, const std::string& reason) {
  why = reason;
  return false;
}

bool HasExactly(const Json::Value& object, const std::set<std::string>& names) {
  if (!object.isObject()) return false;
  const std::vector<std::string> members = object.getMemberNames();
  // Compares sets, so a missing member or an extra one both fail, and so does a value that isn't
  // an object.
  return std::set<std::string>(members.begin(), members.end()) == names;
}

}  // namespace

bool ParseIngestBody(const std::string& body, Json::Value& event, std::string& why) {
  // The final line feed is required and is left out of the compact check; "{}" without it is
  // refused.
  if (body.empty() || body.back() != '\n' || !IsCompact(body.substr(0, body.size() - 1)))
    return Refuse(why, "not one compact line");
  Json::Value root;
  std::istringstream stream(body);
  Json::CharReaderBuilder builder;
  // With duplicate keys rejected, a repeated member makes parsing fail, and the body is refused as
  // "not JSON".
  builder["rejectDupKeys"] = true;
  if (!Json::parseFromStream(builder, stream, &root, nullptr)) return Refuse(why, "not JSON");
  if (!HasExactly(root, {"events"}) || !root["events"].isArray() || root["events"].size() != 1)
    return Refuse(why, "not one event in \"events\"");
  event = root["events"][0];
  if (!HasExactly(event, {"data", "environment", "ingesttype", "project", "time"}))
    return Refuse(why, "the event's members");
  for (const char* name : {"environment", "ingesttype", "project", "time"})
    if (!event[name].isString() || event[name].asString().empty())
      return Refuse(why, std::string("\"") + name + "\" is not a text");
  if (event["environment"] != "PROD" && event["environment"] != "STAGE")
    return Refuse(why, "unknown environment");
  if (!IsTimeText(event["time"].asString())) return Refuse(why, "\"time\" is not a time text");
  const Json::Value& data = event["data"];
  if (!data.isObject()) return Refuse(why, "\"data\" is not an object");
  // Every data member must be a string, so an extra "x":"y" passes but "n":1 does not.
  for (const std::string& name : data.getMemberNames())
    if (!data[name].isString()) return Refuse(why, "\"" + name + "\" is not a text");
  // An absent member reads as an empty text here, which fails the GUID check.
  if (!IsGuid(data["event.guid"].asString())) return Refuse(why, "\"event.guid\" is not a GUID");
  // The event's time is already known to be a non-empty time text, so an absent "event.dts_end"
  // (read as empty) never matches it.
  if (data["event.dts_end"].asString() != event["time"].asString())
    return Refuse(why, "\"event.dts_end\" is not the event's time");
  // These only need to be present, since every data value was already checked to be a string.
  for (const char* name : {"event.dts_start", "event.device_guid", "event.session_guid"})
    if (!data.isMember(name)) return Refuse(why, std::string("no \"") + name + "\"");
  return true;
}

bool ParseZirBody(const std::string& body, Json::Value& event, std::string& why) {
  KIVOUtils::XMLParser document;
  if (!document.initWithXMLString(body)) return Refuse(why, "not XML");
  int count = 0;
  void* lists = document.getNodeListForXQuery("/eventList/*", &count);
  // The list must hold exactly one child, and that child must be a HostedServicesEvent; a second
  // event, of any name, is refused.
  if (lists == nullptr || count != 1 ||
      !document.nodeExistsXQuery("/eventList/HostedServicesEvent"))
    return Refuse(why, "not one \"HostedServicesEvent\" in \"eventList\"");
  void* children = document.getNodeListForXQuery("/eventList/HostedServicesEvent/*", &count);
  // `next` only moves forward through kOrder, so each name may appear at most once and in this
  // order: an "eventCode" after "eventSource" searches past the end and is refused.
  static const std::vector<std::string> kOrder = {
      "eventGuid", "eventDts",           "eventCode", "eventSubCode", "eventSource",
      "userGuid",  "eventReqActionCode", "userTID",   "blob",         "eventParamData"};
  event = Json::Value(Json::objectValue);
  size_t next = 0;
  for (int i = 0; children != nullptr && i < count; ++i) {
    const auto named = document.getMapOfNode(document.getNodeAtIndexFromNodeList(children, i));
    if (named.size() != 1) return Refuse(why, "an unnamed child");
    const std::string& name = named.begin()->first;
    while (next < kOrder.size() && kOrder[next] != name) ++next;
    if (next == kOrder.size()) return Refuse(why, "\"" + name + "\" out of order or unknown");
    ++next;
    // The texts of eventParamData's children are collected below as pairs, not kept under its
    // name.
    if (name != "eventParamData") event[name] = named.begin()->second;
  }
  // These five names are required, so an absent one reads as empty and is refused.
  for (const char* name : {"eventGuid", "eventDts", "eventCode", "eventSubCode", "eventSource"})
    if (event[name].asString().empty()) return Refuse(why, std::string("no \"") + name + "\"");
  if (!IsGuid(event["eventGuid"].asString())) return Refuse(why, "\"eventGuid\" is not a GUID");
  if (!IsTimeText(event["eventDts"].asString()))
    return Refuse(why, "\"eventDts\" is not a time text");
  // The order loop also accepts an event without eventParamData, so its presence is checked here.
  if (!document.nodeExistsXQuery("/eventList/HostedServicesEvent/eventParamData"))
    return Refuse(why, "no \"eventParamData\"");
  void* params =
      document.getNodeListForXQuery("/eventList/HostedServicesEvent/eventParamData/*", &count);
  // `pairs` refers to the "params" member of `event`, so each pair appended below lands in the
  // result.
  Json::Value& pairs = event["params"] = Json::Value(Json::arrayValue);
  for (int i = 0; params != nullptr && i < count; ++i) {
    void* node = document.getNodeAtIndexFromNodeList(params, i);
    const auto named = document.getMapOfNode(node);
    const auto attributes = document.getAttrsMapOfNode(node);
    if (named.size() != 1 || named.begin()->first != "eventParam" || attributes.size() != 1 ||
        attributes.count("name") == 0)
      return Refuse(why, "an \"eventParamData\" child that is not a named \"eventParam\"");
    Json::Value pair(Json::arrayValue);
    pair.append(attributes.at("name"));
    pair.append(named.begin()->second);
    pairs.append(pair);
  }
  // Holds the pairs that must close the list, in order: with a userGuid of "u", the last three
  // pairs must be event.guid with the eventGuid, event.dts_end with the eventDts, and
  // event.user_guid with "u".
  std::vector<std::pair<std::string, std::string>> tail = {
      {"event.guid", event["eventGuid"].asString()},
      {"event.dts_end", event["eventDts"].asString()}};
  if (event.isMember("userGuid"))
    tail.emplace_back("event.user_guid", event["userGuid"].asString());
  if (pairs.size() < tail.size()) return Refuse(why, "the closing parameters are missing");
  // The index where the closing pairs start: with four pairs and two closing ones, it is 2.
  const Json::ArrayIndex first = pairs.size() - static_cast<Json::ArrayIndex>(tail.size());
  for (Json::ArrayIndex i = 0; i < tail.size(); ++i)
    if (pairs[first + i][0].asString() != tail[i].first ||
        pairs[first + i][1].asString() != tail[i].second)
      return Refuse(why, "closing parameter \"" + tail[i].first + "\" is wrong");
  bool timeStamp = false, workflowId = false;
  // Only the pairs before the closing ones are searched, and a later pair of the same name
  // overrides the result of an earlier one.
  for (Json::ArrayIndex i = 0; i < first; ++i) {
    const std::string name = pairs[i][0].asString();
    if (name == "TimeStamp") timeStamp = IsTimeText(pairs[i][1].asString());
    if (name == "rezWorkflowID") workflowId = !pairs[i][1].asString().empty();
  }
  if (!timeStamp) return Refuse(why, "no \"TimeStamp\" time text");
  if (!workflowId) return Refuse(why, "no \"rezWorkflowID\"");
  return true;
}

}  // namespace services_peer
