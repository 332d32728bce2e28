#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace oravo::PackageDownloadManager {

class AssetBase;

enum ActionType : uint32_t {
  ACTION_TYPE_NONE = 0,  // no action ran
  ACTION_TYPE_EXTRACT = 1,
};

// One action a manifest's asset runs once its bits are downloaded and
// validated, made from its "action" element.
class ActionBase {
 public:
  ActionBase(const ActionBase&) = delete;
  ActionBase& operator=(const ActionBase&) = delete;
  virtual ~ActionBase();

  // Reads the action element: its "sequence_no" (decimal, not 0) and the
  // key/value pairs of its "action_data/data" elements. False (with a
  // warning) when the element is unusable.
  [[nodiscard]] virtual bool initialize(const std::string& actionXml);
  // Runs the action on its asset: 0 done, 1 in progress (run it again), 2
  // failed.
  virtual int execute(AssetBase* asset) = 0;
  virtual long getExitCode() const;
  virtual unsigned getSequenceNumber() const;

  ActionType getActionType() const { return type_; }
  // Every "data" pair with a key, equal keys kept in document order.
  const std::multimap<std::string, std::string>& getActionData() const { return data_; }

 protected:
  explicit ActionBase(ActionType type);

 private:
  uint32_t sequenceNumber_ = 0;
  std::multimap<std::string, std::string> data_;
  int64_t exitCode_ = 0;  // no action changes it
  const ActionType type_;
};

}  // namespace oravo::PackageDownloadManager
