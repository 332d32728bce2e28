/*
 * Keeps each created event as a record in a pending table under a newly allocated GUID text, lets
 * callers add properties to it, and sends it either on the caller's thread (through the virtual
 * sendEvent) or by handing it to the sender thread. Sending claims the record off the pending
 * table under its lock; it then goes to the sent table when it was handed over, or back to pending
 * when it was not, so it can be sent again. sendRawData posts a built body to the endpoint and
 * path taken under one texts lock.
 */
#include "analytics/AnalyticsManager.h"

#include <cstring>
#include <utility>

#include "analytics/AnalyticsHelpers.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/AsynchEventProcessor.h"
#include "foundation/utils/HTTPConnector.h"
#include "foundation/utils/HTTPRequest.h"
#include "foundation/utils/LogLevel.h"
#include "foundation/utils/StringUtils.h"

namespace AnalyticsFramework {

namespace {

using KIVOUtils::AutoAcquireCriticalSection;

// Used as the request timeout for every post.
constexpr int kPostTimeoutSeconds = 30;
// The connector's answers that have a result code of their own.
constexpr int kConnectorTimedOut = 2;
// These two connector results map to -5 and -9 in sendRawData; every other non-zero result maps to
// -1.
constexpr int kConnectorProxyAuth = 190;

// Percent-encoded, so a value can never end the pair or start another; the
// letters, digits and "-._~" of ordinary values stay as they are. A text that
// is not UTF-8 is encoded byte by byte.
std::string Encoded(const std::string& text) {
  // The library encoding is tried first; only when it fails is every byte encoded. For example,
  // the byte 0xE9 becomes "%E9": 0xE9 >> 4 is 14 ('E') and 0xE9 & 0x0F is 9.
  std::string encoded = text;
  if (StringUtils::GetURLEncodedString(encoded)) return encoded;
  static const char kHex[] = "0123456789ABCDEF";
  encoded.clear();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0x0F];
  }
  return encoded;
}

}  // namespace

AnalyticsManager::AnalyticsManager(const char* component) : component_(component) {}

// The sender thread is stopped before the tables are freed, since records it was given are filed
// in sent_ and would otherwise be freed under it.
AnalyticsManager::~AnalyticsManager() {
  processor_.reset();
  deleteMapData(pending_);
  deleteMapData(sent_);
}

// A null host leaves the current endpoint unchanged instead of clearing it.
int AnalyticsManager::setEndPoint(const char* host) {
  if (host == nullptr) return kAnalyticsSuccess;
  std::lock_guard<std::mutex> hold(textsMutex_);
  endpoint_ = std::string("https://") + host;
  return kAnalyticsSuccess;
}

int AnalyticsManager::setProxyAuthentication(const char* user, const char* password) {
  std::lock_guard<std::mutex> hold(textsMutex_);
  if (user != nullptr) proxyUser_ = user;
  if (password != nullptr) proxyPassword_ = password;
  return kAnalyticsSuccess;
}

void AnalyticsManager::setPath(const std::string& path) {
  std::lock_guard<std::mutex> hold(textsMutex_);
  path_ = path;
}

std::string AnalyticsManager::endpoint() const {
  std::lock_guard<std::mutex> hold(textsMutex_);
  return endpoint_;
}

// The caller's GUID is a copy owned by the pending table, not the event's string, so it stays
// valid after the event is freed and is deleted only by deleteMapData.
int AnalyticsManager::addCreatedEvent(std::unique_ptr<AnalyticsEvent> event, const char** outGuid) {
  std::string guid;
  if (!getGUIDString(guid) || guid.empty()) return kAnalyticsNoGuid;
  auto key = std::make_unique<char[]>(guid.size() + 1);
  copyStr(key.get(), static_cast<int>(guid.size() + 1), guid.c_str());
  event->setGuid(guid);
  auto* record = new AnalyticsData(std::move(event));
  *outGuid = key.get();
  AnalyticsLog(logger(), kivo::INFO, component_, "Event Guid generated is: '%s'", guid.c_str());
  // release hands ownership of the key array to the table; from this point deleteMapData frees it.
  fileRecord(pending_, key.release(), record);
  return kAnalyticsSuccess;
}

// A record whose event was already released counts as missing and returns -7, just like an unknown
// GUID.
int AnalyticsManager::addPropertyToEvent(const char* guid, const char* name, const char* value) {
  bool found = false;
  bool set = false;
  {
    AutoAcquireCriticalSection hold(pending_.lock());
    const auto entry = pending_.entries().find(guid);
    found = entry != pending_.entries().end() && entry->second->event() != nullptr;
    // Set under the lock: a send of the same GUID on another thread cannot
    // take the event meanwhile.
    if (found) set = entry->second->event()->setEventAttribute(name, value);
  }
  if (!found) {
    AnalyticsLog(logger(), kivo::INFO, component_, "There is no event with eventguid '%s'",
                 guid != nullptr ? guid : "");
    return kAnalyticsNoSuchEvent;
  }
  if (!set) {
    AnalyticsLog(logger(), kivo::ERROR, component_,
                 "Adding Property '%s' with value '%s' for eventguid '%s' failed",
                 name != nullptr ? name : "", value != nullptr ? value : "", guid);
    return kAnalyticsNoGuid;
  }
  return kAnalyticsSuccess;
}

int AnalyticsManager::sendEvent(const char* context, const char* guid, Event_SendMode mode) {
  if (guid == nullptr) return kAnalyticsInvalidArgument;
  // The record leaves the pending table under its lock, so of two threads sending the same GUID,
  // only one gets it and the other returns -7.
  AnalyticsData* record = claimPending(guid);
  if (record == nullptr) {
    AnalyticsLog(logger(), kivo::ERROR, component_,
                 "Invalid Event to be send. There is no event with GUID: '%s'", guid);
    return kAnalyticsNoSuchEvent;
  }
  record->setContext(context);
  if (mode == EVENT_SEND_QUEUED) {
    // Failing to queue refiles the record as pending and returns -1; only a missing processor is
    // logged, while a rejected addEvent fails silently.
    if (processor_ == nullptr || !processor_->addEvent(record)) {
      if (processor_ == nullptr)
        AnalyticsLog(logger(), kivo::INFO, component_,
                     "Thread is not live. So event with guid '%s' will NOT not be sent", guid);
      fileRecord(pending_, guid, record);
      return kAnalyticsFailed;
    }
    fileRecord(sent_, guid, record);
    return kAnalyticsSuccess;
  }
  // The virtual send builds and posts the body on this thread. Every result except -8 marks the
  // record as sent, even a failure: for example, -5 marks it, refiles it as pending and returns
  // -5.
  const int result = sendEvent(record);
  if (result != kAnalyticsNoContext) record->setIsEventSent(true);
  if (result < 0) {
    // Not handed over: the same GUID may be sent again.
    fileRecord(pending_, guid, record);
    return result;
  }
  // Once handed over, only the key and flags are kept, which keeps the sent table small over a
  // long run.
  record->releaseEvent();
  fileRecord(sent_, guid, record);
  return result;
}

// The query is encoded before the lock is taken, and the endpoint, path and proxy credentials are
// read under a single hold, so a concurrent setter cannot mix an old host with a new path.
int AnalyticsManager::sendRawData(std::string& response, const std::string& body,
                                  const Pairs& query, const Pairs& headers) {
  Pairs encodedQuery;
  for (const auto& [name, value] : query) encodedQuery.emplace(Encoded(name), Encoded(value));
  KIVOUtils::HTTPRequest request;
  KIVOUtils::HTTPConnector connector;
  {
    std::lock_guard<std::mutex> hold(textsMutex_);
    // With no endpoint configured, nothing is posted and the call returns -1.
    if (endpoint_.empty()) {
      AnalyticsLog(logger(), kivo::ERROR, component_, "%s",
                   "SendEvent failed: no host is configured for this service");
      return kAnalyticsFailed;
    }
    request.url = endpoint_ + KIVOUtils::HTTPConnector::AddQueryParamsToUrl(path_, encodedQuery);
    if (!proxyUser_.empty()) connector.setProxyCredentials(proxyUser_, proxyPassword_);
  }
  request.method = "POST";
  for (const auto& [name, value] : headers) request.headers[name] = value;
  request.body = body;
  request.timeout = kPostTimeoutSeconds;
  connector.setLogger(logger());
  AnalyticsLog(logger(), kivo::TRACE, component_, "http Request message is : %s", body.c_str());
  std::map<std::string, std::string> responseHeaders;  // not used
  // The connector returns 0 for success and a non-zero code otherwise; the response body is
  // written to `response` for the caller either way.
  const int result = connector.sendHTTPRequest(request, &responseHeaders, response);
  if (result == 0) {
    AnalyticsLog(logger(), kivo::DEBUG, component_, "%s", "Events sent successfully");
    return kAnalyticsSuccess;
  }
  AnalyticsLog(logger(), kivo::ERROR, component_, "SendEvent failed. HTTPConnectorResponse is : %d",
               result);
  if (result == kConnectorTimedOut) return kAnalyticsTimedOut;
  if (result == kConnectorProxyAuth) return kAnalyticsProxyAuth;
  return kAnalyticsFailed;
}

// With no processor running, this does nothing and still returns 0.
int AnalyticsManager::discardAllQueuedEventsAfterTimeout(unsigned int seconds) {
  if (processor_ != nullptr) processor_->discardQueue(seconds);
  return kAnalyticsSuccess;
}

// The processor is given the manager, so its thread calls back into the virtual sendEvent for each
// queued record.
void AnalyticsManager::startProcessor() {
  processor_ = std::make_unique<AsynchEventProcessor>(this);
  processor_->setLogger(logger());
}

void AnalyticsManager::stopProcessor() { processor_.reset(); }

AnalyticsData* AnalyticsManager::claimPending(const char* guid) {
  AutoAcquireCriticalSection hold(pending_.lock());
  const auto entry = pending_.entries().find(guid);
  if (entry == pending_.entries().end()) return nullptr;
  AnalyticsData* record = entry->second;
  pending_.entries().erase(entry);
  return record;
}

// operator[] replaces any record already filed under the same pointer instead of adding a second
// entry.
void AnalyticsManager::fileRecord(EventTable& table, const char* guid, AnalyticsData* record) {
  AutoAcquireCriticalSection hold(table.lock());
  table.entries()[guid] = record;
}

// The keys are the arrays allocated in addCreatedEvent, hence delete[]; deleting a record also
// frees its event, if it still holds one.
void AnalyticsManager::deleteMapData(EventTable& table) {
  AutoAcquireCriticalSection hold(table.lock());
  for (const auto& [guid, record] : table.entries()) {
    delete[] guid;
    delete record;
  }
  table.entries().clear();
}

}  // namespace AnalyticsFramework
