/*
 * Picks the action class from the element's exact, case-sensitive name and hands the same XML to
 * that action's initialize.
 */
#include "packages/ActionFactory.h"

#include "foundation/utils/XMLParser.h"
#include "packages/ExtractAction.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

std::unique_ptr<ActionBase> ActionFactory::create(const std::string& actionXml) {
  KIVOUtils::XMLParser document;
  std::string name;
  // Unparsable XML or a missing name returns null without logging anything.
  if (!document.initWithXMLString(actionXml) ||
      !document.stringValueForXQuery("//action/name", name))
    return nullptr;
  if (name != "extract") {
    PackageLog::Error("", "The action name %s does not correspond to any action type",
                      name.c_str());
    return nullptr;
  }
  std::unique_ptr<ActionBase> action = std::make_unique<ExtractAction>();
  // On failure the new action is destroyed when the function returns.
  if (!action->initialize(actionXml)) {
    PackageLog::Warn("", "The action initialization failed");
    return nullptr;
  }
  return action;
}

}  // namespace oravo::PackageDownloadManager
