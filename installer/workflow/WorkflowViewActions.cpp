#include "installer/workflow/WorkflowViewActions.h"

#include <map>
#include <utility>

void WorkflowViewActions::InstallLocationErrorStrings(const std::string& errorNumber,
                                                      std::string& titleId,
                                                      std::string& messageId) {
  static const std::map<std::string, std::pair<const char*, const char*>> texts = {
      {"1", {"InstallLocationTitleGenericErr", "InstallLocationRootPathErr"}},
      {"3", {"InstallLocationTitleGenericErr", "InstallLocationFlashPathErr"}},
      {"4", {"InstallLocationTitleGenericErr", "InstallLocationNetworkPathErr"}},
      {"5", {"InstallLocationTitleGenericErr", "InstallLocationCaseSensitivePathErr"}},
      {"6", {"InstallLocationTitleLockedPathErr", "InstallLocationLockedPathErr"}},
  };
  const auto found = texts.find(errorNumber);
  titleId = found == texts.end() ? "InstallLocationTitleGenericErr" : found->second.first;
  messageId = found == texts.end() ? "InstallLocationGenericErr" : found->second.second;
}
