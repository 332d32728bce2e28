#pragma once

#include <string>
#include <utility>
#include <vector>

namespace AnalyticsFramework {

// What both pipelines' events share: an ordered list of named text
// parameters and the GUID text the caller received for the event. The ZIR
// event writes itself as XML, the ingest event as JSON; this base writes
// neither.
//
// Threads: not guarded. Callers add every parameter before the event is
// sent, and the send runs on one thread at a time (AnalyticsManager).
class AnalyticsEvent {
 public:
  using Parameter = std::pair<std::string, std::string>;

  AnalyticsEvent() = default;
  virtual ~AnalyticsEvent() = default;
  AnalyticsEvent(const AnalyticsEvent&) = delete;
  AnalyticsEvent& operator=(const AnalyticsEvent&) = delete;

  // False, and `out` unchanged, in this base.
  virtual bool toXMLString(std::string& out);
  virtual bool toJSONString(std::string& out);

  // Appends (name, value) after removing an earlier pair of exactly that
  // name, so a re-set name moves to the end. False only for a null argument.
  bool setEventAttribute(const char* name, const char* value);
  // A pair of exactly this name (case-sensitive) with a non-empty value.
  bool IsEventParamPresent(const char* name) const;

  const std::vector<Parameter>& parameters() const { return parameters_; }
  const std::string& guid() const { return guid_; }
  void setGuid(const std::string& guid) { guid_ = guid; }

 private:
  std::vector<Parameter> parameters_;
  std::string guid_;  // 36 lower-case characters
};

}  // namespace AnalyticsFramework
