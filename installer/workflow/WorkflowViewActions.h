#pragma once

#include <string>

// The page's texts for the view actions' own alerts.
class WorkflowViewActions {
 public:
  // The title and message ids of the install-location error with the given
  // number ("1", "3" to "6"); any other number gets the generic pair.
  static void InstallLocationErrorStrings(const std::string& errorNumber, std::string& titleId,
                                          std::string& messageId);
};
