#include "peers/services/DownloadFiles.h"

#include <json/json.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "peers/services/Gzip.h"

namespace services_peer {

namespace {

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A strong ETag that changes whenever the content does (FNV-1a, 64 bits).
std::string ETagOf(const std::string& content) {
  uint64_t hash = 1469598103934665603ull;
  for (const char c : content) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
  return text;
}

bool Number(const std::string& text, size_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The one range of a "Range" header over `size` bytes: none for a header
// this server does not take (absent, several ranges, not bytes); {} with
// first > last for an unsatisfiable one.
std::optional<std::pair<size_t, size_t>> RangeOf(const std::string& header, size_t size) {
  if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos)
    return std::nullopt;
  const std::string spec = header.substr(6);
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string from = spec.substr(0, dash), to = spec.substr(dash + 1);
  size_t first = 0, last = 0;
  if (from.empty()) {  // the last `to` bytes
    if (!Number(to, last) || last == 0 || size == 0) return std::make_pair<size_t, size_t>(1, 0);
    return std::make_pair(last >= size ? 0 : size - last, size - 1);
  }
  if (!Number(from, first)) return std::nullopt;
  if (to.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else if (!Number(to, last)) {
    return std::nullopt;
  }
  if (first >= size || first > last) return std::make_pair<size_t, size_t>(1, 0);
  return std::make_pair(first, last >= size ? size - 1 : last);
}

// Sends `body`, broken off or stalled as the fault says.
void SendBody(const std::string& body, const std::string& type, const std::string& fault,
              size_t after, int ms, httplib::Response& response) {
  if (fault != "drop" && fault != "stall") {
    response.set_content(body, type.c_str());
    return;
  }
  auto content = std::make_shared<const std::string>(body);
  auto stalled = std::make_shared<bool>(false);
  const bool drop = fault == "drop";
  response.set_content_provider(
      content->size(), type.c_str(),
      [content, stalled, drop, after, ms](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= after) {
          if (drop) return false;  // closes the connection mid-body
          if (!*stalled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            *stalled = true;
          }
        } else {
          length = std::min(length, after - offset);
        }
        sink.write(content->data() + offset, length);
        return true;
      });
}

}  // namespace

std::vector<DownloadFiles::Fault> DownloadFiles::Script(const std::string& name) const {
  std::vector<Fault> script;
  std::string text;
  if (!ReadWhole(folder_ + "/" + name + ".faults", text)) return script;
  Json::Value entries;
  std::istringstream stream(text);
  if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &entries, nullptr) ||
      !entries.isArray())
    return script;
  for (const Json::Value& entry : entries) {
    Fault fault;
    fault.kind = entry.get("fault", "").asString();
    fault.method = entry.get("method", "").asString();
    fault.status = entry.get("status", 0).asInt();
    fault.retryAfter = entry.get("retryAfter", "").asString();
    fault.after = entry.get("after", 0).asUInt64();
    fault.ms = entry.get("ms", 0).asInt();
    fault.shift = entry.get("shift", 1).asInt64();
    fault.value = entry.get("value", "").asString();
    for (int i = entry.get("times", 1).asInt(); i > 0; --i) script.push_back(fault);
  }
  return script;
}

DownloadFiles::Fault DownloadFiles::TakeFault(const std::string& name, const std::string& method) {
  const std::vector<Fault> script = Script(name);
  std::lock_guard<std::mutex> hold(mutex_);
  size_t& spent = spent_[name];
  if (spent >= script.size()) return Fault();
  const Fault& next = script[spent];
  if (!next.method.empty() && next.method != method) return Fault();
  ++spent;
  if (next.kind == "change") changed_.insert(name);
  return next;
}

bool DownloadFiles::Changed(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  return changed_.count(name) != 0;
}

void DownloadFiles::Serve(const httplib::Request& request, const std::string& name,
                          httplib::Response& response) {
  // The server library would cut every answer down to the request's range
  // itself; this route answers ranges (and refuses to) on its own.
  const_cast<httplib::Request&>(request).ranges.clear();
  const Fault fault = TakeFault(name, request.method);
  std::string content;
  if (!ReadWhole(folder_ + "/" + name, content)) {
    response.status = 404;
    response.set_content("no such file", "text/plain");
    return;
  }
  if (fault.kind == "status") {
    response.status = fault.status;
    if (!fault.retryAfter.empty()) response.set_header("Retry-After", fault.retryAfter);
    response.set_content("status " + std::to_string(fault.status), "text/plain");
    return;
  }
  if (Changed(name))
    for (char& c : content) c = static_cast<char>(static_cast<unsigned char>(c) + 1);
  if (fault.kind == "cookie") response.set_header("Set-Cookie", fault.value);
  response.set_header("ETag", ETagOf(content));
  response.set_header("Accept-Ranges", "bytes");
  const std::string type = "application/octet-stream";
  const std::optional<std::pair<size_t, size_t>> range =
      fault.kind == "full" ? std::nullopt
                           : RangeOf(request.get_header_value("Range"), content.size());
  if (range && range->first > range->second) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(content.size()));
    response.set_content("", "text/plain");
    return;
  }
  if (range) {
    const long long shift = fault.kind == "range" ? fault.shift : 0;
    response.status = 206;
    response.set_header("Content-Range",
                        "bytes " + std::to_string(static_cast<long long>(range->first) + shift) +
                            "-" + std::to_string(static_cast<long long>(range->second) + shift) +
                            "/" + std::to_string(content.size()));
    SendBody(content.substr(range->first, range->second - range->first + 1), type, fault.kind,
             fault.after, fault.ms, response);
    return;
  }
  response.status = 200;
  if (request.method == "GET" &&
      request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
    response.set_header("Content-Encoding", "gzip");
    content = Gzip(content);
  }
  SendBody(content, type, fault.kind, fault.after, fault.ms, response);
}

}  // namespace services_peer
