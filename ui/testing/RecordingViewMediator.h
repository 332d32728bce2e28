#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/ViewMediatorBase.h"

namespace testing_support {

// A mediator that keeps what the builders send towards the page, and answers
// localized texts from `dictionary` ("" for a key it lacks).
class RecordingViewMediator : public ViewMediatorBase {
 public:
  explicit RecordingViewMediator(ViewMediatorNeighbours& neighbours)
      : ViewMediatorBase(neighbours) {}

  std::vector<std::pair<std::string, std::string>> sent;
  std::map<std::string, std::string> dictionary;

  void sendMessageToView(const std::string& name, const std::string& data) override {
    sent.emplace_back(name, data);
  }
  void receiveMessageFromView(const std::string& name, const std::string& data) override {
    processMessageFromView(name, data);
  }
  std::string getLocalizedString(const std::string& key) override {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? "" : found->second;
  }
};

}  // namespace testing_support
