/*
 * Parses the helper tool's XML request into ActionRequest. It checks the action type first, then
 * the process path and argument list, then the optional wait flag and dependencies.
 * ReadDependencies adds files before folders.
 */
#include "peers/helper-tool/ActionRequest.h"

#include <map>

#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"

namespace {

constexpr char kArgs[] = "/action/actionArgs/";

// The "file" or "folder" entries of the request's dependencies; false when
// one lacks its source or destination.
bool ReadDependencies(KIVOUtils::XMLParser& parser, const char* kind, bool folder,
                      std::vector<ActionRequest::Dependency>& dependencies) {
  int count = 0;
  void* list = parser.getNodeListForXQuery(std::string(kArgs) + "dependencies/" + kind, &count);
  for (int i = 0; i < count; ++i) {
    // A missing source or destination reads as "" through operator[], so an entry that lacks
    // either one fails.
    std::map<std::string, std::string> parts =
        parser.getMapFromNode(parser.getNodeAtIndexFromNodeList(list, i));
    ActionRequest::Dependency dependency{parts["source"], parts["destination"], folder};
    if (dependency.source.empty() || dependency.destination.empty()) return false;
    dependencies.push_back(dependency);
  }
  return true;
}

}  // namespace

HelperError ActionRequest::Parse(const std::string& xml, ActionRequest& request) {
  // Reset first so that no earlier contents carry over; after an early return the request is only
  // partly filled.
  request = ActionRequest();
  KIVOUtils::XMLParser parser;
  std::string actionType;
  if (!parser.initWithXMLString(xml) ||
      !parser.stringValueForXQuery("/action/actionType", actionType))
    return HelperError::kMalformedRequest;
  // The comparison is case-sensitive, so "CreateProcess" returns kUnsupportedAction.
  if (actionType != "createProcess") return HelperError::kUnsupportedAction;
  const std::string args = kArgs;
  if (!parser.stringValueForXQuery(args + "processPath", request.processPath) ||
      request.processPath.empty() ||
      !parser.stringValueListForXQuery(args + "cmdArgs/cmdArg", request.arguments))
    return HelperError::kMalformedRequest;
  std::string wait;
  if (parser.stringValueForXQuery(args + "waitForFinish", wait))
    request.waitForFinish = StringUtils::ToLower(wait) == "true";
  if (!ReadDependencies(parser, "file", false, request.dependencies) ||
      !ReadDependencies(parser, "folder", true, request.dependencies))
    return HelperError::kMalformedRequest;
  return HelperError::kNone;
}
