/*
 * Builds the shared part of every action from its XML element: the sequence number and the
 * key/value data, with the concrete type fixed by the subclass constructor. initialize parses into
 * locals and assigns the members only after every check has passed. A failed call therefore leaves
 * the state of an earlier successful call in place.
 */
#include "packages/ActionBase.h"

#include "foundation/utils/StringUtils.h"
#include "foundation/utils/XMLParser.h"
#include "packages/PackageLog.h"

namespace oravo::PackageDownloadManager {

namespace {
constexpr char kField[] = "Action";
}

ActionBase::ActionBase(ActionType type) : type_(type) {}

ActionBase::~ActionBase() = default;

bool ActionBase::initialize(const std::string& actionXml) {
  KIVOUtils::XMLParser document;
  if (!document.initWithXMLString(actionXml)) {
    PackageLog::Warn(kField, "Could not initialize the action xml");
    return false;
  }
  std::string text;
  if (!document.stringValueForXQuery("//action/sequence_no", text)) {
    PackageLog::Warn(kField, "Sequence number could not be determined for action");
    return false;
  }
  // Read as atoi would; a negative number is no sequence number either.
  const int sequenceNumber = StringUtils::NativeStringToInt(text);
  // "7abc" reads as 7 and is kept, while "x1" and "0" both read as 0 and are refused.
  if (sequenceNumber <= 0) {
    PackageLog::Warn(kField, "Invalid sequence number specified for action");
    return false;
  }
  std::multimap<std::string, std::string> data;
  int count = 0;
  // An element with no data nodes gives a count of 0, which leaves the data empty and is still a
  // success.
  void* list = document.getNodeListForXQuery("//action/action_data/data", &count);
  for (int i = 0; i < count; ++i) {
    const auto children = document.getMapFromNode(document.getNodeAtIndexFromNodeList(list, i));
    const auto key = children.find("key");
    // A data node without a key is dropped. A node without a value is kept with an empty string.
    if (key == children.end()) continue;
    const auto value = children.find("value");
    data.emplace(key->second, value != children.end() ? value->second : "");
  }
  sequenceNumber_ = static_cast<uint32_t>(sequenceNumber);
  data_ = std::move(data);
  return true;
}

long ActionBase::getExitCode() const { return static_cast<long>(exitCode_); }

unsigned ActionBase::getSequenceNumber() const { return sequenceNumber_; }

}  // namespace oravo::PackageDownloadManager
